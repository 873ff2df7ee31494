#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// An error is a chain of messages, outermost first. Context is added on the
// way out ("Cannot reach Corvane"), the facts stay in the innermost message.
class [[nodiscard]] Error {
 public:
  static Error message(std::string text);
  // The operating system's description of `code` followed by " (os error N)".
  static Error from_errno(int code);
  static Error from_errno() { return from_errno(errno); }

  // Wraps this error in an outer message.
  Error context(std::string outer) &&;

  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& outermost() const { return chain_.front(); }
  // The messages joined by ": ", the form commands answer with.
  std::string to_string() const;

  bool operator==(const Error&) const = default;

 private:
  explicit Error(std::string text) { chain_.push_back(std::move(text)); }
  std::vector<std::string> chain_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error::message(std::move(text)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail_errno(int code = errno) {
  return std::unexpected(Error::from_errno(code));
}

// Adds an outer message to a failed result; a success passes unchanged.
// (libstdc++ 12 has no transform_error.)
template <typename T>
std::expected<T, Error> with_context(std::expected<T, Error> result, std::string outer) {
  if (!result) return std::unexpected(std::move(result.error()).context(std::move(outer)));
  return result;
}

}  // namespace corvane

// Early return of a failed Result from a function that returns a Result;
// evaluates to the value otherwise.
#define CORVANE_TRY(expression)                                         \
  ({                                                                    \
    auto&& corvane_try_result_ = (expression);                          \
    if (!corvane_try_result_)                                           \
      return std::unexpected(std::move(corvane_try_result_).error());   \
    std::move(corvane_try_result_).value();                             \
  })

// The same for a Status, whose value is nothing.
#define CORVANE_TRY_STATUS(expression)                                  \
  do {                                                                  \
    auto&& corvane_try_result_ = (expression);                          \
    if (!corvane_try_result_)                                           \
      return std::unexpected(std::move(corvane_try_result_).error());   \
  } while (false)
