// RON text out of values: string literals with escapes and a compact writer that the reader reads back
// to the same value.
#include <cstdio>

#include "quarn/ron.h"

namespace quarn {

namespace {

// Only the given quote and the backslash get a plain backslash, so a double-quoted string keeps
// single quotes as they are and a char literal keeps double quotes. Other control bytes and DEL
// become uppercase \xNN, so byte 0x1B is written as \x1B. Bytes 0x80 and above pass through
// unchanged, which leaves UTF-8 text as it was.
void append_escaped(std::string& out, std::string_view text, char quote) {
  for (const char ch : text) {
    // The unsigned copy lets bytes above 0x7F compare as 128..255 in the c < 0x20 test rather than
    // as negative values.
    const auto c = static_cast<unsigned char>(ch);
    if (ch == quote || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\0') {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7F) {
      // Eight bytes hold the four characters of \xNN and the terminator, and snprintf will not
      // write past sizeof buf.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
}

void write_value(std::string& out, const RonValue& v);

// Puts ", " only between items, never before the first or after the last, so an empty list writes
// nothing and an empty List value comes out as "[]".
template <class List, class Each>
void write_separated(std::string& out, const List& list, Each each) {
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += ", ";
    first = false;
    each(item);
  }
}

// These are RON's literal words; write_name prefixes a matching struct, variant or field name with
// r# so it is still written as a name.
bool is_keyword(std::string_view name) {
  return name == "true" || name == "false" || name == "None" || name == "Some" || name == "inf" || name == "NaN";
}

void write_name(std::string& out, std::string_view name) {
  if (is_keyword(name)) out += "r#";
  out += name;
}

// Recurses through lists, maps, options and compounds. The only whitespace it adds is the space
// after "," and ":". For example, a Compound with text "Fixed", has_parens set and a single Number
// item "3" comes out as Fixed(3).
void write_value(std::string& out, const RonValue& v) {
  switch (v.kind) {
    case RonKind::Bool:
      out += v.boolean ? "true" : "false";
      return;
    case RonKind::Number:
      // The number's stored spelling is copied as is, with no reformatting or checking.
      out += v.text;
      return;
    case RonKind::String:
      out += ron_string_literal(v.text);
      return;
    case RonKind::Char:
      out += '\'';
      append_escaped(out, v.text, '\'');
      out += '\'';
      return;
    case RonKind::List:
      out += '[';
      write_separated(out, v.items, [&](const RonValue& item) { write_value(out, item); });
      out += ']';
      return;
    case RonKind::Map:
      out += '{';
      write_separated(out, v.entries, [&](const RonMapEntry& e) {
        write_value(out, e.key);
        out += ": ";
        write_value(out, e.value);
      });
      out += '}';
      return;
    case RonKind::Option:
      // The payload of an Option is items[0]. Empty items writes None, and any item past the first
      // is not written.
      if (v.items.empty()) {
        out += "None";
      } else {
        out += "Some(";
        write_value(out, v.items[0]);
        out += ')';
      }
      return;
    case RonKind::Compound:
      write_name(out, v.text);
      // Without parens the compound is a bare name, as a unit variant is. With has_parens set, an
      // empty item list still writes "Name()".
      if (!v.has_parens) return;
      out += '(';
      if (v.named_fields) {
        write_separated(out, v.fields, [&](const RonField& f) {
          write_name(out, f.name);
          out += ": ";
          write_value(out, f.value);
        });
      } else {
        write_separated(out, v.items, [&](const RonValue& item) { write_value(out, item); });
      }
      out += ')';
      return;
  }
}

}  // namespace

// The same escaping serves write_value's String case. For example, the text a"b becomes "a\"b".
std::string ron_string_literal(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, '"');
  out += '"';
  return out;
}

std::string write_ron(const RonValue& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace quarn
