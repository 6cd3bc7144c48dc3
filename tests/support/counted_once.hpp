#pragma once
// A death test of the thread-safe style runs its test again from the start in each child. A sweep
// over the steps of a piece of work counts them once, in the parent, and hands the count down to
// its children through the environment, so that no child walks the whole work once more first.
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zv::testing {

class CountedOnce {
 public:
  // `variable` names the count in the environment, one of its own per sweep.
  explicit CountedOnce(const char* variable) : variable_(variable) {}
  ~CountedOnce() { ::unsetenv(variable_); }
  CountedOnce(const CountedOnce&) = delete;
  CountedOnce& operator=(const CountedOnce&) = delete;

  // The count the parent handed down, in a child; 0 in the parent, which counts itself.
  long inherited() const {
    const char* written = std::getenv(variable_);
    if (!written) return 0;
    const std::string_view text(written);
    long count = 0;
    std::from_chars(text.data(), text.data() + text.size(), count);
    return count;
  }

  // The count every child started after this takes, until this object goes.
  void hand_down(long count) const { ::setenv(variable_, std::to_string(count).c_str(), 1); }

 private:
  const char* variable_;
};

}  // namespace zv::testing
