/*
 * Takes a package's topics, scenarios and questions over into the local question bank. topics()
 * walks the tree and, for each topic, handles its scenarios, then its questions, then its
 * children; scenarios come first because they register the keys that questions look up, and
 * questions in turn register theirs in the shared Lauf. Objects are matched by uid, and a known
 * one is compared with its local row before anything is changed. With schreiben off the same walk
 * fills the preview's counters and conflicts without writing rows, passing negative ids for what
 * does not exist yet.
 */
#include "handover/uebernahme_themen.hpp"

#include <SQLiteCpp/Database.h>

#include <algorithm>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "handover/lauf.hpp"
#include "handover/stab.hpp"
#include "question/options.hpp"
#include "question/qlang.hpp"
#include "question/wertung.hpp"
#include "shell/freigabe.hpp"
#include "bank/question_usage.hpp"
#include "bank/scenarios.hpp"
#include "store/sql.hpp"
#include "transfer/import.hpp"

namespace zv::handover::uebernahme_themen {

namespace sql = store::sql;
namespace text = common::text;
using lauf::kNeuesThema;
using lauf::kVorschauNeu;
using lauf::Lauf;
using lauf::NotizArt;

namespace {

std::string getrimmt(std::string_view s) { return std::string(text::trim(s)); }

// A malformed uid counts as none: the object is then treated as new, and the malformed text is not
// stored.
bool hat_uid(const std::optional<std::string>& uid) { return uid && transfer::uid_gueltig(*uid); }

// The table name becomes part of the statement text, as SQL cannot bind it, so callers pass fixed
// names. Besides the flag this renews updated_at, and it fails if the row is gone.
void archiv_setzen(SQLite::Database& db, const char* tabelle, std::int64_t id, bool archived) {
  if (sql::execute(db,
                   std::string("UPDATE ") + tabelle + " SET archived = ?2, updated_at = datetime('now') WHERE id = ?1",
                   id, archived) == 0)
    throw AppError::not_found();
}

void thema_sprachen_pruefen(const std::string& i18n) { question::qlang::validate_fields(i18n, {"name"}); }

// topic_create refuses an empty name only when it writes; a preview refuses it alike.
void themenname_pruefen(std::string_view name) {
  if (text::trim(name).empty())
    throw AppError::invalid(std::string(tr("Der Themenname darf nicht leer sein", "The topic name must not be empty")));
}

[[noreturn]] void ueber_dem_ast(std::string_view name) {
  throw AppError::invalid(
      std::string(tr("Das Thema", "The topic")) + " „" + std::string(name) + "“ " +
      std::string(tr("liegt hier über dem Ast, unter den es gehört — bitte zuerst zurückverschieben",
                     "sits above the branch it belongs to here — please move it back first")));
}

void neues_thema(Lauf& l, const transfer::TopicX& t, std::size_t i, std::optional<std::int64_t> parent,
                 bool fuer_playlist) {
  const std::string i18n = transfer::i18n_string(t.i18n);
  thema_sprachen_pruefen(i18n);
  themenname_pruefen(t.name);
  ++l.vorschau.neu;
  // Content below a topic that is not created is still counted and checked; kNeuesThema tells the
  // nested calls that their topic has no id yet.
  if (!l.schreiben) {
    scenarios(l, t.scenarios, kNeuesThema);
    questions(l, t.questions, kNeuesThema);
    topics(l, t.children, kNeuesThema, fuer_playlist);
    return;
  }
  const std::int64_t id = bank::questions::topic_create(l.conn, parent, t.name);
  // The position within the package's sibling list becomes sort_order, so the first topic of a
  // list gets 0.
  sql::execute(l.conn, "UPDATE topics SET sort_order = ?2, i18n_json = ?3, archived = ?4 WHERE id = ?1", id,
               static_cast<std::int64_t>(i), i18n, t.archived);
  if (hat_uid(t.uid)) sql::execute(l.conn, "UPDATE topics SET uid = ?2 WHERE id = ?1", id, *t.uid);
  ++l.ergebnis.neu;
  l.notiz(NotizArt::Topic, id, t.note);
  scenarios(l, t.scenarios, id);
  questions(l, t.questions, id);
  topics(l, t.children, id, fuer_playlist);
}

void bekanntes_thema(Lauf& l, const transfer::TopicX& t, std::size_t i, std::optional<std::int64_t> parent,
                     const lokal::LokalTopic& hier) {
  const std::string& uid = *t.uid;
  // The shared root may hang anywhere locally: its parent is not compared, the update keeps its
  // parent_id, and its sort_order is left alone.
  const bool wurzel = hier.id == l.wurzel_id;
  const bool verschoben = !wurzel && hier.parent_id != parent;
  // Refuses a move below the topic's own descendant, which would form a cycle: if topic 3 holds
  // topic 9 here and the package puts 3 under 9, then 9 turns up in the subtree of 3. A negative
  // parent has no row and cannot lie in that subtree.
  if (verschoben && parent && *parent >= 0) {
    const auto ast = stab::topic_ast(l.conn, hier.id);
    if (std::find(ast.begin(), ast.end(), *parent) != ast.end()) ueber_dem_ast(hier.name);
  }
  const std::string i18n = transfer::i18n_string(t.i18n);
  thema_sprachen_pruefen(i18n);
  const bool gleich = getrimmt(hier.name) == getrimmt(t.name) && lokal::json_gleich(hier.i18n_json, i18n) &&
                      hier.archived == t.archived;
  if (gleich && !verschoben) {
    ++l.vorschau.gleich;
  } else if (lokal::geaendert_seit(l.bestand.weitergegeben_am, hier.updated_at) &&
             (l.lokal_konflikt(uid, "topic", hier.name, "geaendert"), l.behalten(uid))) {
    ++l.vorschau.gleich;
  } else {
    // Checked only once the package's name is really going to be used; a kept topic is not refused
    // for it.
    themenname_pruefen(t.name);
    ++(verschoben ? l.vorschau.verschoben : l.vorschau.geaendert);
    if (l.schreiben) {
      sql::execute(
          l.conn,
          "UPDATE topics SET name = ?2, i18n_json = ?3, archived = ?4, "
          "parent_id = CASE WHEN id = ?5 THEN parent_id ELSE ?6 END, updated_at = datetime('now') WHERE id = ?1",
          hier.id, getrimmt(t.name), i18n, t.archived, l.wurzel_id, parent);
      ++l.ergebnis.geaendert;
    }
  }
  // The order follows the package even for an unchanged or kept topic, and this statement does not
  // renew updated_at.
  if (l.schreiben && !wurzel)
    sql::execute(l.conn, "UPDATE topics SET sort_order = ?2 WHERE id = ?1", hier.id, static_cast<std::int64_t>(i));
}

}  // namespace

// With fuer_playlist set, a topic known here is left as it is apart from its note; one with a
// valid uid that is unknown here is still created.
void topics(Lauf& l, const std::vector<transfer::TopicX>& liste, std::optional<std::int64_t> parent,
            bool fuer_playlist) {
  for (std::size_t i = 0; i < liste.size(); ++i) {
    const auto& t = liste[i];
    const bool gueltig = hat_uid(t.uid);
    if (!gueltig && fuer_playlist) {
      // A topic without uid only carries the package's content.
      l.auffang_name = t.name;
      // The -1 means that no topic is prescribed: known questions stay in their own topic, new
      // ones get none, and a new scenario falls back to auffang().
      scenarios(l, t.scenarios, -1);
      questions(l, t.questions, -1);
      continue;
    }
    const auto hier = gueltig ? lokal::lokal_topic(l.conn, *t.uid) : std::nullopt;
    if (!hier) {
      neues_thema(l, t, i, parent, fuer_playlist);
      continue;
    }
    // Noted before the comparison, so a topic whose local state is kept counts as seen too.
    l.topics_gesehen.insert(*t.uid);
    if (fuer_playlist)
      ++l.vorschau.gleich;
    else
      bekanntes_thema(l, t, i, parent, *hier);
    if (l.schreiben) l.notiz(NotizArt::Topic, hier->id, t.note);
    // Scenarios before questions: a question naming a scenario key that is not registered yet
    // would end the run.
    scenarios(l, t.scenarios, hier->id);
    questions(l, t.questions, hier->id);
    topics(l, t.children, hier->id, fuer_playlist);
  }
}

namespace {

// Created at the first new scenario that has no topic and reused for the rest of the run, so at
// most one such topic arises. It is named after the topic being handled at that moment, and a
// preview does not get here.
std::int64_t auffang(Lauf& l) {
  if (!l.auffang_thema) l.auffang_thema = bank::questions::topic_create(l.conn, std::nullopt, l.auffang_name);
  return *l.auffang_thema;
}

}  // namespace

// topic is a local id, kNeuesThema below a topic that a preview would create, or -1 where none is
// prescribed.
void scenarios(Lauf& l, const std::vector<transfer::ScenarioX>& liste, std::int64_t topic) {
  for (std::size_t i = 0; i < liste.size(); ++i) {
    const auto& s = liste[i];
    const std::string i18n = transfer::i18n_string(s.i18n);
    const auto hier = hat_uid(s.uid) ? lokal::lokal_scenario(l.conn, *s.uid) : std::nullopt;
    if (!hier) {
      ++l.vorschau.neu;
      if (!l.schreiben) {
        // The placeholder keeps the key defined, so questions and playlist nodes that refer to it
        // pass the lookup in a preview.
        l.szenario_schluessel[s.key] = kVorschauNeu;
        continue;
      }
      const std::int64_t ziel = topic >= 0 ? topic : auffang(l);
      const std::int64_t id = bank::scenarios::scenario_create(l.conn, ziel, s.title, s.body_md, i18n);
      sql::execute(l.conn, "UPDATE scenarios SET sort_order = ?2, archived = ?3 WHERE id = ?1", id,
                   static_cast<std::int64_t>(i), s.archived);
      if (hat_uid(s.uid)) sql::execute(l.conn, "UPDATE scenarios SET uid = ?2 WHERE id = ?1", id, *s.uid);
      ++l.ergebnis.neu;
      l.szenario_schluessel[s.key] = id;
      continue;
    }
    const std::string& uid = *s.uid;
    l.scenarios_gesehen.insert(uid);
    const bool im_ast = l.bestand.scenarios.contains(uid);
    // The topic matters only for a scenario listed in l.bestand, and only if one is prescribed. A
    // listed scenario in topic 7 that the package holds under topic 9 therefore counts as changed
    // even with equal text; under kNeuesThema it does so too, as no local topic has that id.
    const bool thema_passt = !im_ast || (topic < 0 && topic != kNeuesThema) || hier->topic_id == topic;
    const bool gleich = getrimmt(hier->title) == getrimmt(s.title) && hier->body_md == s.body_md &&
                        lokal::json_gleich(hier->i18n_json, i18n) && hier->archived == s.archived && thema_passt;
    // Registered before the early exits below, so questions can refer to an unchanged or kept
    // scenario as well.
    l.szenario_schluessel[s.key] = hier->id;
    if (gleich) {
      ++l.vorschau.gleich;
      continue;
    }
    // Only a scenario that differs gets here, so a local edit that already matches the package
    // raises no conflict.
    if (lokal::geaendert_seit(l.bestand.weitergegeben_am, hier->updated_at)) {
      l.lokal_konflikt(uid, "scenario", hier->title, "geaendert");
      if (l.behalten(uid)) {
        ++l.vorschau.gleich;
        continue;
      }
    }
    ++l.vorschau.geaendert;
    if (!l.schreiben) continue;
    bank::scenarios::scenario_update(l.conn, hier->id, s.title, s.body_md, i18n);
    // A scenario listed in l.bestand moves to the package's topic and position; one from elsewhere
    // keeps its place and takes only the content and the archived flag.
    if (im_ast)
      sql::execute(l.conn, "UPDATE scenarios SET topic_id = ?2, archived = ?3, sort_order = ?4 WHERE id = ?1", hier->id,
                   topic, s.archived, static_cast<std::int64_t>(i));
    else
      archiv_setzen(l.conn, "scenarios", hier->id, s.archived);
    ++l.ergebnis.geaendert;
  }
}

// The preview's check, the create and the update work from this one input, so they see the same
// values. It has no room for uid, note, position or the archived flag, which the callers write
// afterwards.
bank::questions::QuestionInput frage_input(const transfer::QuestionX& q, std::optional<std::int64_t> topic_id,
                                           std::optional<std::int64_t> scenario_id,
                                           const std::optional<std::string>& source) {
  bank::questions::QuestionInput in;
  in.topic_id = topic_id;
  in.scenario_id = scenario_id;
  in.qtype = q.qtype;
  in.title = q.title;
  in.body_md = q.body_md;
  in.solution_md = q.solution_md;
  in.tags = q.tags;
  in.options_json = transfer::compact(q.options_json);
  in.difficulty = q.difficulty;
  in.time_budget_s = q.time_budget_s;
  in.i18n_json = transfer::i18n_string(q.i18n);
  in.source = source;
  return in;
}

namespace {

// The checks the real run's create or update makes, in a preview without the ids it would not have.
void vorschau_pruefen(Lauf& l, bank::questions::QuestionInput in) {
  if (l.schreiben) return;
  // The input is a copy, so clearing placeholder ids here does not reach the caller. Left in, they
  // would name rows that do not exist.
  if (in.topic_id && *in.topic_id < 0) in.topic_id.reset();
  if (in.scenario_id && *in.scenario_id < 0) in.scenario_id.reset();
  bank::questions::validate_input(l.conn, in);
}

// Without a prescribed topic the position in the package's list means nothing locally, so the
// order stays as it is.
void sortieren(Lauf& l, std::int64_t id, std::int64_t topic, std::size_t i) {
  if (topic >= 0)
    sql::execute(l.conn, "UPDATE questions SET sort_order = ?2 WHERE id = ?1", id, static_cast<std::int64_t>(i));
}

// Only a question with a key can be named by playlist items; a repeated key points to the last
// question that carried it.
void schluessel(Lauf& l, const transfer::QuestionX& q, std::int64_t id) {
  if (q.key) l.fragen_schluessel[*q.key] = id;
}

void neue_frage(Lauf& l, const transfer::QuestionX& q, std::size_t i, std::int64_t topic,
                std::optional<std::int64_t> szenario) {
  // A topic package does not bring in an archived question that is unknown here: it is neither
  // counted nor given a key.
  if (l.art == "topic" && q.archived) return;
  ++l.vorschau.neu;
  const auto in = frage_input(q, topic >= 0 ? std::optional(topic) : std::nullopt, szenario, l.datei);
  // Runs before the preview returns, so input that the real run would refuse already fails there.
  vorschau_pruefen(l, in);
  if (!l.schreiben) {
    schluessel(l, q, kVorschauNeu);
    return;
  }
  const std::int64_t id = bank::questions::question_create(l.conn, in);
  if (hat_uid(q.uid)) sql::execute(l.conn, "UPDATE questions SET uid = ?2 WHERE id = ?1", id, *q.uid);
  if (q.archived) archiv_setzen(l.conn, "questions", id, true);
  l.notiz(NotizArt::Question, id, q.note);
  sortieren(l, id, topic, i);
  ++l.ergebnis.neu;
  schluessel(l, q, id);
}

// The local question as a uid-less copy, so that a kept local state survives the package's.
void kopie_behalten(Lauf& l, std::int64_t id) {
  // Copies the row alone: sessions and playlist items stay with the original id.
  sql::execute(l.conn,
               "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags, "
               "archived, sort_order, source, time_budget_s, scenario_id, i18n_json, note, hinweise_ok, created_at, "
               "updated_at) SELECT topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags, "
               "archived, sort_order, source, time_budget_s, scenario_id, i18n_json, note, hinweise_ok, "
               "datetime('now'), datetime('now') FROM questions WHERE id = ?1",
               id);
}

void bekannte_frage(Lauf& l, const transfer::QuestionX& q, std::size_t i, std::int64_t topic,
                    std::optional<std::int64_t> szenario, const lokal::LokalQuestion& hier) {
  const std::string& uid = *q.uid;
  l.questions_gesehen.insert(uid);
  // kNeuesThema stays as the target: it matches no local topic.
  const std::optional<std::int64_t> ziel_thema = topic == -1 ? hier.topic_id : std::optional(topic);
  // A scenario that exists only in the preview has no id yet; putting in the current one avoids a
  // false difference.
  if (szenario == kVorschauNeu) szenario = hier.scenario_id;
  const std::string optionen = transfer::compact(q.options_json);
  const std::string i18n = transfer::i18n_string(q.i18n);
  const bool gleich = ziel_thema == hier.topic_id && hier.qtype == q.qtype &&
                      getrimmt(hier.title) == getrimmt(q.title) && hier.body_md == q.body_md &&
                      lokal::json_gleich(hier.options_json, optionen) && hier.solution_md == q.solution_md &&
                      hier.difficulty == q.difficulty && hier.tags == q.tags && hier.time_budget_s == q.time_budget_s &&
                      szenario == hier.scenario_id && lokal::json_gleich(hier.i18n_json, i18n) &&
                      hier.archived == q.archived;
  // Even without a difference the note and the position follow the package.
  if (gleich) {
    ++l.vorschau.gleich;
    if (l.schreiben) {
      l.notiz(NotizArt::Question, hier.id, q.note);
      sortieren(l, hier.id, topic, i);
    }
    schluessel(l, q, hier.id);
    return;
  }
  // Unlike with topics and scenarios, keeping a question does not stop the update; it makes a copy
  // of the local state survive beside it.
  bool behalten = false;
  if (lokal::geaendert_seit(l.bestand.weitergegeben_am, hier.updated_at)) {
    l.lokal_konflikt(uid, "question", hier.title, "geaendert");
    behalten = l.behalten(uid);
  }
  const std::int64_t sessions = bank::question_usage::question_usage(l.conn, hier.id).sessions;
  const auto in = frage_input(q, ziel_thema, szenario, l.datei);
  vorschau_pruefen(l, in);
  std::string entscheidung = "uebernehmen";
  // Asked only if sessions already used the question and the fields that matter for grading
  // differ. A question with 3 sessions and changed options is listed as a conflict and, without a
  // decision, handled as "kopie"; with 0 sessions it is updated in place.
  if (sessions > 0 && !question::wertung::gleich({hier.qtype, hier.options_json, hier.body_md, hier.i18n_json},
                                                 {in.qtype, in.options_json, in.body_md, in.i18n_json})) {
    l.vorschau.wertung.push_back({uid, hier.title, sessions});
    const auto it = l.entscheidungen.wertung.find(uid);
    entscheidung = it == l.entscheidungen.wertung.end() ? "kopie" : it->second;
  }
  // Skipping leaves the row untouched and counts it as unchanged, but the key still has to lead to
  // it for the package's playlists.
  if (entscheidung == "auslassen") {
    if (l.schreiben) ++l.ergebnis.ausgelassen;
    ++l.vorschau.gleich;
    schluessel(l, q, hier.id);
    return;
  }
  ++(ziel_thema != hier.topic_id ? l.vorschau.verschoben : l.vorschau.geaendert);
  if (!l.schreiben) {
    // The preview registers the present row even where the real run would create a new one and
    // register that instead.
    schluessel(l, q, hier.id);
    return;
  }
  std::int64_t fertig = hier.id;
  if (entscheidung == "kopie") {
    // The old row keeps its content and its sessions under a fresh uid; the new version takes the
    // package's uid and every playlist item.
    sql::execute(l.conn, "UPDATE questions SET uid = lower(hex(randomblob(16))) WHERE id = ?1", hier.id);
    // By now the old row has given up the package's uid, so two rows never carry it at once.
    fertig = bank::questions::question_create(l.conn, in);
    sql::execute(l.conn, "UPDATE questions SET uid = ?2 WHERE id = ?1", fertig, uid);
    // If the old row is 12 and the new one 40, playlist items that pointed to 12 now point to 40,
    // including those in playlists outside the package.
    sql::execute(l.conn, "UPDATE playlist_items SET question_id = ?2 WHERE question_id = ?1", hier.id, fertig);
    ++l.ergebnis.kopien;
  } else {
    // Has to come before question_update, which overwrites the row being copied. The "kopie"
    // branch needs no such step, since the old row itself survives there.
    if (behalten) {
      kopie_behalten(l, hier.id);
      ++l.ergebnis.kopien;
    }
    bank::questions::question_update(l.conn, hier.id, in);
  }
  // From here on fertig is the row that holds the package's content, whether new or updated, so
  // flag, note, position and key go to the same one.
  archiv_setzen(l.conn, "questions", fertig, q.archived);
  l.notiz(NotizArt::Question, fertig, q.note);
  sortieren(l, fertig, topic, i);
  ++l.ergebnis.geaendert;
  schluessel(l, q, fertig);
}

}  // namespace

void questions(Lauf& l, const std::vector<transfer::QuestionX>& liste, std::int64_t topic) {
  for (std::size_t i = 0; i < liste.size(); ++i) {
    const auto& q = liste[i];
    // The type and the import_sperre check come before any write for this question; questions
    // earlier in the list have been handled by then.
    if (!question::options::is_type_tag(q.qtype))
      throw AppError::invalid(transfer::form_b(tr("Unbekannter Fragetyp", "Unknown question type"), q.qtype, q.title));
    // A false result means the import is barred, and its error supplies the message.
    if (auto sperre = shell::freigabe::import_sperre(q.qtype, q.options_json); !sperre)
      throw AppError::invalid(transfer::form_c(sperre.error(), q.title));
    std::optional<std::int64_t> szenario;
    // The key may have been registered by a topic visited earlier, as the map belongs to the whole
    // run.
    if (q.scenario) {
      const auto it = l.szenario_schluessel.find(*q.scenario);
      if (it == l.szenario_schluessel.end())
        throw AppError::invalid(transfer::form_b(
            tr("Szenario-Schlüssel ist in der Datei nicht definiert", "Scenario key is not defined in the file"),
            *q.scenario, q.title));
      szenario = it->second;
    }
    const auto hier = hat_uid(q.uid) ? lokal::lokal_question(l.conn, *q.uid) : std::nullopt;
    if (hier)
      bekannte_frage(l, q, i, topic, szenario, *hier);
    else
      neue_frage(l, q, i, topic, szenario);
  }
}

}  // namespace zv::handover::uebernahme_themen
