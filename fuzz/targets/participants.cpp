// A participant list as the course import takes it: the preview of the pasted or loaded text, the
// entries of the columns the teacher picked, and the import into a course.
#include <SQLiteCpp/Transaction.h>

#include "courses/courses.hpp"
#include "eingabe.hpp"
#include "store/store.hpp"

namespace zv::fuzz {

void one_participants(Bytes bytes) {
  static store::Store db = store::Store::open_in_memory();
  static const std::int64_t kurs = db.with(
      [](SQLite::Database& c) { return courses::course_create(c, "Kurs", "", "", std::nullopt, std::nullopt); });
  answer_or_refuse([&] {
    const std::string_view t = text(bytes);
    (void)courses::csv_preview(t);
    const auto entries =
        courses::csv_extract(t, {.name_col = 0, .name2_col = 1, .ref_col = 2, .email_col = 3, .note_col = 4});
    // Each input starts from the same course: the import runs inside a transaction that is undone.
    db.with([&](SQLite::Database& c) {
      SQLite::Transaction undo(c);
      (void)courses::participants_import_list(c, kurs, entries);
    });
  });
}

}  // namespace zv::fuzz
