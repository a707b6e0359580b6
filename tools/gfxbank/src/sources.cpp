// Readable art sources: text-grid sprite files and the game-font file, drawn onto the sheet.
#include <fstream>
#include <map>
#include <sstream>

#include "gfxbank/registry.h"
#include "textwords/words.h"

namespace gfxbank {
namespace {

using textwords::words_of;

// One decoded picture, stored row-major so pixel (x, y) is px[y * w + x].
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // palette indices for grids; 0/1 ink for glyphs
};

// Sprite file: "legend C INDEX" lines, then "sprite NAME" followed by equal-length rows of legend characters.
struct GridFile {
  // Legend character to palette index; a later legend line for the same character replaces the
  // earlier one, and a sprite can only use characters whose legend lines come before it in the
  // file.
  std::map<char, uint8_t> legend;
  // A sprite name given twice keeps the last block.
  std::map<std::string, Image> sprites;
};

// Font file: "face NAME W H", "ramp NAME I0 I1 ...", and "glyph FACE CHAR" followed by rows ('#' ink).
struct FontFile {
  // Face name to (width, height), each from 1 to 64 as parse_font_file accepts them.
  std::map<std::string, std::pair<int, int>> faces;
  std::map<std::string, std::vector<uint8_t>> ramps;
  // A glyph declared twice for the same face and character keeps the last one.
  std::map<std::pair<std::string, int>, Image> glyphs;  // (face, character code)
};

bool read_text(const std::filesystem::path& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path.string();
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// A trailing carriage return is dropped, so files with Windows line ends parse the same.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Four digits at most keep v from overflowing; limit is inclusive, so "255" passes with limit 255
// and "256" fails.
bool to_index(const std::string& s, int limit, int& out) {
  if (s.empty() || s.size() > 4) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > limit) return false;
  out = v;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A character given as itself or as 0xNN.
int char_code(const std::string& s) {
  // A one-character word is its own byte value, and "0x41" gives 65; any other form gives -1,
  // which the glyph branch in parse_font_file rejects.
  if (s.size() == 1) return static_cast<unsigned char>(s[0]);
  if (s.size() == 4 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_value(s[2]) >= 0 && hex_value(s[3]) >= 0)
    return hex_value(s[2]) * 16 + hex_value(s[3]);
  return -1;
}

// Collects the rows that follow a block header: non-empty lines that are not comments or keywords.
std::vector<std::string> block_rows(const std::vector<std::string>& lines, std::size_t& i) {
  std::vector<std::string> rows;
  // Rows end at an empty line, a line starting with ';', or a line that is not exactly one word,
  // such as the next "sprite NAME". i is left on the last row taken, so the caller's loop resumes
  // after the block.
  while (i + 1 < lines.size() && !lines[i + 1].empty() && lines[i + 1][0] != ';') {
    const std::vector<std::string> w = words_of(lines[i + 1]);
    if (w.size() != 1) break;
    rows.push_back(w[0]);
    ++i;
  }
  return rows;
}

bool parse_grid_file(const std::string& text, const std::string& file, GridFile& out, std::string& error) {
  const std::vector<std::string> lines = lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> w = words_of(lines[i]);
    if (w.empty() || w[0][0] == ';') continue;
    const std::string where = file + " line " + std::to_string(i + 1) + ": ";
    int index = 0;
    // The legend character must be a single character and its index 0..255.
    if (w[0] == "legend" && w.size() == 3 && w[1].size() == 1 && to_index(w[2], 255, index)) {
      out.legend[w[1][0]] = static_cast<uint8_t>(index);
    } else if (w[0] == "sprite" && w.size() == 2) {
      Image img;
      for (const std::string& row : block_rows(lines, i)) {
        // The first row fixes the sprite's width, and every later row must match it.
        if (img.w == 0) img.w = static_cast<int>(row.size());
        if (static_cast<int>(row.size()) != img.w) {
          error = where + "sprite " + w[1] + " has rows of different lengths";
          return false;
        }
        for (char c : row) {
          const auto it = out.legend.find(c);
          if (it == out.legend.end()) {
            error = where + "sprite " + w[1] + " uses '" + std::string(1, c) + "', which has no legend";
            return false;
          }
          img.px.push_back(it->second);
        }
        ++img.h;
      }
      if (img.h == 0) {
        error = where + "sprite " + w[1] + " has no rows";
        return false;
      }
      out.sprites[w[1]] = std::move(img);
    } else {
      error = where + "expected \"legend C INDEX\" or \"sprite NAME\"";
      return false;
    }
  }
  return true;
}

bool parse_font_file(const std::string& text, const std::string& file, FontFile& out, std::string& error) {
  const std::vector<std::string> lines = lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> w = words_of(lines[i]);
    if (w.empty() || w[0][0] == ';') continue;
    const std::string where = file + " line " + std::to_string(i + 1) + ": ";
    int a = 0, b = 0;
    // Both face sizes must lie between 1 and 64.
    if (w[0] == "face" && w.size() == 4 && to_index(w[2], 64, a) && to_index(w[3], 64, b) && a > 0 && b > 0) {
      out.faces[w[1]] = {a, b};
    } else if (w[0] == "ramp" && w.size() >= 3) {
      std::vector<uint8_t> ramp;
      for (std::size_t k = 2; k < w.size(); ++k) {
        if (!to_index(w[k], 255, a)) {
          error = where + "ramp colours are palette indices 0..255";
          return false;
        }
        ramp.push_back(static_cast<uint8_t>(a));
      }
      out.ramps[w[1]] = ramp;
    } else if (w[0] == "glyph" && w.size() == 3 && char_code(w[2]) >= 0) {
      const auto face = out.faces.find(w[1]);
      if (face == out.faces.end()) {
        error = where + "glyph of unknown face " + w[1];
        return false;
      }
      const auto [fw, fh] = face->second;
      // The glyph starts all blank, so rows shorter than the face, or fewer rows than its height,
      // leave no ink at the right or the bottom.
      Image img{fw, fh, std::vector<uint8_t>(std::size_t(fw) * fh, 0)};
      const std::vector<std::string> rows = block_rows(lines, i);
      if (rows.empty() || static_cast<int>(rows.size()) > fh) {
        error = where + "glyph needs 1 to " + std::to_string(fh) + " rows";
        return false;
      }
      for (std::size_t y = 0; y < rows.size(); ++y) {
        if (static_cast<int>(rows[y].size()) > fw) {
          error = where + "glyph row wider than its face";
          return false;
        }
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
          if (rows[y][x] != '#' && rows[y][x] != '.') {
            error = where + "glyph rows use '#' for ink and '.' for none";
            return false;
          }
          // Only 1 for ink or 0 for none is stored; the ramp supplies the colour when the glyph is
          // drawn.
          img.px[y * fw + x] = rows[y][x] == '#';
        }
      }
      out.glyphs[{w[1], char_code(w[2])}] = std::move(img);
    } else {
      error = where + "expected \"face\", \"ramp\" or \"glyph\"";
      return false;
    }
  }
  return true;
}

// A run of characters with "\xNN" escapes for Latin-1 ones.
bool decode_chars(const std::string& s, std::vector<int>& codes) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      codes.push_back(static_cast<unsigned char>(s[i]));
      continue;
    }
    if (i + 4 > s.size() || s[i + 1] != 'x' || hex_value(s[i + 2]) < 0 || hex_value(s[i + 3]) < 0) return false;
    codes.push_back(hex_value(s[i + 2]) * 16 + hex_value(s[i + 3]));
    i += 3;
  }
  return !codes.empty();
}

// Empty parts are kept, unlike split_list, so "a::b" gives three parts and fails the exact part
// counts draw_rect requires.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0, at;
  while ((at = s.find(sep, start)) != std::string::npos) {
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

// Each source file is read and parsed at most once per draw_registry call. The returned pointers
// point into std::map nodes, which stay valid as more files are added. A file that fails is not
// cached, but the first failure already stops drawing.
class SourceCache {
 public:
  explicit SourceCache(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const GridFile* grid(const std::string& file, std::string& error) {
    if (auto it = grids_.find(file); it != grids_.end()) return &it->second;
    std::string text;
    GridFile g;
    if (!read_text(dir_ / file, text, error) || !parse_grid_file(text, file, g, error)) return nullptr;
    return &(grids_[file] = std::move(g));
  }
  const FontFile* font(const std::string& file, std::string& error) {
    if (auto it = fonts_.find(file); it != fonts_.end()) return &it->second;
    std::string text;
    FontFile f;
    if (!read_text(dir_ / file, text, error) || !parse_font_file(text, file, f, error)) return nullptr;
    return &(fonts_[file] = std::move(f));
  }

 private:
  std::filesystem::path dir_;
  std::map<std::string, GridFile> grids_;
  std::map<std::string, FontFile> fonts_;
};

// put skips index 0, so the transparent pixels of one rectangle never erase what an overlapping,
// shared rectangle already drew. There is no bounds check here; draw_registry runs check_layout
// first.
bool draw_rect(const Rect& r, SourceCache& cache, Sheet& sheet, std::string& error) {
  const std::string where = "registry line " + std::to_string(r.line) + " (" + r.name + "): ";
  auto put = [&](int x, int y, uint8_t v) {
    if (v) sheet.at(r.bank, r.x + x, r.y + y) = v;
  };
  if (r.source.rfind("grid:", 0) == 0) {
    // The rest of the source must be exactly FILE:SPRITE.
    const std::vector<std::string> p = split(r.source.substr(5), ':');
    if (p.size() != 2) {
      error = where + "grid sources are grid:FILE:SPRITE";
      return false;
    }
    const GridFile* g = cache.grid(p[0], error);
    if (!g) return false;
    const auto it = g->sprites.find(p[1]);
    if (it == g->sprites.end()) {
      error = where + p[0] + " has no sprite " + p[1];
      return false;
    }
    const Image& img = it->second;
    // The sprite must match the registry's size exactly; a smaller sprite is not padded.
    if (img.w != r.w || img.h != r.h) {
      error = where + "sprite is " + std::to_string(img.w) + " x " + std::to_string(img.h) + ", registry says " +
              std::to_string(r.w) + " x " + std::to_string(r.h);
      return false;
    }
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x) put(x, y, img.px[std::size_t(y) * img.w + x]);
    return true;
  }
  if (r.source.rfind("glyphs:", 0) == 0) {
    // The ramp name is whatever follows the last '@'. A literal ':' among the characters would
    // produce a fourth part and be rejected, so it has to be written as an escape.
    const std::size_t at = r.source.rfind('@');
    const std::vector<std::string> p = split(r.source.substr(7, at == std::string::npos ? std::string::npos : at - 7), ':');
    std::vector<int> codes;
    if (at == std::string::npos || p.size() != 3 || !decode_chars(p[2], codes)) {
      error = where + "glyph sources are glyphs:FILE:FACE:CHARS@RAMP";
      return false;
    }
    const FontFile* f = cache.font(p[0], error);
    if (!f) return false;
    const auto face = f->faces.find(p[1]);
    const auto ramp = f->ramps.find(r.source.substr(at + 1));
    if (face == f->faces.end() || ramp == f->ramps.end()) {
      error = where + p[0] + " has no face " + p[1] + " or no ramp " + r.source.substr(at + 1);
      return false;
    }
    const auto [fw, fh] = face->second;
    // A run of n glyphs is n face widths wide. For example, 5 characters in an 8 x 10 face require
    // w 40 and h 10 in the registry.
    if (fw * static_cast<int>(codes.size()) != r.w || fh != r.h) {
      error = where + "the run of glyphs is " + std::to_string(fw * codes.size()) + " x " + std::to_string(fh) +
              ", registry says " + std::to_string(r.w) + " x " + std::to_string(r.h);
      return false;
    }
    const std::vector<uint8_t>& colours = ramp->second;
    for (std::size_t k = 0; k < codes.size(); ++k) {
      const auto g = f->glyphs.find({p[1], codes[k]});
      if (g == f->glyphs.end()) {
        error = where + p[0] + " has no " + p[1] + " glyph for character " + std::to_string(codes[k]);
        return false;
      }
      for (int y = 0; y < fh; ++y) {
        // The ramp is spread over the rows in bands. With 3 colours and a face 8 rows high, rows
        // 0-2 take colour 0, rows 3-5 colour 1, and rows 6-7 colour 2. A ramp longer than the face
        // skips some of its colours.
        const uint8_t colour = colours[std::size_t(y) * colours.size() / fh];
        for (int x = 0; x < fw; ++x)
          if (g->second.px[std::size_t(y) * fw + x]) put(int(k) * fw + x, y, colour);
      }
    }
    return true;
  }
  error = where + "unknown source kind " + r.source;
  return false;
}

}  // namespace

// Only this registry's rectangles are drawn, from files under source_dir, onto the sheet as the
// earlier calls left it.
bool draw_registry(const Registry& registry, const std::filesystem::path& source_dir, Sheet& sheet,
                   std::string& error) {
  // The geometry is checked against this sheet's bank count before anything is written, so put
  // stays inside the sheet; only the first problem is reported.
  const std::vector<std::string> layout = check_layout(registry, sheet.banks);
  if (!layout.empty()) {
    error = layout.front();
    return false;
  }
  // Each call gets a fresh cache, so registries drawn from different folders never share parsed
  // files.
  SourceCache cache(source_dir);
  for (const Rect& r : registry.rects) {
    if (!draw_rect(r, cache, sheet, error)) return false;
  }
  return true;
}

}  // namespace gfxbank
