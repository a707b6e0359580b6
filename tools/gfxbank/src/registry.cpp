#include "gfxbank/registry.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "textwords/words.h"

namespace gfxbank {
namespace {

bool parse_int(const std::string& s, int& out) {
  if (s.empty() || s.size() > 6) return false;
  int v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

std::vector<std::string> split_list(const std::string& s) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= s.size()) {
    const std::size_t comma = s.find(',', start);
    const std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) items.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

}  // namespace

bool parse_registry(std::string_view text, Registry& out, std::string& error) {
  out.rects.clear();
  std::set<std::string> names;
  int line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const std::string_view line = textwords::take_line(text);
    const std::vector<std::string> words = textwords::words_of(line);
    if (words.empty()) continue;
    auto fail = [&](const std::string& why) {
      error = "registry line " + std::to_string(line_no) + ": " + why;
      return false;
    };
    if (words.size() < 7) return fail("expected: name bank x y w h source [flags]");
    Rect r;
    r.name = words[0];
    r.line = line_no;
    if (!parse_int(words[1], r.bank) || !parse_int(words[2], r.x) || !parse_int(words[3], r.y) ||
        !parse_int(words[4], r.w) || !parse_int(words[5], r.h))
      return fail("bank, x, y, w and h must be whole numbers");
    if (r.w == 0 || r.h == 0) return fail("a rectangle needs a width and a height");
    r.source = words[6];
    for (std::size_t i = 7; i < words.size(); ++i) {
      if (words[i] == "packed") {
        r.packed = true;
      } else if (words[i].rfind("shares=", 0) == 0) {
        for (const std::string& s : split_list(words[i].substr(7))) r.shares.push_back(s);
      } else {
        return fail("unknown flag " + words[i]);
      }
    }
    if (!names.insert(r.name).second) return fail("the name " + r.name + " is registered twice");
    out.rects.push_back(std::move(r));
  }
  return true;
}

bool append_registry(Registry& into, const Registry& extra, std::string& error) {
  std::set<std::string> names;
  for (const Rect& r : into.rects) names.insert(r.name);
  for (const Rect& r : extra.rects) {
    if (!names.insert(r.name).second) {
      error = "the name " + r.name + " is registered twice";
      return false;
    }
  }
  into.rects.insert(into.rects.end(), extra.rects.begin(), extra.rects.end());
  return true;
}

int footprint_width(const Rect& r) { return r.packed ? r.w : (r.w + 15) / 16 * 16; }

std::vector<std::string> check_layout(const Registry& registry, int bank_count) {
  std::vector<std::string> problems;
  for (const Rect& r : registry.rects) {
    const int fw = footprint_width(r);
    if (r.bank >= bank_count || r.x + fw > kBankSide || r.y + r.h > kBankSide) {
      problems.push_back(r.name + " (bank " + std::to_string(r.bank) + ", " + std::to_string(r.x) + ", " +
                         std::to_string(r.y) + ", " + std::to_string(fw) + " x " + std::to_string(r.h) +
                         ") does not lie inside the sheet");
    }
  }
  auto declared = [](const Rect& a, const Rect& b) {
    return std::find(a.shares.begin(), a.shares.end(), b.name) != a.shares.end() ||
           std::find(b.shares.begin(), b.shares.end(), a.name) != b.shares.end();
  };
  for (std::size_t i = 0; i < registry.rects.size(); ++i) {
    const Rect& a = registry.rects[i];
    for (std::size_t j = i + 1; j < registry.rects.size(); ++j) {
      const Rect& b = registry.rects[j];
      if (a.bank != b.bank) continue;
      const bool apart = a.x + footprint_width(a) <= b.x || b.x + footprint_width(b) <= a.x ||
                         a.y + a.h <= b.y || b.y + b.h <= a.y;
      if (!apart && !declared(a, b)) problems.push_back(a.name + " overlaps " + b.name + " without sharing it");
    }
  }
  return problems;
}

std::vector<std::string> check_cell_margins(const Registry& registry, const Sheet& sheet) {
  std::vector<std::string> problems;
  for (const Rect& r : registry.rects) {
    if (r.packed || r.bank >= sheet.banks) continue;
    const int right = std::min(r.x + footprint_width(r), kBankSide);
    bool clear = true;
    for (int y = r.y; y < std::min(r.y + r.h, kBankSide) && clear; ++y)
      for (int x = r.x + r.w; x < right && clear; ++x) clear = sheet.at(r.bank, x, y) == 0;
    if (!clear) problems.push_back(r.name + " has opaque pixels between its width and its 16-pixel cell");
  }
  return problems;
}

std::vector<uint8_t> bank_file(const Sheet& sheet, int bank) {
  std::vector<uint8_t> out(kBankFileBytes, 0);
  const uint8_t* px = &sheet.pixels[bank * kBankPixels];
  std::copy_n(px, kBankPixels, out.begin());
  for (std::size_t i = 0; i < kBankPixels; ++i) {
    if (px[i] != 0) out[kBankPixels + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return out;
}

namespace {

// font.set0.main -> kFontSet0Main
std::string constant_name(const std::string& name) {
  std::string id = "k";
  bool upper = true;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      upper = true;
      continue;
    }
    id += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return id;
}

// "debris.blast0.7" -> family "debris.blast0", index 7; false when the last part is not a number.
bool family_member(const std::string& name, std::string& family, int& index) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return false;
  family = name.substr(0, dot);
  return parse_int(name.substr(dot + 1), index);
}

}  // namespace

std::string constants_header(const Registry& registry) {
  std::ostringstream h;
  h << "// Generated by quarn_gfxbank from cart/assets/gfx/registry.txt: do not edit.\n"
       "#pragma once\n#include <cstdint>\n\nnamespace szorbix::sheet {\n\n"
       "struct SheetRect {\n  int16_t bank, x, y, w, h;\n  // Row of the whole 1024 x 4096 sheet.\n"
       "  constexpr int16_t sheet_y() const { return static_cast<int16_t>(bank * 1024 + y); }\n};\n\n";
  for (const Rect& r : registry.rects) {
    h << "inline constexpr SheetRect " << constant_name(r.name) << "{" << r.bank << ", " << r.x << ", " << r.y
      << ", " << r.w << ", " << r.h << "};\n";
  }
  // Numbered entries whose numbers run 0..n-1 without a gap also form an array, so frames can be indexed:
  // debris.blast0.0 .. debris.blast0.8 -> kDebrisBlast0[9].
  std::vector<std::string> order;
  std::vector<std::vector<std::pair<int, const Rect*>>> members;
  for (const Rect& r : registry.rects) {
    std::string family;
    int index = 0;
    if (!family_member(r.name, family, index)) continue;
    const auto at = std::find(order.begin(), order.end(), family);
    if (at == order.end()) {
      order.push_back(family);
      members.push_back({{index, &r}});
    } else {
      members[size_t(at - order.begin())].push_back({index, &r});
    }
  }
  std::set<std::string> names;
  for (const Rect& r : registry.rects) names.insert(constant_name(r.name));
  h << "\n";
  for (size_t f = 0; f < order.size(); ++f) {
    auto& list = members[f];
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool gapless = true;
    for (size_t i = 0; i < list.size(); ++i) gapless = gapless && list[i].first == int(i);
    const std::string id = constant_name(order[f]);
    if (!gapless || names.count(id) != 0) continue;
    h << "inline constexpr SheetRect " << id << "[" << list.size() << "] = {";
    for (size_t i = 0; i < list.size(); ++i) h << (i ? ", " : "") << constant_name(list[i].second->name);
    h << "};\n";
  }
  // Every entry by name, for the checks that walk the whole sheet.
  h << "\nstruct NamedRect {\n  const char* name;\n  SheetRect rect;\n"
       "  const char* shares;  // entries it may overlap, comma-separated\n};\n"
       "inline constexpr NamedRect kAllRects[] = {\n";
  for (const Rect& r : registry.rects) {
    std::string shares;
    for (const std::string& n : r.shares) shares += (shares.empty() ? "" : ",") + n;
    h << "    {\"" << r.name << "\", " << constant_name(r.name) << ", \"" << shares << "\"},\n";
  }
  h << "};\n\n}  // namespace szorbix::sheet\n";
  return h.str();
}

}  // namespace gfxbank
