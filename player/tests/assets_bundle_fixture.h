// Builds cartridge bundles for tests by hand, so headers can be crafted: ustar entries, GNU long names,
// PAX paths, directory entries and declared sizes that do not match the data.
#pragma once

#include <lz4frame.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

struct TarEntry {
  std::string name;
  std::vector<uint8_t> data;
  char type = '0';
  std::optional<uint64_t> declared_size = std::nullopt;  // written in the header instead of data.size()
};

inline std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Bytes that LZ4 cannot shrink much, so a cut or a flipped bit lands where the test expects it.
inline std::vector<uint8_t> noise(size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> out(size);
  for (uint8_t& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

inline void put_octal(uint8_t* field, size_t width, uint64_t value) {
  std::snprintf(reinterpret_cast<char*>(field), width, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
}

inline std::vector<uint8_t> tar_header(const std::string& name, char type, uint64_t size) {
  std::vector<uint8_t> h(512, 0);
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  put_octal(&h[100], 8, 0644);
  put_octal(&h[108], 8, 0);
  put_octal(&h[116], 8, 0);
  if (size < (1ull << 33)) {
    put_octal(&h[124], 12, size);
  } else {  // base-256 for sizes past the octal field
    h[124] = 0x80;
    for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<uint8_t>(size >> (8 * i));
  }
  put_octal(&h[136], 12, 0);
  h[156] = static_cast<uint8_t>(type);
  std::memcpy(&h[257], "ustar", 6);
  std::memcpy(&h[263], "00", 2);
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (uint8_t b : h) sum += b;
  std::snprintf(reinterpret_cast<char*>(&h[148]), 7, "%06o", sum);
  h[154] = 0;
  h[155] = ' ';
  return h;
}

inline void append_entry(std::vector<uint8_t>& tar, const TarEntry& e) {
  const std::vector<uint8_t> h = tar_header(e.name, e.type, e.declared_size.value_or(e.data.size()));
  tar.insert(tar.end(), h.begin(), h.end());
  tar.insert(tar.end(), e.data.begin(), e.data.end());
  tar.resize((tar.size() + 511) / 512 * 512, 0);
}

// A GNU long-name record followed by the entry itself.
inline TarEntry gnu_long_name(const std::string& name) {
  std::vector<uint8_t> data(name.begin(), name.end());
  data.push_back(0);
  return {"././@LongLink", data, 'L', std::nullopt};
}

// A PAX extended header carrying a path record.
inline TarEntry pax_path(const std::string& path) {
  std::string body = " path=" + path + "\n";
  size_t len = body.size() + 1;
  while (std::to_string(len).size() + body.size() != len) ++len;
  return {"PaxHeader/x", bytes_of(std::to_string(len) + body), 'x', std::nullopt};
}

inline std::vector<uint8_t> tar_of(const std::vector<TarEntry>& entries, bool end_marker = true) {
  std::vector<uint8_t> tar;
  for (const TarEntry& e : entries) append_entry(tar, e);
  if (end_marker) tar.resize(tar.size() + 1024, 0);
  return tar;
}

struct FrameOptions {
  bool block_checksum = false;
  bool content_checksum = false;
  LZ4F_blockSizeID_t block_size = LZ4F_max64KB;
  LZ4F_blockMode_t block_mode = LZ4F_blockIndependent;
};

inline std::vector<uint8_t> bundle_of(const std::vector<uint8_t>& tar, const FrameOptions& o = {}) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockSizeID = o.block_size;
  prefs.frameInfo.blockMode = o.block_mode;
  prefs.frameInfo.blockChecksumFlag = o.block_checksum ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
  prefs.frameInfo.contentChecksumFlag = o.content_checksum ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
  std::vector<uint8_t> out(6 + LZ4F_compressFrameBound(tar.size(), &prefs));
  std::memcpy(out.data(), "QUARN", 6);
  const size_t n = LZ4F_compressFrame(out.data() + 6, out.size() - 6, tar.data(), tar.size(), &prefs);
  out.resize(LZ4F_isError(n) ? 0 : 6 + n);
  return out;
}

inline std::vector<uint8_t> bundle_of(const std::vector<TarEntry>& entries, const FrameOptions& o = {}) {
  return bundle_of(tar_of(entries), o);
}

}  // namespace quarn::test
