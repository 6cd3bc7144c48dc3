/*
 * Loads stored questions and hands them to the shuffling, grading and preview code, whose results
 * become command answers. Records are fetched inside store.with, and the work on a loaded copy
 * mostly follows outside it. The live view also asks the session manager which session is active,
 * since that decides the seed.
 */
#include "commands/question_live.hpp"

#include <nlohmann/json.hpp>

#include "commands/bind.hpp"
#include "commands/questions.hpp"
#include "common/json/strict.hpp"
#include "live/session_manager.hpp"
#include "question/mischen.hpp"
#include "session/question_view.hpp"
#include "store/store.hpp"
#include "question/wertung.hpp"

namespace zv::commands {

namespace question_live {
// The edited version of `question_wertung_gleich`, read like every question input.
struct Bearbeitet {
  zv::bank::questions::QuestionInput input;
};
}  // namespace question_live

// A type of its own lets this edit have its own Decode, which still goes through input_from_json,
// so it accepts and refuses the same keys as question_create.
template <>
struct Decode<question_live::Bearbeitet> {
  static question_live::Bearbeitet from(const nlohmann::json& v) { return {questions::input_from_json(v)}; }
};

namespace question_live {

using zv::bank::questions::QuestionFull;

// Seed and question id both go into the shuffle. The question is taken by value, so the caller's
// copy keeps its stored order.
QuestionFull geschuettelt(QuestionFull q, std::uint64_t saat) {
  auto options = common::json::parse(q.options_json);
  if (!options) return q;
  question::mischen::anwenden(*options, q.meta.qtype, saat, static_cast<std::uint64_t>(q.meta.id));
  q.options_json = common::json::dump(*options);
  return q;
}

// The store is entered twice, and the session manager is asked in between, while neither store
// call is running. Without an active session no seed is read.
QuestionFull question_get_live(store::Store& store, live::SessionManager& mgr, std::int64_t id) {
  QuestionFull q = store.with([&](SQLite::Database& db) { return zv::bank::questions::question_get(db, id); });
  const auto session = mgr.active_session_id();
  if (!session) return q;
  const std::uint64_t saat =
      store.with([&](SQLite::Database& db) { return question::mischen::saat_aus_db(db, *session); });
  return geschuettelt(std::move(q), saat);
}

std::string question_wertung_fingerabdruck(std::string_view qtype, std::string_view options_json,
                                           std::string_view body_md, std::string_view i18n_json) {
  return question::wertung::fingerabdruck(qtype, options_json, body_md, i18n_json);
}

void bind(Registry& registry) {
  commands::bind(registry, "question_get_live", &question_get_live);
  commands::bind(registry, "question_wertung_fingerabdruck",
                 [](const std::string& qtype, const std::string& options_json, const std::string& body_md,
                    const std::string& i18n_json) {
                   return question_wertung_fingerabdruck(qtype, options_json, body_md, i18n_json);
                 });
  // Both sides pass type, options, body and translations in the same order. Title, solution, tags
  // and difficulty take no part, so an edit to those alone does not change the answer.
  commands::bind(registry, "question_wertung_gleich", [](store::Store& store, std::int64_t id, const Bearbeitet& edit) {
    return store.with([&](SQLite::Database& db) {
      const QuestionFull q = zv::bank::questions::question_get(db, id);
      return question::wertung::gleich(
          {q.meta.qtype, q.options_json, q.body_md, q.i18n_json},
          {edit.input.qtype, edit.input.options_json, edit.input.body_md, edit.input.i18n_json});
    });
  });
  commands::bind(registry, "question_preview_data", [](store::Store& store, std::int64_t question_id) {
    const QuestionFull q =
        store.with([&](SQLite::Database& db) { return zv::bank::questions::question_get(db, question_id); });
    const nlohmann::json options = common::json::parse_or_null(q.options_json);
    nlohmann::json i18n = common::json::parse_or_null(q.i18n_json);
    // The view receives either a filled object or null: stored translations of {} or [] both
    // arrive as null.
    if (!i18n.is_object() || i18n.empty()) i18n = nullptr;
    return session::question_view::question_preview_json(q.meta.qtype, q.meta.title, q.body_md, options, q.solution_md,
                                                         i18n);
  });
}

}  // namespace question_live
}  // namespace zv::commands
