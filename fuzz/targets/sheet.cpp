// A table file as the participant import reads it: the workbook's first filled sheet as CSV text
// (the format taken from the content, whatever the name says), then the preview of its columns.
#include "commands/courses.hpp"
#include "courses/courses.hpp"
#include "eingabe.hpp"

namespace zv::fuzz {

void one_sheet(Bytes bytes) {
  const auto path = as_file(bytes, "tabelle.xlsx");
  answer_or_refuse([&] {
    const std::string csv = commands::courses::read_table_file(path).text;
    (void)courses::csv_preview(csv);
  });
  // The same bytes named as a CSV file take the text path (byte-order marks, the usual encodings).
  const auto csv_path = as_file(bytes, "tabelle.csv");
  answer_or_refuse([&] { (void)courses::csv_preview(commands::courses::read_table_file(csv_path).text); });
}

}  // namespace zv::fuzz
