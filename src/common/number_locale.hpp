#pragma once
// The C library's number locale. Every number the program writes or reads goes through
// to_chars/from_chars; only libraries that format with printf (the spreadsheet writer) need
// the "C" number locale, and GTK's start sets the process locale from the environment.

#include <clocale>

namespace zv::common::number_locale {

// Puts LC_NUMERIC of the whole process back to "C", keeping the other categories.
// Call on the main thread after anything that sets the process locale (gtk_init).
void keep_c_numbers();

// While it lives, the calling thread formats and reads numbers with a "." whatever the process
// locale is (POSIX uselocale); other threads are untouched. For library calls that use printf.
class CNumbers {
 public:
  CNumbers();
  ~CNumbers();
  CNumbers(const CNumbers&) = delete;
  CNumbers& operator=(const CNumbers&) = delete;

 private:
  locale_t own_ = nullptr;
  locale_t previous_ = nullptr;
};

}  // namespace zv::common::number_locale
