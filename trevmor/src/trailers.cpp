/*
 * Removes up to two optional blocks from the end of a module image. An outer block carries a tag
 * at each end. An inner block, found inside what remains after the outer one is removed, holds
 * per-sample extension entries. strip_trailers returns the shortened data, whether the outer block
 * was seen, and the parsed entries. apply_sample_extensions later copies those entries onto the
 * loaded samples.
 */
#include <cstring>

#include "trevmor/loader.h"

namespace trevmor {

namespace {

// Reads four bytes little-endian without any bounds check, so the caller must make sure they
// exist.
uint32_t le32(Bytes b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

// A negative or overrunning offset gives false, so callers can pass computed offsets unchecked.
bool tag_at(Bytes b, int64_t at, const char* tag) {
  return at >= 0 && static_cast<uint64_t>(at) + 4 <= b.size() && std::memcmp(b.data() + at, tag, 4) == 0;
}

// Entries of a chunk body, or nothing when one does not fit.
std::optional<std::vector<SampleExtension>> parse_extensions(Bytes body) {
  // The body is a 4-byte count followed by the entries. Each entry is a sample index byte and a
  // flags byte, where bit 0 means interpolate. When bit 1 is set, a 4-byte frame count follows,
  // then that many 16-bit little-endian frames. Any overrun rejects the whole body.
  if (body.size() < 4) return std::nullopt;
  const uint32_t count = le32(body, 0);
  std::vector<SampleExtension> out;
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (body.size() - at < 2) return std::nullopt;
    SampleExtension e;
    e.sample = body[at];
    const uint8_t flags = body[at + 1];
    e.interpolate = flags & 1;
    at += 2;
    if (flags & 2) {
      if (body.size() - at < 4) return std::nullopt;
      const uint64_t frames = le32(body, at);
      at += 4;
      // Dividing instead of multiplying avoids overflow: 7 bytes left allow at most 3 frames.
      if ((body.size() - at) / 2 < frames) return std::nullopt;
      std::vector<int16_t> data(static_cast<size_t>(frames));
      for (size_t f = 0; f < data.size(); ++f) {
        data[f] = static_cast<int16_t>(body[at + 2 * f] | (body[at + 2 * f + 1] << 8));
      }
      at += 2 * data.size();
      e.frames = std::move(data);
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

// The outer length sits just before the final tag. The opening tag is looked for at two offsets,
// and the first match cuts the data there. A large length makes start negative, which tag_at
// rejects.
StrippedModule strip_trailers(Bytes bytes) {
  StrippedModule r{bytes, false, {}};
  const int64_t n = static_cast<int64_t>(bytes.size());
  if (n >= 16 && tag_at(bytes, n - 4, "MVZK")) {
    const int64_t l = le32(bytes, static_cast<size_t>(n - 8));
    for (int64_t start : {n - 16 - l, n - 20 - l}) {
      if (tag_at(bytes, start, "KZVM")) {
        r.data = bytes.first(static_cast<size_t>(start));
        r.trailer_found = true;
        break;
      }
    }
  }
  const Bytes d = r.data;
  const int64_t m = static_cast<int64_t>(d.size());
  // The inner body starts 8 bytes after the opening tag and runs f bytes, ending 8 bytes before
  // the image end. The data is shortened only when parsing succeeds. Otherwise no extensions are
  // returned.
  if (m >= 16 && tag_at(d, m - 4, "1XSK")) {
    const int64_t f = le32(d, static_cast<size_t>(m - 8));
    const int64_t t = m - 16 - f;
    if (f >= 4 && tag_at(d, t, "KSX1")) {
      if (auto entries = parse_extensions(d.subspan(static_cast<size_t>(t + 8), static_cast<size_t>(f)))) {
        r.extensions = std::move(*entries);
        r.data = d.first(static_cast<size_t>(t));
      }
    }
  }
  return r;
}

// Out-of-range sample indices are skipped, and the interpolate flag is always copied. 16-bit
// frames replace data16 only when their count equals data8's size and the sample name is not
// tagged.
void apply_sample_extensions(std::vector<Sample>& samples, const std::vector<SampleExtension>& extensions) {
  for (const SampleExtension& e : extensions) {
    if (e.sample >= samples.size()) continue;
    Sample& s = samples[e.sample];
    s.interpolate = e.interpolate;
    if (e.frames && !is_tagged_sample_name(s.name) && e.frames->size() == s.data8.size()) s.data16 = *e.frames;
  }
}

}  // namespace trevmor
