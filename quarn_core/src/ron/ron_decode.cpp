// Typed access to parsed RON values for record decoders.
#include <charconv>
#include <cmath>

#include "quarn/ron.h"

namespace quarn {

namespace {

// Describes a value's shape for error messages. A Compound without parentheses is a bare
// identifier, and an unnamed parenthesised one without named fields is a tuple.
const char* kind_name(const RonValue& v) {
  switch (v.kind) {
    case RonKind::Bool: return "a boolean";
    case RonKind::Number: return v.integer ? "an integer" : "a float";
    case RonKind::String: return "a string";
    case RonKind::Char: return "a character";
    case RonKind::List: return "a list";
    case RonKind::Map: return "a map";
    case RonKind::Option: return v.items.empty() ? "None" : "Some(...)";
    case RonKind::Compound:
      if (!v.has_parens) return "an identifier";
      if (v.named_fields) return "a struct";
      return v.text.empty() ? "a tuple" : "a named tuple";
  }
  return "a value";
}

}  // namespace

// Every decoding failure leaves through this throw and carries the source position of the value
// being read.
void RonIn::fail(std::string message) const { throw RonError{v_->position, std::move(message)}; }

namespace {
[[noreturn]] void expected(const RonIn& in, const std::string& what) {
  in.fail("expected " + what + ", found " + kind_name(in.value()));
}

template <class F>
F parse_float(const RonIn& in) {
  const RonValue& v = in.value();
  // Only radix-10 Number values are accepted, so hex, octal and binary literals fail here, while
  // an integer literal such as 3 is read as a float.
  if (v.kind != RonKind::Number || v.radix != 10) expected(in, "a decimal number");
  std::string_view text = v.text;
  // from_chars does not accept a leading '+', so it is dropped here; a '-' stays in the text and
  // is parsed.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  F out{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A literal too large for the target type fails here, for example 1e99 read as a float.
  if (ec == std::errc::result_out_of_range) in.fail("number " + v.text + " is out of range");
  if (ec != std::errc() || end != text.data() + text.size()) in.fail("malformed number " + v.text);
  return out;
}
}  // namespace

bool RonIn::as_bool() const {
  if (v_->kind != RonKind::Bool) expected(*this, "a boolean");
  return v_->boolean;
}

float RonIn::as_f32() const { return parse_float<float>(*this); }
double RonIn::as_f64() const { return parse_float<double>(*this); }

uint64_t RonIn::as_unsigned(uint64_t max) const {
  if (v_->kind != RonKind::Number || !v_->integer) expected(*this, "an integer");
  // -0 passes and yields 0. Any other negative value, an overflowed literal or a magnitude above
  // max fails.
  if ((v_->negative && v_->magnitude != 0) || v_->overflow || v_->magnitude > max)
    fail("integer " + v_->text + " is outside 0.." + std::to_string(max));
  return v_->magnitude;
}

int64_t RonIn::as_signed(int64_t min, int64_t max) const {
  if (v_->kind != RonKind::Number || !v_->integer) expected(*this, "an integer");
  const std::string range = std::to_string(min) + ".." + std::to_string(max);
  if (v_->overflow) fail("integer " + v_->text + " is outside " + range);
  int64_t value;
  if (v_->negative) {
    // A negative magnitude may reach 2^63, because 0 - 2^63 in unsigned arithmetic casts to
    // INT64_MIN. For example, -9223372036854775808 is accepted.
    if (v_->magnitude > uint64_t{1} << 63) fail("integer " + v_->text + " is outside " + range);
    value = static_cast<int64_t>(0 - v_->magnitude);
  } else {
    if (v_->magnitude > static_cast<uint64_t>(INT64_MAX)) fail("integer " + v_->text + " is outside " + range);
    value = static_cast<int64_t>(v_->magnitude);
  }
  if (value < min || value > max) fail("integer " + v_->text + " is outside " + range);
  return value;
}

std::string RonIn::as_string() const {
  if (v_->kind != RonKind::String) expected(*this, "a string");
  return v_->text;
}

std::optional<RonIn> RonIn::as_option() const {
  if (v_->kind == RonKind::Option) {
    if (v_->items.empty()) return std::nullopt;
    return RonIn(v_->items[0], *ext_);
  }
  // With implicit_some enabled, a value that is neither Some nor None is treated as Some holding
  // itself.
  if (ext_->implicit_some) return *this;
  expected(*this, "Some(...) or None");
}

std::vector<RonIn> RonIn::as_list() const {
  if (v_->kind != RonKind::List) expected(*this, "a list");
  std::vector<RonIn> out;
  out.reserve(v_->items.size());
  for (const RonValue& item : v_->items) out.emplace_back(item, *ext_);
  return out;
}

std::vector<RonIn> RonIn::as_tuple(size_t count) const {
  // Only an unnamed, parenthesised, positional compound passes, so a named tuple, a struct or a
  // bare identifier is rejected.
  if (v_->kind != RonKind::Compound || !v_->text.empty() || !v_->has_parens || v_->named_fields)
    expected(*this, "a tuple of " + std::to_string(count));
  // The element count must match exactly, and extra or missing elements both fail.
  if (v_->items.size() != count)
    fail("expected a tuple of " + std::to_string(count) + ", found " + std::to_string(v_->items.size()) +
         " elements");
  std::vector<RonIn> out;
  out.reserve(count);
  for (const RonValue& item : v_->items) out.emplace_back(item, *ext_);
  return out;
}

void RonIn::for_each_field(std::string_view struct_name,
                           const std::function<void(std::string_view, const RonIn&)>& visit) const {
  // An empty () is accepted as a struct with no fields, but a parenthesised value holding
  // positional items is rejected.
  if (v_->kind != RonKind::Compound || !v_->has_parens || (!v_->items.empty() && !v_->named_fields))
    expected(*this, "a struct " + std::string(struct_name));
  // The struct name may be omitted, but if it is written it must match.
  if (!v_->text.empty() && v_->text != struct_name)
    fail("expected struct " + std::string(struct_name) + ", found " + v_->text);
  // Fields are visited in the order written. The reader has already rejected duplicate names, and
  // the visitor decides what to do with unknown ones.
  for (const RonField& field : v_->fields) {
    visit(field.name, RonIn(field.value, *ext_));
  }
}

RonIn::Variant RonIn::as_variant() const {
  // A variant needs a name and no named fields. A bare identifier is a unit variant with
  // has_parens false, and Name(...) carries its items.
  if (v_->kind != RonKind::Compound || v_->text.empty() || v_->named_fields) expected(*this, "an enum variant");
  Variant out;
  out.name = v_->text;
  out.has_parens = v_->has_parens;
  for (const RonValue& item : v_->items) out.items.emplace_back(item, *ext_);
  return out;
}

}  // namespace quarn
