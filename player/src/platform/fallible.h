// How platform calls report failure: a value, or the readable reason it could not be made. Calls with
// nothing to return give the reason alone (std::optional<std::string>, empty on success).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quarn::platform {

template <typename T>
struct Fallible {
  std::optional<T> value;
  std::string error;

  explicit operator bool() const { return value.has_value(); }
  static Fallible ok(T made) { return Fallible{std::move(made), {}}; }
  static Fallible fail(std::string why) { return Fallible{std::nullopt, std::move(why)}; }
};

}  // namespace quarn::platform
