/*
 * Supplies a fixed set of template questions, reusing rows already in the bank and creating the
 * rest. For each template it first searches all topic trees by question type and title. Only when
 * one is missing does it look up or create the root topic for templates, which the remaining
 * templates of that call then share. New questions carry their texts in both languages, with the
 * requested one in the main fields.
 */
#include "bank/vorlagen.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/json/strict.hpp"
#include "question/qlang.hpp"
#include "bank/questions.hpp"
#include "store/sql.hpp"

namespace zv::bank::vorlagen {
namespace {

using nlohmann::json;

// The German options are the complete set. The English overlay holds only texts and repeats the
// statement ids, so values such as min and max exist once.
struct Vorlage {
  const char* qtype;
  const char* titel_de;
  const char* text_de;
  const char* titel_en;
  const char* text_en;
  const char* optionen;     // German
  const char* optionen_en;  // English overlay; empty when none
};

// The ids are returned in this order. Existing rows are recognised by type and either title, so
// changing both titles of an entry means that rows created earlier are no longer found and a new
// question is made.
const std::array<Vorlage, 3> kAbschlussTicket{{
    {"scale", "Rückmeldung zur Einheit", "Bewerten Sie jede Aussage — es gibt kein richtig oder falsch.",
     "Feedback on this lesson", "Rate each statement — there is no right or wrong.",
     R"({"label_max":"trifft voll zu","label_min":"trifft nicht zu","max":5,"min":1,"statements":[)"
     R"({"id":"tempo","text_md":"Das Tempo war angemessen."},)"
     R"({"id":"klar","text_md":"Die Erklärungen waren verständlich."},)"
     R"({"id":"nutzen","text_md":"Ich kann das Gelernte anwenden."}]})",
     R"({"label_max":"fully applies","label_min":"does not apply","statements":[)"
     R"({"id":"tempo","text_md":"The pace was appropriate."},)"
     R"({"id":"klar","text_md":"The explanations were clear."},)"
     R"({"id":"nutzen","text_md":"I can apply what I learned."}]})"},
    {"open", "Was nehmen Sie aus dieser Einheit mit?",
     "Nennen Sie in ein bis zwei Sätzen, was Sie aus dieser Einheit mitnehmen.",
     "What are you taking away from this lesson?",
     "In one or two sentences, name what you are taking away from this lesson.", R"({"max_len":500})", ""},
    {"open", "Was blieb unklar?", "Was ist nach dieser Einheit noch offen oder unklar? Stichworte genügen.",
     "What remained unclear?", "What is still open or unclear after this lesson? Keywords are enough.",
     R"({"max_len":500})", ""},
}};

// Links each topic to its root, then picks one active question of the type whose title or language
// variant matches. Trees that are not samples come first, then active topics, then active roots,
// then the lowest id: question 90 in an ordinary tree wins over question 12 in a sample tree.
// Questions without a topic drop out in the join.
std::optional<std::int64_t> vorhandene(SQLite::Database& db, const Vorlage& v) {
  return store::sql::maybe_one<std::int64_t>(
      db,
      "WITH RECURSIVE wurzel(id, root) AS ("
      " SELECT id, id FROM topics WHERE parent_id IS NULL"
      " UNION ALL SELECT t.id, w.root FROM topics t JOIN wurzel w ON t.parent_id = w.id) "
      "SELECT q.id FROM questions q JOIN wurzel w ON w.id = q.topic_id JOIN topics r ON r.id = w.root "
      "JOIN topics t ON t.id = q.topic_id "
      "WHERE q.qtype = ?3 AND COALESCE(q.archived, 0) = 0 AND (q.title IN (?1, ?2) "
      " OR json_extract(q.i18n_json, '$.de.title') = ?1 OR json_extract(q.i18n_json, '$.en.title') = ?2) "
      "ORDER BY r.is_sample, COALESCE(t.archived, 0), COALESCE(r.archived, 0), q.id LIMIT 1",
      std::string(v.titel_de), std::string(v.titel_en), std::string(v.qtype));
}

// Accepts either language's name, so a topic created as "Vorlagen" is found again by an English
// call. Sample and archived roots are passed over, and a new topic is created if no other root
// fits.
std::int64_t vorlagen_thema(SQLite::Database& db, bool englisch) {
  if (auto id = store::sql::maybe_one<std::int64_t>(
          db,
          "SELECT id FROM topics WHERE parent_id IS NULL AND is_sample = 0 AND COALESCE(archived, 0) = 0 AND "
          "(name IN ('Vorlagen', 'Templates') OR json_extract(i18n_json, '$.de.name') = 'Vorlagen' OR "
          "json_extract(i18n_json, '$.en.name') = 'Templates') ORDER BY id LIMIT 1"))
    return *id;
  const std::int64_t id = bank::questions::topic_create(db, std::nullopt, englisch ? "Templates" : "Vorlagen");
  const std::string varianten =
      zv::common::json::dump(json{{"de", {{"name", "Vorlagen"}}}, {"en", {{"name", "Templates"}}}});
  question::qlang::validate_fields(varianten, {"name"});
  store::sql::execute(db, "UPDATE topics SET i18n_json = ?2 WHERE id = ?1", id, varianten);
  return id;
}

std::int64_t anlegen(SQLite::Database& db, const Vorlage& v, std::int64_t thema, bool englisch) {
  bank::questions::QuestionInput in;
  in.topic_id = thema;
  in.qtype = v.qtype;
  in.title = englisch ? v.titel_en : v.titel_de;
  in.body_md = englisch ? v.text_en : v.text_de;
  json optionen = json::parse(v.optionen);
  json varianten{{"de", {{"title", v.titel_de}, {"body_md", v.text_de}}},
                 {"en", {{"title", v.titel_en}, {"body_md", v.text_en}}}};
  // The open questions have an empty overlay, and parsing an empty text would throw.
  if (*v.optionen_en) {
    const json overlay = json::parse(v.optionen_en);
    if (englisch) {
      // The German texts must be taken out before the overlay replaces them in the same object; in
      // the other order the de variant would hold English.
      varianten["de"]["options_json"] = question::qlang::text_fields(optionen);
      question::qlang::overlay_options(optionen, overlay);
    } else {
      varianten["en"]["options_json"] = overlay;
    }
  }
  in.options_json = zv::common::json::dump(optionen);
  in.i18n_json = zv::common::json::dump(varianten);
  return bank::questions::question_create(db, in);
}

}  // namespace

std::vector<std::int64_t> abschluss_ticket(SQLite::Database& db, std::string_view lang) {
  const bool englisch = lang == "en";
  // Stays empty until a template is missing, so a call that finds all of them creates no topic.
  std::optional<std::int64_t> thema;
  std::vector<std::int64_t> ids;
  for (const Vorlage& v : kAbschlussTicket) {
    if (auto id = vorhandene(db, v)) {
      ids.push_back(*id);
      continue;
    }
    if (!thema) thema = vorlagen_thema(db, englisch);
    ids.push_back(anlegen(db, v, *thema, englisch));
  }
  return ids;
}

}  // namespace zv::bank::vorlagen
