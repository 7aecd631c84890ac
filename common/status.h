// The one way code outside the decompressor says that something could not be done: a
// Status (ok, or why not, in words for the user), or a Result<T> (a value, or why there
// is none). Both must be looked at.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace lrit {

class [[nodiscard]] Status {
 public:
  Status() = default;  // done
  static Status Failed(std::string why) {
    Status s;
    s.failed_ = true;
    s.why_ = std::move(why);
    return s;
  }
  bool ok() const { return !failed_; }
  // Why it failed; empty when ok().
  const std::string& why() const { return why_; }

 private:
  bool failed_ = false;
  std::string why_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts implicitly
  Result(Status failure) : failure_(std::move(failure)) {}  // NOLINT: so does a failure
  bool ok() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const std::string& why() const { return failure_.why(); }

 private:
  std::optional<T> value_;
  Status failure_;
};

}  // namespace lrit
