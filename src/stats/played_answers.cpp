/*
 * Builds one JSON object per stored answer to a played question. The question is loaded first, its
 * options are put into the requested language, and then each answer row is parsed, judged against
 * those options and rendered as text. The SQL relies on the function zv_cloze_body and the
 * collation ZV_NAME, which are not part of SQLite, so the connection must have both registered
 * before the call.
 */
#include "stats/played_answers.hpp"

#include <SQLiteCpp/Database.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/json/strict.hpp"
#include "media/upload.hpp"
#include "question/sketch.hpp"
#include "answers/wordcloud.hpp"
#include "answers/analysis.hpp"
#include "store/loc.hpp"
#include "store/sql.hpp"

namespace zv::stats::played_answers {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Three outcomes in one JSON value: null for an answer that cannot be judged, otherwise true or
// false. A reader must not take null for wrong.
ordered_json verdict_json(std::uint8_t verdict) {
  if (verdict == answers::analysis::NotGradable) return nullptr;
  return verdict == answers::analysis::Right;
}

}  // namespace

// The same localized options serve both the verdict and the answer text. The question is looked up
// separately so that an unknown sq_id throws, while a known one without answers returns an empty
// array.
ordered_json question_answers(SQLite::Database& db, std::int64_t sq_id, std::optional<std::string_view> lang) {
  auto q = store::sql::prepare(db,
                               "SELECT q.qtype, q.options_json, zv_cloze_body(q.body_md, q.i18n_json), q.id\n"
                               "  FROM session_questions sq JOIN questions q ON q.id = sq.question_id WHERE sq.id = ?1",
                               sq_id);
  if (!q.executeStep()) throw AppError::not_found();
  const auto qtype = store::sql::get<std::string>(q.getColumn(0));
  const auto stored = common::json::parse_or_null(store::sql::get<std::string>(q.getColumn(1)));
  const auto body = store::sql::get<std::string>(q.getColumn(2));
  const auto question_id = q.getColumn(3).getInt64();
  store::loc::Loc loc(db, lang);
  const json options = loc.optionen(question_id, stored);

  ordered_json out = ordered_json::array();
  store::sql::for_each_row(
      db,
      "SELECT a.session_participant_id, sp.display_label, a.payload_json, a.submitted_at, a.time_taken_s,\n"
      "       a.excluded_at IS NOT NULL, a.grade, a.grade_comment, a.cluster\n"
      "  FROM answers a JOIN session_participants sp ON sp.id = a.session_participant_id\n"
      " WHERE a.session_question_id = ?1\n"
      " ORDER BY sp.display_label COLLATE ZV_NAME, a.id",
      [&](const SQLite::Statement& st) {
        const auto payload = common::json::parse_or_null(store::sql::get<std::string>(st.getColumn(2)));
        const auto automatic = answers::analysis::is_correct(qtype, options, body, payload);
        const auto grade = store::sql::get<std::optional<std::int64_t>>(st.getColumn(6));
        const auto files = media::upload::alle(payload);
        ordered_json more = ordered_json::array();
        // Starts at 1 because only the files after the first belong in this list; the payload's
        // "file" object is given under its own key.
        for (std::size_t i = 1; i < files.size(); ++i) more.push_back(ordered_json(*files[i]));
        const json* file_entry = nullptr;
        if (payload.is_object())
          if (const auto it = payload.find("file"); it != payload.end() && it->is_object()) file_entry = &*it;
        const auto* sketch = question::sketch::von(payload);
        const auto time = store::sql::get<std::optional<double>>(st.getColumn(4));
        ordered_json a;
        a["session_participant_id"] = st.getColumn(0).getInt64();
        a["label"] = store::sql::get<std::string>(st.getColumn(1));
        a["answer_md"] = answers::analysis::answer_text(qtype, options, payload);
        // A grade overrides the automatic verdict, and only full marks count as right: 100 gives
        // true, 99 gives false even if the automatic check said right. The automatic verdict stays
        // readable in auto_correct.
        a["correct"] = grade ? ordered_json(*grade >= 100) : verdict_json(automatic);
        a["auto_correct"] = verdict_json(automatic);
        // A default ordered_json is null, so here and below a missing value keeps its key.
        a["sketch"] = sketch ? ordered_json(*sketch) : ordered_json();
        a["file"] = file_entry ? ordered_json(*file_entry) : ordered_json();
        a["more_files"] = std::move(more);
        a["variant"] = qtype == "open" && answers::charts::open_variant(options, payload);
        a["cluster"] = store::sql::get<std::optional<std::string>>(st.getColumn(8)).value_or("");
        a["grade"] = grade ? ordered_json(*grade) : ordered_json();
        a["grade_comment"] = store::sql::get<std::optional<std::string>>(st.getColumn(7)).value_or("");
        // JSON has no notation for infinity or NaN, so such a time is given as null.
        a["time_taken_s"] = time && std::isfinite(*time) ? ordered_json(*time) : ordered_json();
        a["submitted_at"] = store::sql::get<std::string>(st.getColumn(3));
        // Excluded answers are marked, not filtered, so a count over this list differs from one
        // that leaves them out.
        a["excluded"] = st.getColumn(5).getInt64() != 0;
        out.push_back(std::move(a));
      },
      sq_id);
  return out;
}

}  // namespace zv::stats::played_answers
