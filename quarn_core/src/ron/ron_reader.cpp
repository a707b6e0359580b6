// Recursive-descent reader of RON text into a RonValue tree. Errors are thrown as RonError inside this
// file and returned by parse_ron.
#include <algorithm>
#include <cstring>

#include "quarn/ron.h"
#include "quarn/utf8.h"

namespace quarn {

// Formats the error as line:column: message.
std::string RonError::text() const {
  return std::to_string(position.line) + ":" + std::to_string(position.column) + ": " + message;
}

namespace {

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// Returns 99 for a non-digit, so a comparison against any radix from 2 to 16 rejects it.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Encodes one scalar value as 1 to 4 UTF-8 bytes; for example, U+00E9 gives 0xC3 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A single-pass reader over s_ with the cursor i_. Each production starts at i_, consumes its text
// and leaves i_ just past it, throwing RonError on the first error. depth_ counts the open
// brackets and Some(...) groups, so nesting beyond max_depth_ fails before recursion gets too
// deep.
class Parser {
 public:
  Parser(std::string_view text, size_t max_depth) : s_(text), max_depth_(max_depth) {}

  // Leading #![enable(...)] attributes are read before the single root value, and anything but
  // space or comments after that value is an error.
  RonDocument document() {
    RonDocument doc;
    skip_space();
    while (starts_with("#!")) {
      attribute(doc.extensions);
      skip_space();
    }
    doc.root = value();
    skip_space();
    if (i_ < s_.size()) fail(i_, "unexpected text after the value");
    return doc;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
  size_t depth_ = 0;
  size_t max_depth_;
  // Positions are asked for in mostly increasing order, so the line count is carried forward.
  size_t cache_offset_ = 0;
  RonPosition cache_pos_;

  // Starts again from offset 0 when asked for an earlier offset, and otherwise walks forward from
  // the cached point. Offsets beyond the text stop at its end.
  RonPosition where(size_t offset) {
    if (offset < cache_offset_) cache_offset_ = 0, cache_pos_ = {};
    for (; cache_offset_ < offset && cache_offset_ < s_.size(); ++cache_offset_) {
      if (s_[cache_offset_] == '\n') {
        ++cache_pos_.line;
        cache_pos_.column = 1;
      } else {
        ++cache_pos_.column;
      }
    }
    return cache_pos_;
  }

  [[noreturn]] void fail(size_t at, std::string message) { throw RonError{where(at), std::move(message)}; }

  bool at_end() const { return i_ >= s_.size(); }
  // Returns NUL past the end, so callers can look ahead without bounds checks. at_end() tells this
  // apart from a real NUL byte in the text.
  char peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool starts_with(std::string_view p) const { return s_.substr(i_).substr(0, p.size()) == p; }

  void expect(char c, const char* what) {
    skip_space();
    if (peek() != c || at_end()) fail(i_, std::string("expected ") + what);
    ++i_;
  }

  void skip_space() {
    for (;;) {
      while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r' ||
                           peek() == '\v' || peek() == '\f'))
        ++i_;
      // A line comment runs up to the newline, which the next pass of the loop then skips.
      if (starts_with("//")) {
        while (!at_end() && peek() != '\n') ++i_;
      } else if (starts_with("/*")) {
        // Block comments nest.
        const size_t start = i_;
        size_t level = 0;
        do {
          if (at_end()) fail(start, "unclosed block comment");
          if (starts_with("/*")) {
            ++level, i_ += 2;
          } else if (starts_with("*/")) {
            --level, i_ += 2;
          } else {
            ++i_;
          }
        } while (level > 0);
      } else {
        return;
      }
    }
  }

  std::string identifier() {
    const size_t start = i_;
    // A raw identifier r#name drops its prefix, so callers must check for r# themselves, as
    // named() does.
    if (starts_with("r#") && is_ident_start(peek(2))) i_ += 2;
    if (!is_ident_start(peek())) fail(start, "expected an identifier");
    const size_t name_start = i_;
    while (is_ident_char(peek())) ++i_;
    return std::string(s_.substr(name_start, i_ - name_start));
  }

  void attribute(RonExtensions& ext) {
    i_ += 2;
    expect('[', "'[' after '#!'");
    skip_space();
    const size_t at = i_;
    if (identifier() != "enable") fail(at, "only the enable attribute is known");
    expect('(', "'(' after enable");
    // Names are separated by commas, a trailing comma is allowed, and an empty enable() is
    // accepted.
    for (;;) {
      skip_space();
      if (peek() == ')') break;
      const size_t name_at = i_;
      const std::string name = identifier();
      if (name == "implicit_some") {
        ext.implicit_some = true;
      } else if (name == "unwrap_newtypes") {
        ext.unwrap_newtypes = true;
      } else if (name == "unwrap_variant_newtypes") {
        ext.unwrap_variant_newtypes = true;
      } else {
        fail(name_at, "unknown extension `" + name + "`");
      }
      skip_space();
      if (peek() != ',') break;
      ++i_;
    }
    expect(')', "')' closing the extension list");
    expect(']', "']' closing the attribute");
  }

  void enter(size_t at) {
    // Called at every opening bracket. Each caller lowers depth_ after its closing token, so
    // depth_ matches the current nesting.
    if (++depth_ > max_depth_) fail(at, "nesting deeper than " + std::to_string(max_depth_) + " levels");
  }

  RonValue value() {
    skip_space();
    const size_t at = i_;
    if (at_end()) fail(at, "expected a value, found the end of the text");
    RonValue v;
    v.position = where(at);
    const char c = peek();
    // Dispatch is on the first character alone. Identifiers, including true, None, Some, inf and
    // NaN, go to named().
    if (c == '(') {
      compound_body(v);
    } else if (c == '[') {
      list(v);
    } else if (c == '{') {
      map(v);
    } else if (c == '"') {
      v.kind = RonKind::String;
      v.text = quoted_string();
    } else if (c == 'r' && (peek(1) == '"' || (peek(1) == '#' && !is_ident_start(peek(2))))) {
      v.kind = RonKind::String;
      v.text = raw_string();
    } else if (c == '\'') {
      v.kind = RonKind::Char;
      v.text = char_literal();
    } else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      number(v);
    } else if (is_ident_start(c)) {
      named(v);
    } else {
      fail(at, std::string("unexpected character '") + c + "'");
    }
    return v;
  }

  void named(RonValue& v) {
    const size_t at = i_;
    const bool raw = starts_with("r#");
    std::string name = identifier();
    // Keywords count only when not written raw, so r#true becomes an ordinary compound named true.
    if (!raw && (name == "true" || name == "false")) {
      v.kind = RonKind::Bool;
      v.boolean = name == "true";
      return;
    }
    if (!raw && (name == "inf" || name == "NaN")) {
      // Rewinds so number() reads the word itself and records it as the literal text.
      i_ = at;
      number(v);
      return;
    }
    if (!raw && name == "None") {
      v.kind = RonKind::Option;
      return;
    }
    if (!raw && name == "Some") {
      v.kind = RonKind::Option;
      expect('(', "'(' after Some");
      enter(at);
      v.items.push_back(value());
      skip_space();
      if (peek() == ',') ++i_;  // a trailing comma is allowed here too
      expect(')', "')' closing Some");
      --depth_;
      return;
    }
    // Any other identifier is a compound: a bare name, or a named struct or tuple when '('
    // follows.
    v.kind = RonKind::Compound;
    v.text = std::move(name);
    skip_space();
    if (peek() == '(') compound_body(v);
  }

  // `(...)` after an optional name: fields when it starts with `ident:`, else tuple elements.
  void compound_body(RonValue& v) {
    const size_t at = i_;
    v.kind = RonKind::Compound;
    v.has_parens = true;
    ++i_;
    enter(at);
    skip_space();
    // An empty () returns before looks_like_field runs, so it holds neither fields nor items.
    if (peek() == ')') {
      ++i_;
      --depth_;
      return;
    }
    // The first entry alone decides the mode. A later entry of the other kind fails: a positional
    // value where a name is expected, or a ':' where ',' or ')' is expected.
    v.named_fields = looks_like_field();
    for (;;) {
      skip_space();
      if (peek() == ')') break;
      if (v.named_fields) {
        const size_t name_at = i_;
        RonField field;
        field.position = where(name_at);
        field.name = identifier();
        // Duplicate names are rejected here, so decoders see each field at most once.
        for (const RonField& f : v.fields)
          if (f.name == field.name) fail(name_at, "duplicate field `" + field.name + "`");
        expect(':', "':' after the field name");
        field.value = value();
        v.fields.push_back(std::move(field));
      } else {
        v.items.push_back(value());
      }
      skip_space();
      if (peek() != ',') break;
      ++i_;
    }
    expect(')', v.named_fields ? "',' or ')' after a field" : "',' or ')' after an element");
    --depth_;
  }

  bool looks_like_field() {
    const size_t save = i_;
    bool field = false;
    if (starts_with("r#") ? is_ident_start(peek(2)) : is_ident_start(peek())) {
      identifier();
      skip_space();
      // A '::' path separator is not taken as a field colon.
      field = peek() == ':' && peek(1) != ':';
    }
    // Restores the cursor, because this check only looks ahead.
    i_ = save;
    return field;
  }

  void list(RonValue& v) {
    const size_t at = i_;
    v.kind = RonKind::List;
    ++i_;
    enter(at);
    for (;;) {
      skip_space();
      if (peek() == ']') break;
      v.items.push_back(value());
      skip_space();
      if (peek() != ',') break;
      ++i_;
    }
    expect(']', "',' or ']' after a list element");
    --depth_;
  }

  void map(RonValue& v) {
    const size_t at = i_;
    v.kind = RonKind::Map;
    ++i_;
    enter(at);
    for (;;) {
      skip_space();
      if (peek() == '}') break;
      RonMapEntry entry;
      entry.key = value();
      expect(':', "':' after a map key");
      entry.value = value();
      v.entries.push_back(std::move(entry));
      skip_space();
      if (peek() != ',') break;
      ++i_;
    }
    expect('}', "',' or '}' after a map entry");
    --depth_;
  }

  // Reads at most max hex digits and fails if fewer than min are present; count reports how many
  // were taken.
  uint32_t hex_digits(size_t min, size_t max, size_t& count) {
    uint32_t cp = 0;
    count = 0;
    while (count < max && digit_value(peek()) < 16) {
      cp = cp * 16 + static_cast<uint32_t>(digit_value(peek()));
      ++i_, ++count;
    }
    if (count < min) fail(i_, "expected a hexadecimal digit");
    return cp;
  }

  // One escape after a backslash, appended to out.
  void escape(std::string& out) {
    const size_t at = i_ - 1;
    const char c = peek();
    ++i_;
    switch (c) {
      case '"': out += '"'; return;
      case '\'': out += '\''; return;
      case '\\': out += '\\'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case '0': out += '\0'; return;
      case 'x': {
        size_t n;
        const uint32_t b = hex_digits(2, 2, n);
        // The escape is limited to one ASCII byte; \x80, for example, would be a lone continuation
        // byte.
        if (b > 0x7F) fail(at, "\\x escapes stop at 7F");
        out += static_cast<char>(b);
        return;
      }
      case 'u': {
        if (peek() != '{') fail(i_, "expected '{' after \\u");
        ++i_;
        size_t n;
        const uint32_t cp = hex_digits(1, 6, n);
        if (peek() != '}') fail(i_, "expected '}' closing \\u{...}");
        ++i_;
        // Surrogates and values above U+10FFFF are not scalar values and have no UTF-8 encoding.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail(at, "\\u escape is not a Unicode scalar value");
        append_utf8(out, cp);
        return;
      }
      default:
        fail(at, "unknown escape");
    }
  }

  std::string quoted_string() {
    const size_t start = i_;
    ++i_;
    std::string out;
    for (;;) {
      if (at_end()) fail(start, "unclosed string");
      const char c = peek();
      ++i_;
      if (c == '"') return out;
      if (c == '\\') {
        escape(out);
      } else {
        // Raw bytes are copied one at a time, so multi-byte characters pass through whole, since
        // parse_ron has already checked the text as UTF-8.
        out += c;
      }
    }
  }

  std::string raw_string() {
    const size_t start = i_;
    ++i_;  // r
    size_t hashes = 0;
    while (peek() == '#') ++hashes, ++i_;
    if (peek() != '"') fail(i_, "expected '\"' in a raw string");
    ++i_;
    // The closing delimiter is a quote followed by as many hashes as opened the string, with no
    // escapes. For example, r##"a"#b"## closes at the final "## and yields a"#b.
    std::string close(hashes + 1, '#');
    close[0] = '"';
    const size_t end = s_.find(close, i_);
    if (end == std::string_view::npos) fail(start, "unclosed raw string");
    std::string out(s_.substr(i_, end - i_));
    i_ = end + close.size();
    return out;
  }

  std::string char_literal() {
    const size_t start = i_;
    ++i_;
    std::string out;
    if (at_end() || peek() == '\'') fail(start, "empty character literal");
    if (peek() == '\\') {
      ++i_;
      escape(out);
    } else {
      // One UTF-8 character (the text is valid UTF-8).
      const auto lead = static_cast<unsigned char>(peek());
      // The length of one UTF-8 character, taken from its lead byte.
      const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      out = std::string(s_.substr(i_, len));
      i_ += len;
    }
    // Anything but a closing quote after one character fails; 'ab' is one example.
    if (peek() != '\'' || at_end()) fail(start, "a character literal holds one character");
    ++i_;
    return out;
  }

  void number(RonValue& v) {
    const size_t start = i_;
    v.kind = RonKind::Number;
    std::string literal;
    // The sign is kept in the literal text and recorded in negative, while the magnitude holds
    // only the unsigned part.
    if (peek() == '+' || peek() == '-') literal += peek(), ++i_;
    v.negative = !literal.empty() && literal[0] == '-';
    auto take_word = [&](std::string_view w) {
      if (!starts_with(w) || is_ident_char(peek(w.size()))) return false;
      literal += w;
      i_ += w.size();
      return true;
    };
    // inf and NaN take their optional sign and stop there. If an identifier character follows, as
    // in infinity, the word is not taken and the input fails below as not a number.
    if (take_word("inf") || take_word("NaN")) {
      v.text = std::move(literal);
      return;
    }
    int radix = 10;
    // A 0x, 0b or 0o prefix sets the radix, and such literals never take a fraction or an
    // exponent.
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'b' || peek(1) == 'o')) {
      radix = peek(1) == 'x' ? 16 : peek(1) == 'b' ? 2 : 8;
      literal += s_.substr(i_, 2);
      i_ += 2;
    }
    v.radix = static_cast<uint8_t>(radix);
    bool any_digit = false;
    bool fraction = false;
    bool exponent = false;
    uint64_t mag = 0;
    for (;;) {
      const char c = peek();
      // Underscores are skipped once a digit has been seen, and they are left out of the literal
      // text.
      if (c == '_' && any_digit) {
        ++i_;
        continue;
      }
      // In decimals, a '.' starts the fraction only before any exponent. Digits after it, and in
      // the exponent, go into the text but not into the magnitude.
      if (radix == 10 && c == '.' && !fraction && !exponent) {
        fraction = true;
      } else if (radix == 10 && (c == 'e' || c == 'E') && any_digit && !exponent) {
        exponent = true;
        literal += c, ++i_;
        if (peek() == '+' || peek() == '-') literal += peek(), ++i_;
        // The exponent needs at least one digit right after the e and its optional sign.
        if (digit_value(peek()) >= 10) fail(start, "expected digits in the exponent");
        continue;
      } else if (digit_value(c) < radix && !at_end()) {
        any_digit = true;
        if (!fraction && !exponent) {
          const auto d = static_cast<uint64_t>(digit_value(c));
          // Checks before multiplying: in base 10, a mag above (UINT64_MAX - d) / 10 would wrap.
          // Overflow is flagged instead, and the magnitude is later set to UINT64_MAX.
          if (mag > (UINT64_MAX - d) / static_cast<uint64_t>(radix)) v.overflow = true;
          mag = mag * static_cast<uint64_t>(radix) + d;
        }
      } else {
        break;
      }
      literal += c;
      ++i_;
    }
    if (!any_digit) fail(start, "expected a number");
    // A number may not run straight into an identifier character or a second '.', so 1.2.3, 0x1g
    // and 0b102 all fail.
    if (is_ident_char(peek()) || peek() == '.') fail(start, "malformed number");
    // A literal is an integer only with neither a '.' nor an exponent, so 1. and 1e3 are floats.
    v.integer = !fraction && !exponent;
    v.magnitude = v.overflow ? UINT64_MAX : mag;
    v.text = std::move(literal);
  }
};

}  // namespace

RonResult<RonDocument> parse_ron(std::string_view text, const RonParseOptions& options) {
  // Invalid UTF-8 is rejected up front, which lets the parser copy raw bytes and step over
  // characters by their lead byte.
  if (!is_valid_utf8(text)) return {std::nullopt, RonError{{1, 1}, "the text is not valid UTF-8"}};
  try {
    Parser parser(text, options.max_depth);
    return {parser.document(), {}};
  } catch (RonError& error) {
    return {std::nullopt, std::move(error)};
  }
}

}  // namespace quarn
