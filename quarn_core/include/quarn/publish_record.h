// The cartridge's publishing record ("data/publish.ron") and the publish block through which the host
// hands it to the cartridge side.
#ifndef QUARN_PUBLISH_RECORD_H
#define QUARN_PUBLISH_RECORD_H

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/console_memory.h"
#include "quarn/ron.h"

namespace quarn {

struct PublishRecord {
  std::string app_name;
  std::string publisher;
  std::string description;
  std::string version;
  std::string copyright;
  bool publish_enabled = false;

  // The record of a cartridge without "data/publish.ron".
  static PublishRecord defaults();

  friend bool operator==(const PublishRecord&, const PublishRecord&) = default;
};

// All six keys required, each once; unknown keys skipped; no extension enabled in advance.
RonResult<PublishRecord> parse_publish_record(std::string_view text);

// From the bytes of "data/publish.ron" (nullptr when absent): absent gives the defaults; a file that does
// not parse prints "Warning: publish.ron rejected, ..." on `out` and gives no record.
std::optional<PublishRecord> read_publish_record(const std::vector<uint8_t>* file, std::ostream& out);

struct VersionNumbers {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  friend bool operator==(const VersionNumbers&, const VersionNumbers&) = default;
};

// "2.10.3-beta" -> 2, 10, 3: white space trimmed, split at ".", leading digits of each piece, missing
// pieces 0, each number held at 4294967295.
VersionNumbers split_version(std::string_view text);

using PublishBlockBytes = std::array<uint8_t, QUARN_PUBLISH_BLOCK_SIZE>;

// The block for a record (or none: zero except the sequence number).
PublishBlockBytes build_publish_block(const std::optional<PublishRecord>& record, uint32_t sequence);

// The sequence number that follows `old`: even, and never 0.
uint32_t next_publish_sequence(uint32_t old);

// Builds the block with the sequence that follows the one in memory and copies it over the region.
void store_publish_block(uint8_t* memory, const std::optional<PublishRecord>& record);

}  // namespace quarn

#endif
