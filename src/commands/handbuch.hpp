#pragma once
// The shipped manual, exchange-format guide, sample lecture and sample result as the teacher
// interface opens, saves and reads them.
#include "commands/registry.hpp"

namespace zv::commands::handbuch {

// Binds manual_open_pdf, format_guide_open_pdf, ki_example_open_pdf, format_guide_save_pdf,
// ki_example_save_pdf and ki_example_result_text.
void bind(Registry& registry);

}  // namespace zv::commands::handbuch
