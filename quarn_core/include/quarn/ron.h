// A small, strict reader and writer of RON text (parenthesised object notation) for the configuration
// records: project.ron, publish.ron and the player memory file.
//
// The reader builds a value tree first and records decode it with RonIn; nothing is accepted loosely:
// no extension is on unless the text enables it with #![enable(...)], a field given twice or anything but
// white space and comments after the value rejects the text, and nesting is limited (128 by default).
// Every error carries the line and column where it was found.
#ifndef QUARN_RON_H
#define QUARN_RON_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn {

struct RonPosition {
  uint32_t line = 1;
  uint32_t column = 1;  // in bytes, from 1
};

struct RonError {
  RonPosition position;
  std::string message;
  // "line:column: message"
  std::string text() const;
};

// The RON extensions a text can switch on with #![enable(...)].
struct RonExtensions {
  bool implicit_some = false;
  bool unwrap_newtypes = false;
  bool unwrap_variant_newtypes = false;
};

enum class RonKind : uint8_t { Bool, Number, String, Char, List, Map, Option, Compound };

struct RonField;
struct RonMapEntry;

// One parsed value. Compound covers everything written with a name and/or parentheses: a named or
// anonymous struct `Name(a: 1)`, a tuple `(1, 2)`, a tuple struct or enum variant `Fixed(3)`, a unit
// variant `Stretch` and the unit `()`; which of them it is only the decoder knows.
struct RonValue {
  RonKind kind = RonKind::Compound;
  RonPosition position;
  bool boolean = false;
  // Number: `integer` when written without fraction, exponent, inf or NaN; then `negative`, `magnitude`
  // and `overflow` (magnitude above 2^64-1) hold its value. `radix` is 2, 8, 10 or 16.
  bool integer = false;
  bool negative = false;
  bool overflow = false;
  uint8_t radix = 10;
  uint64_t magnitude = 0;
  // Number: the literal as written, underscores removed. String and Char: the decoded UTF-8 text.
  // Compound: its name (empty when anonymous).
  std::string text;
  bool has_parens = false;    // Compound: a body in parentheses follows (possibly empty)
  bool named_fields = false;  // Compound: the body holds `name: value` fields
  std::vector<RonField> fields;
  std::vector<RonValue> items;  // List, tuple body, Option (empty for None, one value for Some)
  std::vector<RonMapEntry> entries;
};

struct RonField {
  std::string name;
  RonPosition position;
  RonValue value;
};

struct RonMapEntry {
  RonValue key;
  RonValue value;
};

struct RonDocument {
  RonExtensions extensions;
  RonValue root;
};

struct RonParseOptions {
  size_t max_depth = 128;
};

template <class T>
struct RonResult {
  std::optional<T> value;
  RonError error;  // meaningful only without a value
  explicit operator bool() const { return value.has_value(); }
};

// Parses one RON document: optional #![enable(...)] attributes, one value, then only white space and
// comments. The text must be valid UTF-8.
RonResult<RonDocument> parse_ron(std::string_view text, const RonParseOptions& options = {});

// Typed view of one value, used by record decoders. Every accessor throws RonError (with the value's
// position) when the value does not have the asked-for shape; ron_decode catches it, so nothing throws
// past a decoder.
class RonIn {
 public:
  RonIn(const RonValue& value, const RonExtensions& extensions) : v_(&value), ext_(&extensions) {}

  const RonValue& value() const { return *v_; }
  [[noreturn]] void fail(std::string message) const;

  bool as_bool() const;
  float as_f32() const;
  double as_f64() const;
  uint64_t as_unsigned(uint64_t max) const;
  int64_t as_signed(int64_t min, int64_t max) const;
  uint8_t as_u8() const { return static_cast<uint8_t>(as_unsigned(UINT8_MAX)); }
  uint32_t as_u32() const { return static_cast<uint32_t>(as_unsigned(UINT32_MAX)); }
  int32_t as_i32() const { return static_cast<int32_t>(as_signed(INT32_MIN, INT32_MAX)); }
  std::string as_string() const;

  // None gives nothing; Some(x) gives x; with implicit_some a bare value gives itself.
  std::optional<RonIn> as_option() const;
  std::vector<RonIn> as_list() const;
  // An anonymous tuple of exactly `count` elements.
  std::vector<RonIn> as_tuple(size_t count) const;
  // A struct written `(field: value, ...)` or `Name(field: value, ...)`, where a name must be
  // `struct_name`. Calls `visit` for each field in text order; fields are never repeated.
  void for_each_field(std::string_view struct_name,
                      const std::function<void(std::string_view name, const RonIn& value)>& visit) const;

  struct Variant {
    std::string_view name;
    bool has_parens = false;
    std::vector<RonIn> items;  // tuple payload
  };
  // An enum variant: `Name` or `Name(payload...)`.
  Variant as_variant() const;

 private:
  const RonValue* v_;
  const RonExtensions* ext_;
};

// Parses `text` and decodes its root with `decode`; a parse error or an error thrown by the decoder
// comes back as the result's error.
template <class T>
RonResult<T> ron_decode(std::string_view text, const std::function<T(const RonIn&)>& decode,
                        const RonParseOptions& options = {}) {
  RonResult<RonDocument> doc = parse_ron(text, options);
  if (!doc) return {std::nullopt, std::move(doc.error)};
  try {
    return {decode(RonIn(doc.value->root, doc.value->extensions)), {}};
  } catch (RonError& error) {
    return {std::nullopt, std::move(error)};
  }
}

// Writer. A double-quoted RON string literal of UTF-8 text, with escapes for quotes, backslashes and
// control characters.
std::string ron_string_literal(std::string_view text);
// A value as compact RON text that parse_ron reads back to the same value.
std::string write_ron(const RonValue& value);

}  // namespace quarn

#endif
