/*
 * Manages courses and their participants in SQLite: creating, changing, copying, ordering and
 * deleting them, giving participants short codes, importing lists and removing personal data when
 * a retention deadline has passed. An import runs from csv_preview() to csv_extract(), whose
 * entries participants_import_list() checks against the course and inserts. Listing participants
 * goes through ensure_short_codes(), which draws missing codes from a CodePool. Texts are trimmed
 * before they are stored, and invalid input or an unknown id is mostly reported as an AppError.
 * The to_json functions build ordered objects, so the keys appear in the order of assignment.
 */
#include "courses/courses.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <random>
#include <unordered_set>

#include "common/csv.hpp"
#include "common/encoding.hpp"
#include "common/i18n.hpp"
#include "courses/group_sets.hpp"
#include "store/namen.hpp"
#include "store/papierkorb.hpp"
#include "store/sql.hpp"
#include "common/text.hpp"

namespace zv::courses {

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// trim() gives a view; the copy makes the result independent of the argument.
std::string trimmed(std::string_view s) { return std::string(common::text::trim(s)); }

// An optional text as stored: trimmed, and nothing when empty.
std::optional<std::string> optional_text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto t = trimmed(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

// A missing value becomes JSON null, so the key is still present for the reader.
OJson nullable(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }

// SQLite 3.40's date() passes impossible days such as 2023-02-29 through unchanged, so the
// calendar is checked here as well.
bool is_calendar_date(std::string_view s) {
  // Fixes the shape to ten characters with dashes at 4 and 7, so the three numbers below sit at
  // known places.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  // from_chars alone would accept a minus sign for an int, as in "-123" for the year, so each
  // character is also checked to be a digit.
  auto number = [&](std::size_t at, std::size_t len, int& out) {
    auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + len, out);
    return ec == std::errc{} && end == s.data() + at + len &&
           std::all_of(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + len),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  int y = 0, m = 0, d = 0;
  if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) return false;
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 1900 is not, being divisible by 100 but not by 400.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // For 2023-02-29 the limit is 28 + 0, so the day is refused; for 2024-02-29 it is 28 + 1 and
  // passes.
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::string_view name_required_text() { return tr("Der Name darf nicht leer sein", "The name must not be empty"); }

AppError name_taken(std::string_view name) {
  return AppError::invalid(
      fmt::format("{}: {}", name, tr("steht schon auf der Teilnehmerliste", "is already on the participant list")));
}

// read_courses() picks the columns by number, so their order here must match the numbers 0 to 10
// there. The participant count includes inactive ones. The text ends with a blank because a
// condition or an order is appended to it.
const std::string course_columns =
    "SELECT co.id, co.name, co.semester, co.description, co.created_at, co.updated_at, co.purge_after, "
    "co.is_sample, (SELECT count(*) FROM participants p WHERE p.course_id = co.id), co.archived, co.i18n_json "
    "FROM courses co ";

// The second argument becomes part of the SQL text itself and is not bound, so pass only fixed
// text, as both callers do.
std::vector<Course> read_courses(SQLite::Database& db, const std::string& condition_and_order) {
  std::vector<Course> out;
  store::sql::for_each_row(db, course_columns + condition_and_order, [&](const SQLite::Statement& row) {
    Course c;
    c.id = store::sql::get<std::int64_t>(row.getColumn(0));
    c.name = store::sql::get<std::string>(row.getColumn(1));
    c.semester = store::sql::get<std::string>(row.getColumn(2));
    c.description = store::sql::get<std::string>(row.getColumn(3));
    c.created_at = store::sql::get<std::string>(row.getColumn(4));
    c.updated_at = store::sql::get<std::optional<std::string>>(row.getColumn(5));
    c.purge_after = store::sql::get<std::optional<std::string>>(row.getColumn(6));
    c.is_sample = store::sql::get<bool>(row.getColumn(7));
    c.participant_count = store::sql::get<std::int64_t>(row.getColumn(8));
    c.archived = store::sql::get<bool>(row.getColumn(9));
    c.i18n_json = store::sql::get<std::string>(row.getColumn(10));
    out.push_back(std::move(c));
  });
  return out;
}

// Returns the trimmed name, which callers must store in place of their argument.
std::string course_name_checked(std::string_view name) {
  auto t = trimmed(name);
  if (t.empty())
    throw AppError::invalid(std::string(tr("Der Kursname darf nicht leer sein", "The course name must not be empty")));
  return t;
}

// Language variants of a copy: every variant name gets the copy suffix of its language, or the
// new name where it repeated the source's name.
std::string copied_variants(const std::string& stored, const std::string& source_name,
                            const std::optional<std::string>& new_name) {
  // Parsing without exceptions: unreadable stored text gives a discarded value and is replaced by
  // an empty object, so a copy does not fail over it.
  Json variants = Json::parse(stored, nullptr, false);
  if (variants.is_discarded()) variants = Json::object();
  if (variants.is_object()) {
    for (auto& [lang, entry] : variants.items()) {
      // Entries of another shape, or without a text as name, are carried over untouched.
      if (!entry.is_object()) continue;
      const auto name = entry.find("name");
      if (name == entry.end() || !name->is_string()) continue;
      // Copying "Algebra" as "Algebra 2" turns the variant "Algebra" into "Algebra 2", while an
      // English variant "Algebra I" becomes "Algebra I (Copy)". Without a new name each variant
      // name gets its suffix.
      if (new_name && name->get<std::string>() == source_name) {
        *name = *new_name;
      } else {
        *name = name->get<std::string>() + (lang == "de" ? " (Kopie)" : " (Copy)");
      }
    }
  }
  // The replace handler writes U+FFFD for ill-formed UTF-8, which a new name could carry; the
  // default handler would throw.
  return variants.dump(-1, ' ', false, Json::error_handler_t::replace);
}

constexpr std::string_view code_letters = "ABCDEFGHJKLMNPQRSTUVWXYZ";

// Index 3007 gives letter 3, "D", and number 7, so "D007". The index must be below 1000 times the
// number of letters.
std::string code_of(std::size_t index) { return fmt::format("{}{:03}", code_letters[index / 1000], index % 1000); }

// One generator for each thread, seeded at its first use there, so drawing needs no lock.
std::mt19937_64& generator() {
  thread_local std::mt19937_64 gen{[] {
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device()};
    return std::mt19937_64(seq);
  }()};
  return gen;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Courses

void to_json(OJson& j, const Course& c) {
  j = OJson::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["semester"] = c.semester;
  j["description"] = c.description;
  j["created_at"] = c.created_at;
  j["updated_at"] = nullable(c.updated_at);
  j["purge_after"] = nullable(c.purge_after);
  j["is_sample"] = c.is_sample;
  j["participant_count"] = c.participant_count;
  j["archived"] = c.archived;
  j["i18n_json"] = c.i18n_json;
}

// Equal positions are settled by the newest first. course_move() reads the same order before it
// renumbers, so both must change together.
std::vector<Course> course_list(SQLite::Database& db) {
  return read_courses(db, "ORDER BY co.sort_order, co.created_at DESC");
}

// date() gives NULL for text it cannot read, and IS turns that into 0 where = would give NULL. It
// also refuses forms that it would rewrite, since the result must equal the input.
bool loeschfrist_gueltig(SQLite::Database& db, std::string_view text) {
  const bool sqlite_agrees = store::sql::one<bool>(db, "SELECT date(?1) IS ?1", text);
  return sqlite_agrees && is_calendar_date(text);
}

// Absent and blank both mean no deadline. Anything else must be a real date, because the deadline
// is later compared as text with date('now').
std::optional<std::string> clean_purge_after(SQLite::Database& db, const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto date = trimmed(*value);
  if (date.empty()) return std::nullopt;
  if (!loeschfrist_gueltig(db, date)) {
    throw AppError::invalid(
        fmt::format("{}: {}", date,
                    tr("keine gültige Löschfrist — bitte ein Datum im Format JJJJ-MM-TT angeben",
                       "not a valid retention deadline — please enter a date in the format YYYY-MM-DD")));
  }
  return date;
}

// Returns the id of the new row. Name and deadline are checked before anything is written.
std::int64_t course_create(SQLite::Database& db, std::string_view name, std::string_view semester,
                           std::string_view description, const std::optional<std::string>& purge_after,
                           const std::optional<std::string>& i18n_json) {
  const auto course_name = course_name_checked(name);
  const auto purge = clean_purge_after(db, purge_after);
  // One less than the smallest position puts the new course at the top without renumbering: the
  // first course gets -1, the next -2. After course_move() has numbered from 0, the next new one
  // gets -1 again.
  store::sql::execute(
      db,
      "INSERT INTO courses (name, semester, description, created_at, updated_at, purge_after, sort_order, "
      "i18n_json) VALUES (?1, ?2, ?3, datetime('now'), datetime('now'), ?4, "
      "(SELECT coalesce(min(sort_order), 0) - 1 FROM courses), ?5)",
      course_name, trimmed(semester), trimmed(description), purge, i18n_json.value_or("{}"));
  return db.getLastInsertRowid();
}

// The two optional values differ: without purge_after the stored deadline is cleared, without
// i18n_json the stored variants are kept by coalesce.
void course_update(SQLite::Database& db, std::int64_t id, std::string_view name, std::string_view semester,
                   std::string_view description, const std::optional<std::string>& purge_after,
                   const std::optional<std::string>& i18n_json) {
  const auto course_name = course_name_checked(name);
  const auto purge = clean_purge_after(db, purge_after);
  const int changed =
      store::sql::execute(db,
                          "UPDATE courses SET name = ?2, semester = ?3, description = ?4, purge_after = ?5, "
                          "i18n_json = coalesce(?6, i18n_json), updated_at = datetime('now') WHERE id = ?1",
                          id, course_name, trimmed(semester), trimmed(description), purge, i18n_json);
  // No row changed means that there is no course with this id.
  if (changed == 0) throw AppError::not_found();
}

// Takes the course out of the current order, puts it back at the wanted place and numbers the
// whole list from 0. With A, B, C, moving C to 0 gives C, A, B with the positions 0, 1, 2.
void course_move(SQLite::Database& db, std::int64_t id, std::int64_t position) {
  std::vector<std::int64_t> ids;
  store::sql::for_each_row(
      db, "SELECT id FROM courses WHERE id != ?1 ORDER BY sort_order, created_at DESC",
      [&](const SQLite::Statement& row) { ids.push_back(store::sql::get<std::int64_t>(row.getColumn(0))); }, id);
  // A negative position means the top, one beyond the end means last. The size excludes the moved
  // course, so inserting at the size itself is valid.
  const auto at = std::clamp<std::int64_t>(position, 0, static_cast<std::int64_t>(ids.size()));
  ids.insert(ids.begin() + at, id);
  // All positions or none: a half-rewritten order would scramble the list.
  store::sql::in_savepoint(db, "zv_reihenfolge", [&] {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      store::sql::execute(db, "UPDATE courses SET sort_order = ?2 WHERE id = ?1", ids[i], static_cast<std::int64_t>(i));
    }
  });
}

// Copies the course with its participants and returns the new id. Sessions are not copied, the
// copy has no deadline, and its participants come without short codes, which ensure_short_codes()
// gives them later.
std::int64_t course_duplicate(SQLite::Database& db, std::int64_t id, const std::optional<std::string>& new_name) {
  // A blank new name counts as none, so the copy then takes the old name with the suffix.
  const auto given = optional_text(new_name);
  const int inserted = store::sql::execute(
      db,
      "INSERT INTO courses (name, semester, description, created_at, updated_at, purge_after, sort_order) "
      "SELECT coalesce(?2, name || ?3), semester, description, datetime('now'), datetime('now'), NULL, "
      "(SELECT coalesce(min(sort_order), 0) - 1 FROM courses) FROM courses WHERE id = ?1",
      id, given, tr(" (Kopie)", " (Copy)"));
  if (inserted == 0) throw AppError::not_found();
  // Read at once, because the participants inserted below change the last row id.
  const std::int64_t copy = db.getLastInsertRowid();

  // The variants are rebuilt in C++, since each variant name depends on its language and on the
  // source's name.
  auto source = store::sql::prepare(db, "SELECT i18n_json, name FROM courses WHERE id = ?1", id);
  if (!source.executeStep()) throw store::sql::NoRow();
  const auto variants = copied_variants(store::sql::get<std::string>(source.getColumn(0)),
                                        store::sql::get<std::string>(source.getColumn(1)), given);
  // Ends the read of the courses table before the same table is updated.
  source.reset();
  store::sql::execute(db, "UPDATE courses SET i18n_json = ?2 WHERE id = ?1", copy, variants);

  store::sql::execute(db,
                      "INSERT INTO participants (course_id, display_name, import_ref, email, note, active, source, "
                      "created_at, updated_at) SELECT ?2, display_name, import_ref, email, note, active, source, "
                      "datetime('now'), datetime('now') FROM participants WHERE course_id = ?1 ORDER BY id",
                      id, copy);
  return copy;
}

// Sessions, their participant rows and playlists outlive the course; only their links are cleared.
void course_delete(SQLite::Database& db, std::int64_t id) {
  store::sql::in_savepoint(db, "zv_kurs_loeschen", [&] {
    store::sql::execute(db, "UPDATE sessions SET course_id = NULL WHERE course_id = ?1", id);
    // Must run while the participants are still there, because the inner SELECT finds the links
    // through them.
    store::sql::execute(db,
                        "UPDATE session_participants SET participant_id = NULL "
                        "WHERE participant_id IN (SELECT id FROM participants WHERE course_id = ?1)",
                        id);
    store::sql::execute(db, "UPDATE playlists SET course_id = NULL WHERE course_id = ?1", id);
    // An unknown id shows only here: the updates above may rightly match nothing, the DELETE may
    // not.
    if (store::sql::execute(db, "DELETE FROM courses WHERE id = ?1", id) == 0) throw AppError::not_found();
  });
}

// Also counts as a change to the course, so updated_at moves on.
void course_set_archived(SQLite::Database& db, std::int64_t id, bool archived) {
  if (store::sql::execute(db, "UPDATE courses SET archived = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                          archived ? 1 : 0) == 0) {
    throw AppError::not_found();
  }
}

std::string course_trash_title(SQLite::Database& db, std::int64_t id) {
  return store::papierkorb::titel(db, "SELECT name FROM courses WHERE id = ?1", id);
}

// For functions whose own statements would simply match no row, or would insert for a course that
// does not exist.
void course_must_exist(SQLite::Database& db, std::int64_t id) {
  if (!store::sql::maybe_one<std::int64_t>(db, "SELECT id FROM courses WHERE id = ?1", id)) throw AppError::not_found();
}

// ---------------------------------------------------------------------------------------------
// Participants and short codes

void to_json(OJson& j, const Participant& p) {
  j = OJson::object();
  j["id"] = p.id;
  j["display_name"] = p.display_name;
  j["import_ref"] = nullable(p.import_ref);
  j["email"] = nullable(p.email);
  j["note"] = nullable(p.note);
  j["active"] = p.active;
  j["created_at"] = nullable(p.created_at);
  j["updated_at"] = nullable(p.updated_at);
  j["source"] = nullable(p.source);
  j["short_code"] = nullable(p.short_code);
}

namespace {

// The number in the text must agree with code_letters and the thousand numbers for each letter.
AppError all_codes_taken() {
  return AppError::invalid(
      std::string(tr("Alle 24.000 Kurzkennungen sind vergeben", "All 24,000 short codes are taken")));
}

// Draws codes one after another, each uniformly from those still free. While most codes are free
// a draw repeats until it hits a free one, which ends quickly; beyond half the free codes are
// listed once and each draw takes one out, so that giving thousands of codes stays linear.
class CodePool {
 public:
  // Draws into the caller's set; the codes handed out in the listed mode leave `free_` only.
  explicit CodePool(std::unordered_set<std::string>& in_use) : in_use_(in_use) {}

  std::string draw() {
    auto& gen = generator();
    // With fewer than half the codes taken, a try hits a free one more often than not, so about
    // two tries or fewer are needed on average. Repeating instead of moving to a neighbour keeps
    // the choice uniform.
    if (!listed_ && in_use_.size() < kennungen_gesamt / 2) {
      std::uniform_int_distribution<std::size_t> letter(0, code_letters.size() - 1);
      std::uniform_int_distribution<std::size_t> number(0, 999);
      while (true) {
        auto code = code_of(letter(gen) * 1000 + number(gen));
        // insert() both tests and reserves the code: second is false if it was taken already.
        if (in_use_.insert(code).second) return code;
      }
    }
    // Once listed, the pool stays in this mode and no longer consults in_use_, so codes added to
    // the set from outside would go unnoticed.
    if (!listed_) list_free();
    if (free_.empty()) throw all_codes_taken();
    std::uniform_int_distribution<std::size_t> pick(0, free_.size() - 1);
    const std::size_t at = pick(gen);
    // Swapping the drawn entry to the end lets it be removed without moving the others; the order
    // of free_ has no meaning.
    std::swap(free_[at], free_.back());
    auto code = code_of(free_.back());
    free_.pop_back();
    return code;
  }

 private:
  // Codes drawn earlier by repeating are in in_use_ already and so are left out here.
  void list_free() {
    for (std::size_t i = 0; i < kennungen_gesamt; ++i)
      if (!in_use_.contains(code_of(i))) free_.push_back(i);
    listed_ = true;
  }

  // The caller's set, which must outlive the pool.
  std::unordered_set<std::string>& in_use_;
  // Indexes for code_of(), not finished codes.
  std::vector<std::size_t> free_;
  bool listed_ = false;
};

}  // namespace

// Works on a copy, so the caller's set does not learn of the new code; a second call with the same
// set could return it again.
std::string neue_kennung(const std::unordered_set<std::string>& in_use) {
  auto taken = in_use;
  return CodePool(taken).draw();
}

// For drawing a few codes in a row. Each call makes a new pool, which beyond half lists the free
// codes again; for many codes keep one CodePool, as ensure_short_codes() does.
std::string neue_kennung_in(std::unordered_set<std::string>& in_use) {
  auto code = CodePool(in_use).draw();
  // Needed for the listed mode, which does not touch the set; after the repeating mode it changes
  // nothing.
  in_use.insert(code);
  return code;
}

// Brings a typed code to the stored form: " d 0 07" becomes "D007". White space inside goes as
// well, not only at the ends.
std::string kennung_norm(std::string_view input) {
  std::string compact;
  for (std::size_t i = 0; i < input.size();) {
    const char32_t cp = common::text::next_code_point(input, i);
    if (!common::text::is_white_space(cp)) common::text::append_utf8(compact, cp);
  }
  return common::text::to_upper(compact);
}

// Gives a code to each participant of the course without one, inactive ones included, and returns
// the active ones sorted by name. Existing codes are never changed, and new ones are unique within
// the course, not across courses.
std::vector<CodedParticipant> ensure_short_codes(SQLite::Database& db, std::int64_t course_id) {
  std::unordered_set<std::string> in_use;
  store::sql::for_each_row(
      db, "SELECT short_code FROM participants WHERE course_id = ?1 AND short_code IS NOT NULL",
      [&](const SQLite::Statement& row) { in_use.insert(store::sql::get<std::string>(row.getColumn(0))); }, course_id);
  // The ids are collected first, so the SELECT is finished before the same table is updated.
  std::vector<std::int64_t> without;
  store::sql::for_each_row(
      db, "SELECT id FROM participants WHERE course_id = ?1 AND short_code IS NULL",
      [&](const SQLite::Statement& row) { without.push_back(store::sql::get<std::int64_t>(row.getColumn(0))); },
      course_id);
  // With no code missing, nothing is written and no savepoint is opened.
  if (!without.empty()) {
    // One commit for a whole freshly imported list.
    store::sql::in_savepoint(db, "short_codes", [&] {
      // One pool for the whole list, so the free codes are listed at most once.
      CodePool pool(in_use);
      SQLite::Statement give(db, "UPDATE participants SET short_code = ?2 WHERE id = ?1");
      for (const auto id : without) {
        store::sql::bind_all(give, id, pool.draw());
        give.exec();
        // A statement must be reset after it has run before new values can be bound to it.
        give.reset();
      }
    });
  }
  std::vector<CodedParticipant> out;
  store::sql::for_each_row(
      db, "SELECT id, display_name, short_code FROM participants WHERE course_id = ?1 AND active = 1",
      [&](const SQLite::Statement& row) {
        out.push_back({store::sql::get<std::int64_t>(row.getColumn(0)), store::sql::get<std::string>(row.getColumn(1)),
                       store::sql::get<std::string>(row.getColumn(2))});
      },
      course_id);
  // Sorted here and not in SQL, so that the order follows the rules of sortiere();
  // participant_list() uses the same.
  store::namen::sortiere(out, [](const CodedParticipant& p) -> std::string_view { return p.display_name; });
  return out;
}

// Not a pure read: missing short codes are given and stored first, so the database must be
// writable if there are any. Inactive participants are in the list too.
std::vector<Participant> participant_list(SQLite::Database& db, std::int64_t course_id) {
  ensure_short_codes(db, course_id);
  std::vector<Participant> out;
  store::sql::for_each_row(
      db,
      "SELECT id, display_name, import_ref, email, note, active, created_at, updated_at, source, short_code "
      "FROM participants WHERE course_id = ?1",
      [&](const SQLite::Statement& row) {
        Participant p;
        p.id = store::sql::get<std::int64_t>(row.getColumn(0));
        p.display_name = store::sql::get<std::string>(row.getColumn(1));
        p.import_ref = store::sql::get<std::optional<std::string>>(row.getColumn(2));
        p.email = store::sql::get<std::optional<std::string>>(row.getColumn(3));
        p.note = store::sql::get<std::optional<std::string>>(row.getColumn(4));
        p.active = store::sql::get<bool>(row.getColumn(5));
        p.created_at = store::sql::get<std::optional<std::string>>(row.getColumn(6));
        p.updated_at = store::sql::get<std::optional<std::string>>(row.getColumn(7));
        p.source = store::sql::get<std::optional<std::string>>(row.getColumn(8));
        p.short_code = store::sql::get<std::optional<std::string>>(row.getColumn(9));
        out.push_back(std::move(p));
      },
      course_id);
  store::namen::sortiere(out, [](const Participant& p) -> std::string_view { return p.display_name; });
  return out;
}

std::int64_t participant_add(SQLite::Database& db, std::int64_t course_id, std::string_view name,
                             const std::optional<std::string>& import_ref, const std::optional<std::string>& email,
                             const std::optional<std::string>& note) {
  // Checked first, so that an insert without effect below can only mean that the name is taken.
  course_must_exist(db, course_id);
  const auto display = trimmed(name);
  if (display.empty()) throw AppError::invalid(std::string(name_required_text()));
  // Test and insert are one statement, so nothing can slip in between. The names are compared as
  // stored, not through dubletten_schluessel() as in an import.
  const int inserted = store::sql::execute(
      db,
      "INSERT INTO participants (course_id, display_name, import_ref, email, note, active, created_at, updated_at) "
      "SELECT ?1, ?2, ?3, ?4, ?5, 1, datetime('now'), datetime('now') "
      "WHERE NOT EXISTS (SELECT 1 FROM participants WHERE course_id = ?1 AND display_name = ?2)",
      course_id, display, optional_text(import_ref), optional_text(email), optional_text(note));
  if (inserted == 0) throw name_taken(display);
  return db.getLastInsertRowid();
}

// Replaces all the editable fields: an absent or blank reference, address or note is stored as
// NULL and does not keep the old value.
void participant_update(SQLite::Database& db, std::int64_t id, std::string_view name,
                        const std::optional<std::string>& import_ref, const std::optional<std::string>& email,
                        const std::optional<std::string>& note) {
  const auto display = trimmed(name);
  if (display.empty()) throw AppError::invalid(std::string(name_required_text()));
  // The participant's own row is excluded, so saving without a new name works. For an unknown id
  // the inner SELECT gives NULL, nothing matches, and the UPDATE below reports it.
  if (store::sql::maybe_one<std::int64_t>(db,
                                          "SELECT id FROM participants WHERE display_name = ?2 AND id != ?1 "
                                          "AND course_id = (SELECT course_id FROM participants WHERE id = ?1)",
                                          id, display)) {
    throw name_taken(display);
  }
  const int changed =
      store::sql::execute(db,
                          "UPDATE participants SET display_name = ?2, import_ref = ?3, email = ?4, note = ?5, "
                          "updated_at = datetime('now') WHERE id = ?1",
                          id, display, optional_text(import_ref), optional_text(email), optional_text(note));
  if (changed == 0) throw AppError::not_found();
}

// The link is cleared first, so that the row in session_participants stays behind without pointing
// to a deleted participant.
void participant_delete(SQLite::Database& db, std::int64_t id) {
  store::sql::execute(db, "UPDATE session_participants SET participant_id = NULL WHERE participant_id = ?1", id);
  if (store::sql::execute(db, "DELETE FROM participants WHERE id = ?1", id) == 0) throw AppError::not_found();
}

// ---------------------------------------------------------------------------------------------
// Import from tables

void to_json(OJson& j, const CsvPreview& p) {
  j = OJson::object();
  j["headers"] = p.headers;
  j["rows"] = p.rows;
  j["total"] = p.total;
}

void to_json(OJson& j, const ImportEntry& e) {
  j = OJson::object();
  j["name"] = e.name;
  j["import_ref"] = nullable(e.import_ref);
  j["email"] = nullable(e.email);
  j["note"] = nullable(e.note);
  j["source"] = nullable(e.source);
  // Unlike the fields above, an unknown row is left out altogether and not written as null.
  if (e.row) j["row"] = *e.row;
}

// Judges by the first line alone. "Name;Mail;Note, short" has two semicolons and one comma, so ';'
// is chosen; a tie, also with neither present, gives ','.
char detect_delim(std::string_view text) {
  const auto line = text.substr(0, text.find('\n'));
  const auto semicolons = std::count(line.begin(), line.end(), ';');
  const auto commas = std::count(line.begin(), line.end(), ',');
  return semicolons > commas ? ';' : ',';
}

AppError csv_err(const common::csv::Error& error) {
  return AppError::invalid(
      fmt::format("{}: {}", tr("CSV konnte nicht gelesen werden", "Could not read CSV"), error.what()));
}

// Returns the header, the first rows and the number of all data rows. It reads on to the end after
// the shown rows are full, so total is complete and an error far down already appears in the
// preview.
CsvPreview csv_preview(std::string_view input) {
  // Kept in a variable of its own for as long as the reader works on it.
  const std::string text = common::encoding::decode(input).text;
  common::csv::Reader reader(text, {.delimiter = detect_delim(text)});
  CsvPreview preview;
  std::vector<std::string> record;
  try {
    if (reader.next(record)) preview.headers = std::move(record);
    while (reader.next(record)) {
      if (preview.rows.size() < vorschau_zeilen) preview.rows.push_back(record);
      ++preview.total;
    }
  } catch (const common::csv::Error& e) {
    throw csv_err(e);
  }
  return preview;
}

// Decodes and picks the delimiter just as csv_preview() does, so column numbers chosen there fit
// here. Rows without a usable name are dropped without a notice, unlike those that the import
// itself skips.
std::vector<ImportEntry> csv_extract(std::string_view input, const ColumnMap& map) {
  const std::string text = common::encoding::decode(input).text;
  common::csv::Reader reader(text, {.delimiter = detect_delim(text)});
  std::vector<ImportEntry> entries;
  std::vector<std::string> record;
  // Looks at whatever record holds at the moment. No column chosen, a row too short and a blank
  // cell all give nothing.
  const auto cell = [&](const std::optional<std::uint64_t>& col) -> std::optional<std::string> {
    if (!col || *col >= record.size()) return std::nullopt;
    return optional_text(record[*col]);
  };
  try {
    reader.next(record);  // the header row
    while (reader.next(record)) {
      if (map.name_col >= record.size()) continue;
      std::string name = trimmed(record[map.name_col]);
      // With "Eva" in the first column and "Muster" in the second the name is "Eva Muster"; if one
      // of them is empty, the other stands alone without a blank.
      if (const auto second = cell(map.name2_col)) name = name.empty() ? *second : name + " " + *second;
      if (name.empty()) continue;
      // The reader's line goes along so that a skipped entry can be reported with its place in the
      // file.
      entries.push_back(
          {std::move(name), cell(map.ref_col), cell(map.email_col), cell(map.note_col), std::nullopt, reader.line()});
    }
  } catch (const common::csv::Error& e) {
    throw csv_err(e);
  }
  return entries;
}

// Builds the key under which names and references count as the same: "  Eva   MUSTER" and "eva
// muster" share one. It is for comparing only, while the import stores the trimmed original.
// Normalisation is repeated after lower-casing, because case mapping can leave text that is not in
// normal form.
std::string dubletten_schluessel(std::string_view input) {
  std::string joined;
  std::size_t word_start = 0;
  bool in_word = false;
  // Each word without its invisible characters: a word of them alone is no word.
  const auto end_word = [&](std::size_t end) {
    if (!in_word) return;
    in_word = false;
    // Only done word by word: on the whole text it would also remove tabs and line breaks and so
    // glue words together.
    const std::string word = common::text::without_invisible(input.substr(word_start, end - word_start));
    if (word.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += word;
  };
  for (std::size_t i = 0; i < input.size();) {
    const std::size_t start = i;
    const char32_t cp = common::text::next_code_point(input, i);
    if (common::text::is_white_space(cp)) {
      // The word ends before the white space, hence start and not i.
      end_word(start);
      continue;
    }
    if (!in_word) word_start = start;
    in_word = true;
  }
  // The last word has no white space behind it that would end it.
  end_word(input.size());
  // One normal form: "Mu\u0308ller" is "Müller".
  return common::text::nfc(common::text::to_lower(common::text::nfc(joined)));
}

namespace {

// The entries whose name and reference are new to the course (and to the entries before them).
// Keys of the course's own rows; the import adds the keys of its rows as it goes.
struct Known {
  // The course sets are filled once before the import, the list sets grow with each inserted row;
  // keeping them apart lets the reason say where the duplicate is. All hold keys from
  // dubletten_schluessel().
  std::unordered_set<std::string> course_names, course_refs, list_names, list_refs;
};

// Inserts the entries one by one and notes a reason for each one skipped. The reference is tested
// before the name and the course before the list, so an entry with several clashes reports the
// first in that order. It relies on the caller for the savepoint and the filled course keys.
ImportResult insert_new_participants(SQLite::Database& db, std::int64_t course_id,
                                     const std::vector<ImportEntry>& entries, Known& known) {
  ImportResult result;
  std::uint64_t place = 0;
  for (const auto& entry : entries) {
    // Counts skipped entries too, so it is the 1-based place in the list, used when the entry
    // brings no row of its own.
    ++place;
    const auto skip = [&](std::string_view reason) {
      result.skipped.push_back({entry.row.value_or(place), entry.name, std::string(reason)});
    };
    const auto name = trimmed(entry.name);
    if (name.empty()) {
      skip("no_name");
      continue;
    }
    const auto ref = optional_text(entry.import_ref);
    auto name_key = dubletten_schluessel(name);
    std::optional<std::string> ref_key;
    // References are compared by the same key as names, so " AB12" and "ab12" clash.
    if (ref) ref_key = dubletten_schluessel(*ref);
    if (ref_key && known.course_refs.contains(*ref_key)) {
      skip("ref_in_course");
      continue;
    }
    if (ref_key && known.list_refs.contains(*ref_key)) {
      skip("ref_in_list");
      continue;
    }
    if (known.course_names.contains(name_key)) {
      skip("name_in_course");
      continue;
    }
    if (known.list_names.contains(name_key)) {
      skip("name_in_list");
      continue;
    }
    store::sql::execute(db,
                        "INSERT INTO participants (course_id, display_name, import_ref, email, note, active, source, "
                        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, datetime('now'), datetime('now'))",
                        course_id, name, ref, optional_text(entry.email), optional_text(entry.note), entry.source);
    // Only inserted entries leave keys, so a skipped one does not block those after it. Of "Eva
    // Muster" and "eva  muster" the first is added and the second skipped as name_in_list.
    known.list_names.insert(std::move(name_key));
    if (ref_key) known.list_refs.insert(std::move(*ref_key));
    ++result.added;
  }
  return result;
}

}  // namespace

void to_json(OJson& j, const ImportResult& r) {
  OJson skipped = OJson::array();
  for (const auto& s : r.skipped) skipped.push_back({{"row", s.row}, {"name", s.name}, {"reason", s.reason}});
  j = OJson{{"added", r.added}, {"skipped", std::move(skipped)}};
}

// Adds the new entries to the course and reports the rest. Limits are checked over the whole list
// before anything is written, while duplicates only skip their own entry.
ImportResult participants_import_list(SQLite::Database& db, std::int64_t course_id,
                                      const std::vector<ImportEntry>& entries) {
  course_must_exist(db, course_id);
  if (entries.size() > import_eintraege_max)
    throw AppError::invalid(
        fmt::format(fmt::runtime(tr("Die Liste enthält mehr als {} Einträge", "The list holds more than {} entries")),
                    import_eintraege_max));
  // Counted in code points, so "ü" is one character and not two bytes, and measured before
  // trimming. Without a row of its own an entry is named by its place, counted from 1.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (common::text::code_points(entries[i].name) > import_name_max_zeichen)
      throw AppError::invalid(fmt::format(fmt::runtime(tr("Der Name in Zeile {} ist länger als {} Zeichen",
                                                          "The name in row {} is longer than {} characters")),
                                          entries[i].row.value_or(i + 1), import_name_max_zeichen));
  // The keys are built here and not in SQL, because they need Unicode case mapping and
  // normalisation. All participants of the course count, inactive ones too.
  Known known;
  store::sql::for_each_row(
      db, "SELECT display_name, import_ref FROM participants WHERE course_id = ?1",
      [&](const SQLite::Statement& row) {
        known.course_names.insert(dubletten_schluessel(store::sql::get<std::string>(row.getColumn(0))));
        if (const auto ref = optional_text(store::sql::get<std::optional<std::string>>(row.getColumn(1)))) {
          known.course_refs.insert(dubletten_schluessel(*ref));
        }
      },
      course_id);
  // One savepoint: an import lands whole or not at all, and thousands of rows are one commit.
  return store::sql::in_savepoint(db, "participants_import",
                                  [&] { return insert_new_participants(db, course_id, entries, known); });
}

// ---------------------------------------------------------------------------------------------
// Retention and purge

void to_json(OJson& j, const PurgePreview& p) {
  j = OJson::object();
  j["participant_names"] = p.participant_names;
  j["sessions"] = p.sessions;
  j["answers"] = p.answers;
  j["trash_entries"] = p.trash_entries;
}

// A deadline of today is already due. Comparing as text is right because the YYYY-MM-DD form sorts
// like the dates themselves; date('now') is the day in UTC.
std::vector<Course> courses_due_for_purge(SQLite::Database& db) {
  return read_courses(db, "WHERE co.purge_after IS NOT NULL AND co.purge_after <= date('now') ORDER BY co.purge_after");
}

// Only counts and changes nothing, so it can be shown before course_purge() is called.
PurgePreview purge_preview(SQLite::Database& db, std::int64_t course_id) {
  course_must_exist(db, course_id);
  PurgePreview preview;
  preview.participant_names =
      store::sql::one<std::int64_t>(db, "SELECT count(*) FROM participants WHERE course_id = ?1", course_id);
  preview.sessions = store::sql::one<std::int64_t>(db, "SELECT count(*) FROM sessions WHERE course_id = ?1", course_id);
  // Answers have no course of their own; they are reached through their question and its session.
  preview.answers = store::sql::one<std::int64_t>(db,
                                                  "SELECT count(*) FROM answers a "
                                                  "JOIN session_questions sq ON sq.id = a.session_question_id "
                                                  "JOIN sessions s ON s.id = sq.session_id WHERE s.course_id = ?1",
                                                  course_id);
  preview.trash_entries = static_cast<std::int64_t>(store::papierkorb::kurs_eintraege(db, course_id).size());
  return preview;
}

// Removes the participants and their names but keeps the course and its sessions. It does not look
// at the deadline: whether a purge is due is for the caller to decide.
void course_purge(SQLite::Database& db, std::int64_t course_id) {
  course_must_exist(db, course_id);
  // The id of the session_participants row follows this word, so row 17 is labelled "Participant
  // 17" and entries stay distinguishable without a name. The language is the one in force at the
  // time of the purge.
  const std::string prefix(tr("Teilnehmer ", "Participant "));
  // Before the participants go: the link has no delete action.
  store::sql::execute(db,
                      "UPDATE session_participants SET display_label = ?2 || id, participant_id = NULL "
                      "WHERE session_id IN (SELECT id FROM sessions WHERE course_id = ?1) "
                      "OR participant_id IN (SELECT id FROM participants WHERE course_id = ?1)",
                      course_id, prefix);
  // Labels of the authors in session_qa are emptied and not numbered, for the sessions of this
  // course only.
  store::sql::execute(
      db, "UPDATE session_qa SET author_label = '' WHERE session_id IN (SELECT id FROM sessions WHERE course_id = ?1)",
      course_id);
  // Only after the labels have been replaced, since that UPDATE finds the links to sessions of
  // other courses through these rows.
  store::sql::execute(db, "DELETE FROM participants WHERE course_id = ?1", course_id);
  courses::group_sets::bereinigen(db, course_id);
  store::papierkorb::kurs_bereinigen(db, course_id);
  // Clears the deadline, so courses_due_for_purge() no longer returns the course.
  store::sql::execute(db, "UPDATE courses SET purge_after = NULL WHERE id = ?1", course_id);
}

// Sets the deadline to the given number of days from today, not from the old deadline: 30 gives
// the modifier "+30 days" on the current date.
void course_snooze_purge(SQLite::Database& db, std::int64_t course_id, std::int64_t days) {
  // Out of range, date() would give NULL and the deadline would silently vanish.
  if (days < aufschub_min_tage || days > aufschub_max_tage) {
    throw AppError::invalid(std::string(
        tr("Die Anzahl der Tage muss zwischen 1 und 3650 liegen", "The number of days must be between 1 and 3650")));
  }
  const std::string modifier = fmt::format("+{} days", days);
  const auto deadline = store::sql::one<std::optional<std::string>>(db, "SELECT date('now', ?1)", modifier);
  // A second guard against NULL, so that a deadline is never replaced by none here.
  if (!deadline) throw AppError::invalid(std::string(tr("Ungültige Anzahl von Tagen", "Invalid number of days")));
  if (store::sql::execute(db, "UPDATE courses SET purge_after = ?2 WHERE id = ?1", course_id, *deadline) == 0) {
    throw AppError::not_found();
  }
}

// Deletes taken-over courses that nobody has used since and returns how many went. A course
// qualifies if its name ends with the suffix in one of the languages, it is no sample, has no
// session or playlist, and none of its participants is newer than the course itself.
std::int64_t uebernommene_kurse_aufraeumen(SQLite::Database& db) {
  // The suffix was fixed in the language of its time, so it is looked for in each one and not just
  // the current.
  const auto suffixes = common::i18n::tr_alle(" (übernommen)", " (taken over)");
  // A missing time counts as the empty string, which sorts before any date: if the course has no
  // updated_at, one dated participant is enough to keep it.
  SQLite::Statement q(db,
                      "SELECT id, name FROM courses k WHERE is_sample = 0 "
                      "AND NOT EXISTS (SELECT 1 FROM sessions s WHERE s.course_id = k.id) "
                      "AND NOT EXISTS (SELECT 1 FROM playlists p WHERE p.course_id = k.id) "
                      "AND NOT EXISTS (SELECT 1 FROM participants t WHERE t.course_id = k.id AND "
                      "max(COALESCE(t.created_at, ''), COALESCE(t.updated_at, '')) > COALESCE(k.updated_at, ''))");
  std::vector<std::int64_t> kept;
  // Candidates are only collected here; deleting starts after the query has run to its end, since
  // it reads the tables that course_delete() changes.
  while (q.executeStep()) {
    const std::string name = q.getColumn(1).getString();
    if (std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string& s) { return name.ends_with(s); }))
      kept.push_back(q.getColumn(0).getInt64());
  }
  if (kept.empty()) return 0;
  const auto needed = store::papierkorb::bezuege_auf(db, "courses");
  std::int64_t count = 0;
  for (const auto id : kept) {
    // binary_search requires the ids from bezuege_auf() in ascending order. A course found among
    // them is kept.
    if (std::binary_search(needed.begin(), needed.end(), id)) continue;
    // Each course is deleted in its own savepoint, so there is none around the whole run here.
    course_delete(db, id);
    ++count;
  }
  return count;
}

}  // namespace zv::courses
