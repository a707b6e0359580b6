/*
 * Builds the bundle in memory. It lists the folder recursively and sorts the paths, then writes a
 * GNU tar through libarchive into a byte vector with zero mtimes and fixed permissions. Finally it
 * compresses that tar as one LZ4 frame placed after the 6-byte magic. The tar opens with a
 * directory entry for the packed-twin folder, and each eligible data file is preceded by its LZ4
 * HC packed copy under that folder. A libarchive, read or LZ4 failure returns an error and no
 * bundle.
 */
#include "quarn/cart_packer.h"

#include <archive.h>
#include <archive_entry.h>
#include <lz4frame.h>
#include <lz4hc.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "quarn/cart_bundle_format.h"

namespace quarn {

namespace {

namespace fs = std::filesystem;

// These deleters free the archive and the entry on every early return.
struct WriteCloser {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryCloser {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// The libarchive write callback appends each block to the vector passed as client data and reports
// the whole length as written.
la_ssize_t append_to(struct archive*, void* client, const void* buffer, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(client);
  const auto* p = static_cast<const uint8_t*>(buffer);
  out->insert(out->end(), p, p + length);
  return static_cast<la_ssize_t>(length);
}

std::string archive_error(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "archive error";
}

// Returns error text, or nothing on success. Directories get a trailing slash, and every entry
// gets fixed permissions and mtime 0, so the archive bytes depend only on paths and contents.
std::optional<std::string> write_entry(struct archive* a, const std::string& path, bool is_dir,
                                       const std::vector<uint8_t>& content) {
  std::unique_ptr<struct archive_entry, EntryCloser> e(archive_entry_new());
  archive_entry_set_pathname(e.get(), is_dir ? (path + "/").c_str() : path.c_str());
  archive_entry_set_filetype(e.get(), is_dir ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(e.get(), is_dir ? 0755 : 0644);
  archive_entry_set_size(e.get(), static_cast<la_int64_t>(content.size()));
  archive_entry_set_mtime(e.get(), 0, 0);
  if (archive_write_header(a, e.get()) != ARCHIVE_OK) return archive_error(a);
  if (!content.empty() &&
      archive_write_data(a, content.data(), content.size()) != static_cast<la_ssize_t>(content.size()))
    return archive_error(a);
  return std::nullopt;
}

// The file as one LZ4 block when that fits the player's room for a packed file; nothing when it does not
// pay to keep it packed. The cartridge's files (not the font ROM, which the player streams to the console).
std::optional<std::vector<uint8_t>> packed_twin(const std::string& path, const std::vector<uint8_t>& content) {
  // Only files under data/ qualify, and data/font.rom never does.
  if (path.rfind("data/", 0) != 0 || path == "data/font.rom") return std::nullopt;
  // Files under 2 bytes and files past LZ4's input limit are skipped; the limit also keeps the int
  // casts below in range.
  if (content.size() < 2 || content.size() > LZ4_MAX_INPUT_SIZE) return std::nullopt;
  // The buffer has packed_room's size. When the compressed form does not fit, LZ4_compress_HC
  // returns 0 and no twin is kept, which is how incompressible files end up without one.
  std::vector<uint8_t> packed(packed_room(content.size()));
  const int n = LZ4_compress_HC(reinterpret_cast<const char*>(content.data()), reinterpret_cast<char*>(packed.data()),
                                static_cast<int>(content.size()), static_cast<int>(packed.size()), LZ4HC_CLEVEL_MAX);
  if (n <= 0) return std::nullopt;
  packed.resize(static_cast<size_t>(n));
  return packed;
}

}  // namespace

PackResult pack_cart_bundle(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {std::nullopt, folder.string() + " is not a folder"};

  // Sorted, so the same folder always gives the same archive.
  std::vector<fs::directory_entry> entries;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    entries.push_back(*it);
  if (ec) return {std::nullopt, "cannot list " + folder.string() + ": " + ec.message()};
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });

  std::vector<uint8_t> tar;
  std::unique_ptr<struct archive, WriteCloser> a(archive_write_new());
  archive_write_set_format_gnutar(a.get());
  // Leaves the last block unpadded, which keeps the tar short.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open(a.get(), &tar, nullptr, append_to, nullptr) != ARCHIVE_OK)
    return {std::nullopt, archive_error(a.get())};

  // The folder name is kPackedTwinFolder without its final character, the trailing separator. Its
  // entry is written first, ahead of every sorted path.
  const std::string twins(kPackedTwinFolder.substr(0, kPackedTwinFolder.size() - 1));
  if (auto error = write_entry(a.get(), twins, true, {})) return {std::nullopt, *error};
  for (const fs::directory_entry& entry : entries) {
    const std::string path = entry.path().lexically_relative(folder).generic_string();
    const bool is_dir = entry.is_directory(ec);
    if (!is_dir && !entry.is_regular_file(ec)) continue;  // links and devices have no place in a cartridge
    std::vector<uint8_t> content;
    if (!is_dir) {
      std::ifstream in(entry.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // Reading to the end sets eof together with failbit, so only a failure before eof counts as
      // a read error.
      if (!in && !in.eof()) return {std::nullopt, "cannot read " + entry.path().string()};
      // The twin is written just before its source, so the two sit next to each other in the
      // archive.
      if (std::optional<std::vector<uint8_t>> twin = packed_twin(path, content)) {
        if (auto error = write_entry(a.get(), twins + "/" + path, false, *twin)) return {std::nullopt, *error};
      }
    }
    if (auto error = write_entry(a.get(), path, is_dir, content)) return {std::nullopt, *error};
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return {std::nullopt, archive_error(a.get())};

  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockSizeID = LZ4F_max64KB;
  prefs.frameInfo.blockMode = LZ4F_blockIndependent;
  prefs.compressionLevel = 9;
  // Room for the 6 magic bytes plus LZ4's worst-case frame size; the vector is cut down to the
  // real size after compressing.
  std::vector<uint8_t> bundle(6 + LZ4F_compressFrameBound(tar.size(), &prefs));
  // Copies the five letters and the string literal's terminating zero byte.
  std::memcpy(bundle.data(), "QUARN", 6);
  const size_t n = LZ4F_compressFrame(bundle.data() + 6, bundle.size() - 6, tar.data(), tar.size(), &prefs);
  if (LZ4F_isError(n)) return {std::nullopt, std::string("LZ4: ") + LZ4F_getErrorName(n)};
  bundle.resize(6 + n);
  return {std::move(bundle), {}};
}

}  // namespace quarn
