#include "common/number_locale.hpp"

#include <locale.h>

namespace zv::common::number_locale {

void keep_c_numbers() { std::setlocale(LC_NUMERIC, "C"); }

CNumbers::CNumbers() {
  // The thread's current locale with the number category replaced, so texts keep their encoding.
  const locale_t current = ::uselocale(nullptr);
  const locale_t base = current == LC_GLOBAL_LOCALE ? ::duplocale(LC_GLOBAL_LOCALE) : ::duplocale(current);
  if (base) own_ = ::newlocale(LC_NUMERIC_MASK, "C", base);
  if (!own_ && base) ::freelocale(base);
  // Without memory for a locale object "C" itself still serves.
  if (!own_) own_ = ::newlocale(LC_ALL_MASK, "C", nullptr);
  if (own_) previous_ = ::uselocale(own_);
}

CNumbers::~CNumbers() {
  if (!own_) return;
  ::uselocale(previous_);
  ::freelocale(own_);
}

}  // namespace zv::common::number_locale
