/*
 * Ties each failure class to one sentinel object through a single table, read in both directions.
 * Making an error or its suffix goes from class to sentinel; searching an error chain goes from
 * sentinel back to class. A new class needs a sentinel and a table row before either direction
 * knows it.
 */
#include "base/failure_class.hpp"

#include <array>
#include <utility>

namespace eqo {
namespace {

// One sentinel per class marks a command error, so that the class survives
// wrapping the way every sentinel does. Their texts are the suffixes.
inline constexpr Sentinel kClassUser{"user error"};
inline constexpr Sentinel kClassAuth{"auth error"};
inline constexpr Sentinel kClassNetwork{"network error"};
inline constexpr Sentinel kClassThrottled{"throttled"};
inline constexpr Sentinel kClassServer{"server error"};

struct ClassMark {
  FailureClass failureClass;
  const Sentinel* sentinel;
};

constexpr std::array<ClassMark, 5> kMarks{{
    {FailureClass::User, &kClassUser},
    {FailureClass::Auth, &kClassAuth},
    {FailureClass::Network, &kClassNetwork},
    {FailureClass::Throttled, &kClassThrottled},
    {FailureClass::Server, &kClassServer},
}};

const Sentinel& markOf(FailureClass failureClass) {
  for (const auto& mark : kMarks) {
    if (mark.failureClass == failureClass) return *mark.sentinel;
  }
  // Reached only by a class without a row in kMarks, which is then treated as a user error.
  return kClassUser;
}

}  // namespace

std::string_view classSuffix(FailureClass failureClass) {
  return markOf(failureClass).text;
}

Error classifiedError(FailureClass failureClass, std::string message) {
  return Error(std::move(message)).mark(markOf(failureClass));
}

std::optional<FailureClass> failureClassOf(const Error& error) {
  for (const auto& mark : kMarks) {
    // Addresses are compared, not texts, so another sentinel reading "throttled" is not taken for
    // a class.
    if (error.sentinel() == mark.sentinel) return mark.failureClass;
  }
  return std::nullopt;
}

const Error* commandErrorOf(const Error& error) {
  // The walk starts at the error itself, so the outermost command error wins over those it wraps.
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (failureClassOf(*e)) return e;
  }
  return nullptr;
}

}  // namespace eqo
