/*
 * Reads publish.ron into a PublishRecord and packs it into a fixed-layout publish block in console
 * memory. read_record requires all five text fields and publish_enabled, while read_publish_record
 * turns a null file into defaults and a rejected file into no record plus a warning.
 * build_publish_block always writes the sequence number; given a record, it also writes the magic,
 * the layout version, the flags, the three numbers from split_version and each text cut at a UTF-8
 * boundary into its zero-filled slot. store_publish_block reads the old sequence from memory
 * before it overwrites the region with the new block.
 */
#include "quarn/publish_record.h"

#include <cstring>
#include <ostream>

#include "quarn/console_memory.h"

namespace quarn {

PublishRecord PublishRecord::defaults() {
  return {"My Quarn Game", "Indie Developer", "A retro game built with Quarn.", "1.0.0", "\u00A9 2026", false};
}

namespace {

PublishRecord read_record(const RonIn& in) {
  PublishRecord record;
  static constexpr struct {
    std::string_view name;
    std::string PublishRecord::*member;
  } kTexts[] = {
      {"app_name", &PublishRecord::app_name},       {"publisher", &PublishRecord::publisher},
      {"description", &PublishRecord::description}, {"version", &PublishRecord::version},
      {"copyright", &PublishRecord::copyright},
  };
  // Indices 0 to 4 follow kTexts, and index 5 stands for publish_enabled.
  bool seen[6] = {};
  in.for_each_field("PublishRecord", [&](std::string_view name, const RonIn& value) {
    for (size_t i = 0; i < std::size(kTexts); ++i) {
      if (name == kTexts[i].name) {
        record.*kTexts[i].member = value.as_string();
        seen[i] = true;
        return;
      }
    }
    if (name == "publish_enabled") {
      record.publish_enabled = value.as_bool();
      seen[5] = true;
    }
  });
  // Missing fields are checked in kTexts order and the first one throws, so the error names only
  // one field.
  for (size_t i = 0; i < std::size(kTexts); ++i)
    if (!seen[i]) in.fail("missing field `" + std::string(kTexts[i].name) + "`");
  if (!seen[5]) in.fail("missing field `publish_enabled`");
  return record;
}

// Length in bytes of a Unicode White_Space character at the start (forward) or end (backward) of s, or 0.
size_t white_space_at(std::string_view s, bool at_end) {
  static constexpr uint32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                                             0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                             0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                             0x3000};
  if (s.empty()) return 0;
  size_t start = 0;
  if (at_end) {
    // When scanning backward, step left over continuation bytes (10xxxxxx) to the lead byte of the
    // last character.
    start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  }
  const auto lead = static_cast<unsigned char>(s[start]);
  const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A character that runs past the end, or that does not end exactly at the end when scanning
  // backward, counts as no white space. For example, "a\x80" backs up to 'a', whose end at 1 is
  // not 2.
  if (start + len > s.size() || (at_end && start + len != s.size())) return 0;
  // Keep only the payload bits of the lead byte: for a 3-byte lead 0xE2, 0x7F >> 3 = 0x0F, which
  // leaves 0x2.
  uint32_t cp = len == 1 ? lead : lead & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[start + k]) & 0x3F);
  for (const uint32_t w : kWhiteSpace)
    if (cp == w) return len;
  return 0;
}

// The longest prefix of `text` up to its first NUL that fits `size - 1` bytes without splitting a
// UTF-8 character.
std::string_view slot_text(std::string_view text, size_t size) {
  text = text.substr(0, text.find('\0'));
  if (text.size() <= size - 1) return text;
  size_t cut = size - 1;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

RonResult<PublishRecord> parse_publish_record(std::string_view text) {
  return ron_decode<PublishRecord>(text, read_record);
}

std::optional<PublishRecord> read_publish_record(const std::vector<uint8_t>* file, std::ostream& out) {
  // A null file gives the default record, whereas a rejected file gives no record at all.
  if (file == nullptr) return PublishRecord::defaults();
  RonResult<PublishRecord> parsed =
      parse_publish_record(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (!parsed) {
    out << "Warning: publish.ron rejected, so the cart has no publishing record: " << parsed.error.text()
        << std::endl;
    return std::nullopt;
  }
  return std::move(parsed.value);
}

VersionNumbers split_version(std::string_view text) {
  while (size_t n = white_space_at(text, false)) text.remove_prefix(n);
  while (size_t n = white_space_at(text, true)) text.remove_suffix(n);
  // Missing parts stay 0, each piece's digits stop at its first non-digit, and values saturate at
  // UINT32_MAX. For example, " 1.2b.x.9 " gives 1, 2, 0, and the fourth piece is never read.
  uint32_t numbers[3] = {};
  for (uint32_t& number : numbers) {
    const size_t dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    uint64_t value = 0;
    for (const char c : piece) {
      if (c < '0' || c > '9') break;
      value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX);
    }
    number = static_cast<uint32_t>(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return {numbers[0], numbers[1], numbers[2]};
}

PublishBlockBytes build_publish_block(const std::optional<PublishRecord>& record, uint32_t sequence) {
  // Zero-initialised, so unused fields and the bytes after each slot's text stay 0, which leaves
  // every text NUL-terminated within its slot.
  PublishBlockBytes block{};
  quarn_store_u32le(&block[QUARN_PUBLISH_SEQUENCE], sequence);
  // With no record, only the sequence is set and the magic stays zero.
  if (!record) return block;
  std::memcpy(&block[QUARN_PUBLISH_MAGIC], "QPUB", 4);
  put_u16(&block[QUARN_PUBLISH_VERSION], 1);
  quarn_store_u32le(&block[QUARN_PUBLISH_FLAGS], record->publish_enabled ? 1 : 0);
  const VersionNumbers v = split_version(record->version);
  quarn_store_u32le(&block[QUARN_PUBLISH_NUMBERS], v.major);
  quarn_store_u32le(&block[QUARN_PUBLISH_NUMBERS + 4], v.minor);
  quarn_store_u32le(&block[QUARN_PUBLISH_NUMBERS + 8], v.patch);
  const struct {
    const std::string& text;
    size_t offset;
    size_t size;
  } slots[] = {
      {record->app_name, QUARN_PUBLISH_APP_NAME, QUARN_PUBLISH_APP_NAME_SIZE},
      {record->publisher, QUARN_PUBLISH_PUBLISHER, QUARN_PUBLISH_PUBLISHER_SIZE},
      {record->version, QUARN_PUBLISH_VERSION_TEXT, QUARN_PUBLISH_VERSION_TEXT_SIZE},
      {record->copyright, QUARN_PUBLISH_COPYRIGHT, QUARN_PUBLISH_COPYRIGHT_SIZE},
      {record->description, QUARN_PUBLISH_DESCRIPTION, QUARN_PUBLISH_DESCRIPTION_SIZE},
  };
  for (const auto& slot : slots) {
    const std::string_view text = slot_text(slot.text, slot.size);
    std::memcpy(&block[slot.offset], text.data(), text.size());
  }
  return block;
}

uint32_t next_publish_sequence(uint32_t old) {
  // The result is always even and nonzero: 4 and 5 both go to 6, while 0xFFFFFFFE and 0xFFFFFFFF
  // wrap to 0 and become 2.
  const uint32_t next = (old | 1u) + 1u;
  return next == 0 ? 2 : next;
}

void store_publish_block(uint8_t* memory, const std::optional<PublishRecord>& record) {
  uint8_t* region = memory + QUARN_PUBLISH_BLOCK_OFFSET;
  // The previous sequence is read from the region before the copy below replaces it.
  const PublishBlockBytes block = build_publish_block(record, next_publish_sequence(quarn_load_u32le(region + QUARN_PUBLISH_SEQUENCE)));
  std::memcpy(region, block.data(), block.size());
}

}  // namespace quarn
