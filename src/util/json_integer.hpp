#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace eqo {

// Integers from JSON that someone else wrote. nlohmann reads a number too
// large for 64 bits as a double, and casting a double that a type cannot
// hold is undefined: every number is checked against the target type first.

// `value` as a T when it is a whole number that T holds, written as an
// integer or in floating point ("7", "7.0", "7e2"); nullopt otherwise.
template <std::integral T, typename JsonValue>
std::optional<T> integerIn(const JsonValue& value) {
  if (value.is_number_unsigned()) {
    auto n = value.template get<std::uint64_t>();
    if (!std::in_range<T>(n)) return std::nullopt;
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    auto n = value.template get<std::int64_t>();
    if (!std::in_range<T>(n)) return std::nullopt;
    return static_cast<T>(n);
  }
  if (!value.is_number_float()) return std::nullopt;
  double d = value.template get<double>();
  // max() + 1.0 is a power of two, exact in a double, the first value past T.
  constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double kPastHigh = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  if (!std::isfinite(d) || d != std::trunc(d) || d < kLow || d >= kPastHigh) return std::nullopt;
  return static_cast<T>(d);
}

// `value` as a T, a number beyond T's range taken as T's nearest end and a
// fraction dropped: for counts that are only shown. nullopt for what is not
// a number.
template <std::integral T, typename JsonValue>
std::optional<T> clampedIntegerIn(const JsonValue& value) {
  if (!value.is_number()) return std::nullopt;
  if (auto exact = integerIn<T>(value)) return exact;
  if (value.is_number_unsigned()) return std::numeric_limits<T>::max();
  if (value.is_number_integer()) {
    return value.template get<std::int64_t>() < 0 ? std::numeric_limits<T>::min()
                                                  : std::numeric_limits<T>::max();
  }
  double d = value.template get<double>();
  if (std::isnan(d)) return std::nullopt;
  constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double kPastHigh = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  if (d <= kLow) return std::numeric_limits<T>::min();
  if (d >= kPastHigh) return std::numeric_limits<T>::max();
  return static_cast<T>(d);
}

// Members for decoders that catch nlohmann's exceptions as a whole: absent
// or null is `fallback`; a value that is not a number throws type_error, a
// number that T does not hold throws out_of_range "<key>: number out of range".
template <std::integral T, typename JsonValue>
T integerMemberOr(const JsonValue& object, const char* key, T fallback = T{}) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_number()) return it->template get<T>();  // throws type_error
  if (auto n = integerIn<T>(*it)) return *n;
  throw nlohmann::json::out_of_range::create(406, fmt::format("{}: number out of range", key),
                                             nullptr);
}

// The same, with numbers beyond T's range clamped (clampedIntegerIn).
template <std::integral T, typename JsonValue>
T clampedMemberOr(const JsonValue& object, const char* key, T fallback = T{}) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_number()) return it->template get<T>();  // throws type_error
  return clampedIntegerIn<T>(*it).value_or(fallback);
}

}  // namespace eqo
