/*
 * Connects command names to functions that work on the store. Each handler receives the store by
 * reference and its other parameters in the order of the registry entry's keys, reaches the
 * database through store.with and leaves the work to zv::archive. What it returns becomes the JSON
 * answer, and a handler returning nothing answers null. Exceptions are not caught here: the
 * wrapper made by commands::bind turns them into rejections.
 */
#include "commands/archive.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "commands/bind.hpp"
#include "common/json/strict.hpp"
#include "session/question_view.hpp"
#include "archive/archive.hpp"
#include "archive/unclosed.hpp"
#include "store/store.hpp"

namespace zv::commands::archive {

namespace {

// The cockpit's view of a played question, replayed from the stored answers that count.
nlohmann::json review_view(const zv::archive::ReviewSource& source) {
  // A question stored without options is parsed as an empty text, so the view builder gets a JSON
  // value either way.
  const auto options = common::json::parse_or_null(source.options_json.value_or(""));
  return session::question_view::archived_question_json(source.qtype, source.title, source.body_md, options,
                                                        source.solution_md, source.payloads);
}

}  // namespace

// Each name must already be in the registry with matching keys, optional marks and managed
// objects; otherwise commands::bind throws std::logic_error and the bindings after it are not
// made.
void bind(Registry& registry) {
  commands::bind(registry, "archive_sessions",
                 [](store::Store& store, std::optional<std::int64_t> course_id, std::optional<std::int64_t> topic_id,
                    std::optional<std::string> from, std::optional<std::string> to) {
                   // Filled by position: from and to have the same type, so swapping them would
                   // still compile.
                   const zv::archive::ListFilter more{std::move(from), std::move(to), topic_id};
                   // Parentheses, not braces: brace initialisation can make the JSON library wrap
                   // the value in an array.
                   return nlohmann::ordered_json(store.with(
                       [&](SQLite::Database& db) { return zv::archive::session_list(db, course_id, more); }));
                 });
  commands::bind(registry, "archive_own_session_ran", [](store::Store& store) {
    return store.with([&](SQLite::Database& db) { return zv::archive::own_session_ran(db); });
  });
  // The lessons the last start found left running, until the teacher has seen the notice.
  commands::bind(registry, "session_unclosed_list", [](store::Store& store) {
    return nlohmann::ordered_json(store.with([](SQLite::Database& db) { return zv::archive::unclosed::noted(db); }));
  });
  commands::bind(registry, "session_unclosed_acknowledge", [](store::Store& store) {
    store.with([](SQLite::Database& db) { zv::archive::unclosed::acknowledge(db); });
  });
  commands::bind(registry, "archive_session_detail",
                 [](store::Store& store, std::int64_t id, std::optional<std::string> lang) {
                   return nlohmann::ordered_json(store.with([&](SQLite::Database& db) {
                     auto detail = zv::archive::session_detail(db, id);
                     // Changes the loaded detail in place, so it has to run between loading and
                     // returning, within the same database access.
                     zv::archive::translate_detail(db, detail, lang);
                     return detail;
                   }));
                 });
  commands::bind(registry, "archive_session_qa", [](store::Store& store, std::int64_t id) {
    return nlohmann::ordered_json(store.with([&](SQLite::Database& db) { return zv::archive::list_qa(db, id); }));
  });
  // A plain value: runs on the blocking pool; the view is built after the store is released.
  commands::bind(
      registry, "archive_review_data", [](store::Store& store, std::int64_t sq_row) -> std::optional<nlohmann::json> {
        const auto source =
            store.with([&](SQLite::Database& db) { return zv::archive::question_review_source(db, sq_row); });
        // An empty optional is answered as a resolved null, not as a rejection.
        if (!source) return std::nullopt;
        return review_view(*source);
      });
  commands::bind(registry, "archive_grade_answer",
                 [](store::Store& store, std::int64_t sq_row, std::int64_t sp_row, std::optional<std::int64_t> grade,
                    std::optional<std::string> comment) {
                   store.with([&](SQLite::Database& db) {
                     // A missing grade is passed on as nullopt, but a missing comment and an empty
                     // one both arrive as an empty text.
                     zv::archive::grade_answer(db, sq_row, sp_row, grade, comment.value_or(""));
                   });
                 });
  commands::bind(registry, "archive_cluster_answer",
                 [](store::Store& store, std::int64_t sq_row, std::int64_t sp_row, const std::string& name) {
                   // The name refers to the decoded argument, which the wrapper holds until the
                   // call returns.
                   store.with([&](SQLite::Database& db) { zv::archive::cluster_answer(db, sq_row, sp_row, name); });
                 });
  commands::bind(registry, "session_delete", [](store::Store& store, std::int64_t id) {
    store.with([&](SQLite::Database& db) { zv::archive::delete_into_trash(db, id); });
  });
}

}  // namespace zv::commands::archive
