// Failures are values: the one small result type of the program, for operations that may fail
// and say why (in the words a caller can show or log).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace zanfo {

template <typename T>
struct Result {
  std::optional<T> value;
  std::string error;
  explicit operator bool() const { return value.has_value(); }
  static Result ok(T v) { return Result{std::move(v), {}}; }
  static Result fail(std::string message) { return Result{std::nullopt, std::move(message)}; }
};

}  // namespace zanfo
