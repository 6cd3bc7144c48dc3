/*
 * Turns two authored JSON sets and a folder of images into two SQLite files, one per base
 * language. Images are copied first, because their stored names are needed while texts are
 * resolved; each database then gets its own writer, which inserts both sets one after the other.
 * Rows are linked through ids collected during insertion, so a set's topics, courses, playlists,
 * sessions and group sets must be written in that order. Times, uids and simulated answers come
 * from the source or from fixed seeds, not from the clock. Content errors are thrown and end the
 * build.
 */
#include "beispieldaten/schreiber.hpp"

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "media/media.hpp"
#include "question/options.hpp"
#include "question/qlang.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::tools::beispieldaten {

using nlohmann::json;
namespace sql = store::sql;

namespace {

// Binary mode keeps the bytes as stored, without newline translation, because callers hash the
// result for set stamps and image names. An empty file gives an empty string.
std::string datei_lesen(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Exactly two keys are required: an object with "de", "en" and a third key is no pair, nor is one
// whose "en" is null. Such values are handled as ordinary objects.
bool ist_paar(const json& w) {
  return w.is_object() && w.size() == 2 && w.contains("de") && w.contains("en") && w["de"].is_string() &&
         w["en"].is_string();
}

// "YYYY-MM-DD HH:MM:SS" plus seconds.
std::string spaeter(const std::string& zeit, std::int64_t sekunden) {
  // The calculation goes through calendar days, so overflow carries into day, month and year:
  // "2024-03-15 23:59:30" plus 45 gives "2024-03-16 00:00:15". No time zone is involved.
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // All six parts must be read; a bare date stops the build here.
  if (std::sscanf(zeit.c_str(), "%d-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &s) != 6)
    throw std::runtime_error("not a time stamp: " + zeit);
  using namespace std::chrono;
  const sys_seconds t = sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + seconds{sekunden};
  // floor rounds towards the earlier day, so the remaining time of day stays between 00:00:00 and
  // 23:59:59.
  const auto tag = floor<days>(t);
  const year_month_day ymd{tag};
  const hh_mm_ss hms{t - tag};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

// The result depends only on set name and key, never on the language, so a row has the same uid in
// both editions. Callers pass a key that already carries the set name, so for set "einstieg" and
// key "x" the hashed text ends in ":einstieg:einstieg:x". Changing this composition changes every
// uid.
std::string uid(const std::string& satz, const std::string& key) {
  return media::sha256_hex("zentavio-beispiel:" + satz + ":" + key).substr(0, 32);
}

// Returns a reference into the given object, valid only while that object lives. A field that is
// present but null passes here and fails later, when the caller converts it.
const json& pflicht(const json& o, const char* feld) {
  if (!o.is_object() || !o.contains(feld)) throw std::runtime_error(std::string("missing field ") + feld);
  return o[feld];
}

// An absent or null field is optional and gives the fallback, but a number, list or incomplete
// language pair throws. A plain string instead of a pair yields the same text for both languages.
std::string text_oder(const json& o, const char* feld, std::string_view lang, const Bilder& bilder,
                      std::string fallback = "") {
  if (!o.contains(feld) || o[feld].is_null()) return fallback;
  const auto w = sprache(o[feld], lang, bilder);
  if (!w.is_string()) throw std::runtime_error(std::string("field ") + feld + " is no text");
  return w.get<std::string>();
}

// One edition in progress: the connection, both languages and the ids handed out so far.
class Schreiber {
 public:
  // Keeps references to the connection and the image map, so both must outlive the writer.
  Schreiber(SQLite::Database& db, const Bilder& bilder, std::string_view lang)
      : db_(db), bilder_(bilder), lang_(lang), andere_(lang == "de" ? "en" : "de") {}

  // Writes one complete set and can be called again for the next one, as the id maps are kept. The
  // order is fixed by lookups: playlists need courses, topics and questions, sessions need
  // playlists, and group sets need sessions. Missing top-level lists count as empty, while the
  // reference date is required.
  void satz(const Satz& s) {
    satz_ = s.name;
    const auto& q = s.inhalt;
    // All content rows of the set get this one time as creation and update time, for example
    // "2024-03-15 08:00:00", in place of the current time.
    referenz_ = pflicht(q, "referenzdatum").get<std::string>() + " 08:00:00";
    int rang = 0;
    for (const auto& t : q.value("topics", json::array())) thema(t, std::nullopt, rang++, true);
    rang = 0;
    for (const auto& c : q.value("courses", json::array())) kurs(c, rang++);
    rang = 0;
    for (const auto& p : q.value("playlists", json::array())) playlist(p, rang++);
    int nr = 0;
    for (const auto& se : q.value("sessions", json::array())) session(se, ++nr);
    for (const auto& g : q.value("group_sets", json::array())) gruppen(g);
    // Records which source state and language this edition was built from, after all rows of the
    // set have been written.
    sql::execute(db_, "INSERT INTO sample_stand (set_name, stand, lang) VALUES (?1, ?2, ?3)", s.name, s.stand, lang_);
  }

 private:
  std::string t(const json& o, const char* feld, std::string fallback = "") const {
    return text_oder(o, feld, lang_, bilder_, std::move(fallback));
  }
  // The same field in the other language, for the variant JSON; absent fields become empty strings
  // there.
  std::string v(const json& o, const char* feld) const { return text_oder(o, feld, andere_, bilder_); }
  // Prefixing the set name lets two sets use the same authored key without overwriting each
  // other's entries in the id maps.
  std::string key(const json& o) const { return satz_ + ":" + pflicht(o, "key").get<std::string>(); }
  // Adds the current set's prefix itself, so callers pass the bare authored key and a reference
  // can only reach rows of the same set. Unknown keys throw, which also catches references to
  // something written later.
  std::int64_t id_von(const std::map<std::string, std::int64_t>& m, const std::string& k, const char* art) const {
    const auto it = m.find(satz_ + ":" + k);
    if (it == m.end()) throw std::runtime_error(fmt::format("unknown {} {}", art, k));
    return it->second;
  }

  // Called for root topics, courses and root playlists only; their children are reached through
  // the parent row.
  void markieren(const char* entity, std::int64_t id) {
    sql::execute(db_, "INSERT INTO sample_sets (entity, entity_id, set_name) VALUES (?1, ?2, ?3)", entity, id, satz_);
  }

  // Inserts the topic, then descends into its children with the new id as parent. Position numbers
  // restart at 0 for each list under each topic.
  void thema(const json& o, std::optional<std::int64_t> parent, int rang, bool wurzel) {
    const json i18n = {{andere_, {{"name", v(o, "name")}}}};
    sql::execute(db_,
                 "INSERT INTO topics (parent_id, name, sort_order, created_at, updated_at, is_sample, i18n_json, note, uid)"
                 " VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?8)",
                 parent, t(o, "name"), rang, referenz_, wurzel, i18n.dump(), t(o, "note"), uid(satz_, key(o)));
    // The id must be read directly after the insert, since the next insert on this connection
    // replaces it.
    const auto id = db_.getLastInsertRowid();
    themen_[key(o)] = id;
    if (wurzel) markieren("topic", id);
    int r = 0;
    // Scenarios come before questions because a question looks up its scenario by key. Children
    // follow last, so a child's question can use a scenario of its parent, but a parent's question
    // cannot use one of its child.
    for (const auto& s : o.value("scenarios", json::array())) szenario(s, id, r++);
    r = 0;
    for (const auto& q : o.value("questions", json::array())) frage(q, id, r++);
    r = 0;
    for (const auto& c : o.value("children", json::array())) thema(c, id, r++, false);
  }

  void szenario(const json& o, std::int64_t topic, int rang) {
    const json i18n = {{andere_, {{"title", v(o, "title")}, {"body_md", v(o, "body")}}}};
    sql::execute(db_,
                 "INSERT INTO scenarios (topic_id, title, body_md, sort_order, created_at, updated_at, i18n_json, uid)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7)",
                 topic, t(o, "title"), t(o, "body"), rang, referenz_, i18n.dump(), uid(satz_, key(o)));
    szenarien_[key(o)] = db_.getLastInsertRowid();
  }

  // Resolves the options once per language: the base version is stored whole, the other one
  // contributes only what text_fields returns for the variant JSON. Scenario, difficulty and time
  // budget stay NULL when the source leaves them out.
  void frage(const json& o, std::int64_t topic, int rang) {
    const auto qtype = pflicht(o, "type").get<std::string>();
    const auto optionen = sprache(o.value("options", json::object()), lang_, bilder_).dump();
    const auto optionen_v = sprache(o.value("options", json::object()), andere_, bilder_);
    const json i18n = {{andere_,
                        {{"title", v(o, "title")},
                         {"body_md", v(o, "body")},
                         {"solution_md", v(o, "solution")},
                         {"options_json", question::qlang::text_fields(optionen_v)}}}};
    // Both checks run before the insert and on the same strings that are stored, so content they
    // refuse ends the build instead of reaching the database.
    question::options::validate_options(qtype, optionen);
    question::qlang::validate(qtype, t(o, "body"), optionen, i18n.dump());
    std::optional<std::int64_t> szenario;
    if (o.contains("scenario")) szenario = id_von(szenarien_, o["scenario"].get<std::string>(), "scenario");
    std::optional<std::int64_t> schwierigkeit;
    if (o.contains("difficulty")) schwierigkeit = o["difficulty"].get<std::int64_t>();
    std::optional<std::int64_t> budget;
    if (o.contains("time_budget_s")) budget = o["time_budget_s"].get<std::int64_t>();
    sql::execute(db_,
                 "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags,"
                 " created_at, updated_at, sort_order, source, time_budget_s, scenario_id, i18n_json, uid)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, ?10, 'beispiel', ?11, ?12, ?13, ?14)",
                 topic, qtype, t(o, "title"), t(o, "body"), optionen, t(o, "solution"), schwierigkeit,
                 o.value("tags", std::string()), referenz_, rang, budget, szenario, i18n.dump(), uid(satz_, key(o)));
    fragen_[key(o)] = db_.getLastInsertRowid();
    // Remembered because a session needs the question type to choose the payload form of its
    // simulated answers.
    frage_typ_[db_.getLastInsertRowid()] = qtype;
  }

  void kurs(const json& o, int rang) {
    const json i18n = {{andere_, {{"name", v(o, "name")}, {"description", v(o, "description")}}}};
    sql::execute(db_,
                 "INSERT INTO courses (name, semester, created_at, description, updated_at, is_sample, sort_order,"
                 " i18n_json) VALUES (?1, ?2, ?3, ?4, ?3, 1, ?5, ?6)",
                 t(o, "name"), t(o, "semester"), referenz_, t(o, "description"), rang, i18n.dump());
    const auto id = db_.getLastInsertRowid();
    kurse_[key(o)] = id;
    markieren("course", id);
    // The reference stays valid while other courses are added, as std::map does not move its
    // elements. The authored order matters: sessions take participants from the front, and group
    // sets address them by position.
    auto& liste = teilnehmende_[id];
    for (const auto& name : pflicht(o, "participants")) {
      sql::execute(db_,
                   "INSERT INTO participants (course_id, display_name, active, created_at, updated_at)"
                   " VALUES (?1, ?2, 1, ?3, ?3)",
                   id, name.get<std::string>(), referenz_);
      liste.push_back({db_.getLastInsertRowid(), name.get<std::string>()});
    }
  }

  // Roots and sections share one table and this one insert. A node without a parent is flagged as
  // sample; sections pass no course or topic. Every node needs a "key", sections included, because
  // the uid is built from it.
  std::int64_t knoten(const json& o, std::optional<std::int64_t> parent, const char* kind, int rang,
                      std::optional<std::int64_t> course, std::optional<std::int64_t> topic) {
    const json i18n = {{andere_, {{"name", v(o, "name")}, {"preamble_md", v(o, "preamble")}}}};
    sql::execute(db_,
                 "INSERT INTO playlists (parent_id, kind, name, course_id, topic_id, semester, preamble_md, sort_order,"
                 " created_at, updated_at, is_sample, i18n_json, uid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9,"
                 " ?10, ?11, ?12)",
                 parent, kind, t(o, "name"), course, topic, t(o, "semester"), t(o, "preamble"), rang, referenz_,
                 !parent.has_value(), i18n.dump(), uid(satz_, key(o)));
    return db_.getLastInsertRowid();
  }

  void playlist(const json& o, int rang) {
    std::optional<std::int64_t> course, topic;
    if (o.contains("course")) course = id_von(kurse_, o["course"].get<std::string>(), "course");
    if (o.contains("topic")) topic = id_von(themen_, o["topic"].get<std::string>(), "topic");
    const auto root = knoten(o, std::nullopt, "root", rang, course, topic);
    playlists_[key(o)] = root;
    // Kept so that a session row can carry its own copy of the playlist name and variant.
    namen_[root] = {t(o, "name"), json{{andere_, {{"name", v(o, "name")}}}}.dump()};
    markieren("playlist", root);
    int r = 0;
    for (const auto& s : pflicht(o, "sections")) {
      const auto sec = knoten(s, root, "section", r++, std::nullopt, std::nullopt);
      stationen_[root].push_back(sec);
      int i = 0;
      for (const auto& q : pflicht(s, "items")) {
        const auto fid = id_von(fragen_, q.get<std::string>(), "question");
        sql::execute(db_, "INSERT INTO playlist_items (playlist_id, question_id, sort_order) VALUES (?1, ?2, ?3)",
                     sec, fid, i++);
        // Lets a session find the item through playlist and question. If a question occurs twice
        // in one playlist, the later item replaces the earlier one here.
        items_[{root, fid}] = db_.getLastInsertRowid();
      }
    }
  }

  // Builds one simulated answer from the first form found: "weights" draws a single option,
  // "multi" decides each option separately, otherwise "values" or "texts" are taken in turn by k,
  // the participant's position in the session. The turn-based forms draw nothing from the
  // generator.
  json antwort(const json& spec, const std::string& qtype, std::mt19937& rng, std::size_t k) {
    if (spec.contains("weights")) {
      std::vector<std::string> ids;
      std::vector<double> w;
      for (const auto& [id, g] : spec["weights"].items()) {
        ids.push_back(id);
        w.push_back(g.get<double>());
      }
      // Weights are relative and need not add up to 1: {"a": 3, "b": 1} picks "a" with probability
      // 3/4. The options arrive sorted by key, so their order in the source has no effect.
      std::discrete_distribution<std::size_t> d(w.begin(), w.end());
      const auto& wahl = ids[d(rng)];
      // Multiple-choice types store a list even for a single drawn option, and a scale stores the
      // option key as an integer.
      if (qtype == "mc_multi" || qtype == "poll_multi") return {{"choices", json::array({wahl})}};
      if (qtype == "scale") return {{"value", std::stoll(wahl)}};
      return {{"choice", wahl}};
    }
    if (spec.contains("multi")) {
      json gewaehlt = json::array();
      std::uniform_real_distribution<double> u(0, 1);
      for (const auto& [id, p] : spec["multi"].items())
        if (u(rng) < p.get<double>()) gewaehlt.push_back(id);
      // When no option was drawn, the first key in sorted order is taken, so no answer has an
      // empty selection.
      if (gewaehlt.empty()) gewaehlt.push_back(spec["multi"].begin().key());
      return {{"choices", gewaehlt}};
    }
    // Numbers as the participant page sends them: {"value": 3}, never as text.
    if (qtype == "numeric" || qtype == "estimate") {
      const auto& werte = pflicht(spec, "values");
      // With values [3, 5], the participants at positions 0, 1 and 2 get 3, 5 and 3. Someone who
      // gives no answer still uses up their turn.
      const auto& wert = werte.at(k % werte.size());
      if (!wert.is_number()) throw std::runtime_error("answer value is no number: " + wert.dump());
      return {{"value", wert}};
    }
    const auto& texte = pflicht(spec, "texts");
    const auto text = sprache(texte[k % texte.size()], lang_, bilder_).get<std::string>();
    if (qtype == "wordcloud") return {{"words", json::array({text})}};
    if (qtype == "ideas") return {{"ideas", json::array({text})}};
    return {{"text", text}};
  }

  // Writes a session with its attendance, groups, questions, answers and audience questions. All
  // times except the authored start, end and suspension are offsets from the start. The number nr
  // enters the join code, the client ids and the random seed, so reordering sessions in the source
  // changes all three.
  void session(const json& o, int nr) {
    const auto course = id_von(kurse_, pflicht(o, "course").get<std::string>(), "course");
    std::optional<std::int64_t> playlist;
    if (o.contains("playlist")) playlist = id_von(playlists_, o["playlist"].get<std::string>(), "playlist");
    const auto start = pflicht(o, "started_at").get<std::string>();
    // A missing field and an explicit null both mean that the session has not ended; the
    // suspension below is read the same way.
    const auto ende = o.value("ended_at", json()).is_string() ? std::optional(o["ended_at"].get<std::string>())
                                                              : std::nullopt;
    const auto pause = o.value("suspended_at", json()).is_string()
                           ? std::optional(o["suspended_at"].get<std::string>())
                           : std::nullopt;
    std::optional<std::string> zustand, pl_name, pl_i18n;
    if (playlist) {
      pl_name = namen_[*playlist].first;
      pl_i18n = namen_[*playlist].second;
      if (pause) {
        // A suspended playlist session stores all section ids of its playlist and marks the first
        // as the standing one.
        const auto& st = stationen_[*playlist];
        zustand = json{{"station_ids", st}, {"standing_station_ids", json::array({st.front()})}}.dump();
      }
    }
    sql::execute(db_,
                 "INSERT INTO sessions (course_id, join_mode, join_code, started_at, ended_at, playlist_id,"
                 " question_lang, suspended_at, suspend_json, playlist_name, playlist_i18n_json)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                 course, o.value("join_mode", std::string("named")), fmt::format("DEMO{:02}", nr), start, ende,
                 playlist, lang_, pause, zustand, pl_name, pl_i18n);
    const auto sid = db_.getLastInsertRowid();
    // A fixed seed per session makes the answers repeatable. Every draw advances the same
    // generator, so one added or removed draw shifts all later answers of this session, but none
    // of another.
    std::mt19937 rng(static_cast<std::uint32_t>(4711 + nr));
    const auto& leute = teilnehmende_[course];
    // Without "present" the whole course attends. A larger number is capped at the course size, a
    // smaller one takes the first participants in the list.
    const auto da = std::min<std::size_t>(o.value("present", leute.size()), leute.size());
    std::vector<std::int64_t> sps;
    for (std::size_t i = 0; i < da; ++i) {
      sql::execute(db_,
                   "INSERT INTO session_participants (session_id, participant_id, display_label, client_id, joined_at)"
                   " VALUES (?1, ?2, ?3, ?4, ?5)",
                   sid, leute[i].first, leute[i].second, fmt::format("demo-{}-{}", nr, i + 1),
                   spaeter(start, 30 + static_cast<std::int64_t>(i) * 7));
      sps.push_back(db_.getLastInsertRowid());
    }
    int g = 0;
    // A group gets its own session participant row, without a participant id. That row is not
    // added to sps, so groups take no part in the answer simulation below.
    for (const auto& gr : o.value("groups", json::array())) {
      sql::execute(db_,
                   "INSERT INTO session_participants (session_id, display_label, client_id, joined_at)"
                   " VALUES (?1, ?2, ?3, ?4)",
                   sid, t(gr, "name"), fmt::format("group-{}", ++g), spaeter(start, 120));
      const auto gsp = db_.getLastInsertRowid();
      sql::execute(db_, "INSERT INTO session_groups (session_id, round, name, group_sp_id) VALUES (?1, 1, ?2, ?3)",
                   sid, t(gr, "name"), gsp);
      const auto gid = db_.getLastInsertRowid();
      // Members are zero-based positions among those present, not in the course list. A position
      // beyond the attendance throws.
      for (const auto& m : pflicht(gr, "members"))
        sql::execute(db_,
                     "INSERT INTO session_group_members (group_id, session_participant_id) VALUES (?1, ?2)", gid,
                     sps.at(m.get<std::size_t>()));
    }
    int k = 0;
    for (const auto& sq : pflicht(o, "questions")) {
      const auto fid = id_von(fragen_, pflicht(sq, "question").get<std::string>(), "question");
      // Questions open every seven minutes, starting four minutes in. With a start at 10:00:00,
      // the second one (k = 1) opens 660 seconds later at 10:11:00 and closes at 10:15:00.
      const auto auf = spaeter(start, 240 + k * 420);
      const bool offen = sq.value("open", false);
      // Stays NULL when the session has no playlist or the question is not on it.
      std::optional<std::int64_t> item;
      if (playlist)
        if (const auto it = items_.find({*playlist, fid}); it != items_.end()) item = it->second;
      sql::execute(db_,
                   "INSERT INTO session_questions (session_id, question_id, round, opened_at, closed_at, revealed_at,"
                   " sort_order, playlist_item_id) VALUES (?1, ?2, 1, ?3, ?4, ?4, ?5, ?6)",
                   sid, fid, auf, offen ? std::nullopt : std::optional(spaeter(auf, 240)), k, item);
      // Needed as the parent of the answers, so it is read before they are inserted.
      const auto sqid = db_.getLastInsertRowid();
      if (sq.contains("answers")) {
        const auto& spec = sq["answers"];
        const double anteil = spec.value("share", 0.9);
        std::uniform_real_distribution<double> u(0, 1);
        for (std::size_t i = 0; i < sps.size(); ++i) {
          // The draw lies in [0, 1), so a share of 1 lets everybody answer and a share of 0
          // nobody. It happens once per participant, whether or not an answer follows.
          if (u(rng) >= anteil) continue;
          // At most 200 seconds, which keeps each answer inside the 240 seconds a question is
          // open. The same number gives the submission time and the time taken.
          const auto sek = std::uniform_int_distribution<int>(15, 200)(rng);
          sql::execute(db_,
                       "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at,"
                       " time_taken_s, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?4)",
                       sqid, sps[i], antwort(spec, frage_typ_[fid], rng, i).dump(), spaeter(auf, sek),
                       static_cast<double>(sek));
        }
      }
      ++k;
    }
    int nr_qa = 0;
    for (const auto& qa : o.value("qa", json::array())) {
      ++nr_qa;
      // Audience questions are numbered from 1 within the session and arrive five minutes apart,
      // the first one 900 seconds after the start.
      sql::execute(db_,
                   "INSERT INTO session_qa (session_id, qa_no, author_label, text, votes, status, created_at, reach)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'all')",
                   sid, nr_qa, qa.value("author", std::string()), t(qa, "text"), qa.value("votes", 0),
                   qa.value("status", std::string("open")), spaeter(start, 600 + nr_qa * 300));
    }
    // The logged time ends with the session or, failing that, with its suspension; if neither is
    // set, the end stays NULL.
    if (playlist)
      sql::execute(db_,
                   "INSERT INTO playlist_time_log (playlist_id, session_id, started_at, ended_at) VALUES (?1, ?2, ?3, ?4)",
                   *playlist, sid, start, ende ? ende : pause);
    sessions_[key(o)] = sid;
  }

  // Replaces the authored positions in each round by participant ids. If the course's first four
  // participants have the ids 11 to 14, the round [[0, 1], [2, 3]] becomes [[11, 12], [13, 14]].
  // Positions refer to the whole course, even when a session is named, and one out of range
  // throws.
  void gruppen(const json& o) {
    const auto course = id_von(kurse_, pflicht(o, "course").get<std::string>(), "course");
    std::optional<std::int64_t> session;
    if (o.contains("session")) session = id_von(sessions_, o["session"].get<std::string>(), "session");
    const auto& leute = teilnehmende_[course];
    json runden = json::array();
    for (const auto& runde : pflicht(o, "rounds")) {
      json r = json::array();
      for (const auto& gruppe : runde) {
        json g = json::array();
        for (const auto& i : gruppe) g.push_back(leute.at(i.get<std::size_t>()).first);
        r.push_back(g);
      }
      runden.push_back(r);
    }
    sql::execute(db_,
                 "INSERT INTO course_group_sets (course_id, session_id, created_at, rounds_json, used_json, name)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                 course, session, pflicht(o, "created_at").get<std::string>(), runden.dump(),
                 o.value("used", json::object()).dump(), t(o, "name"));
  }

  SQLite::Database& db_;
  const Bilder& bilder_;
  std::string lang_;
  std::string andere_;
  // Name and time of the set being written; satz() sets both before anything else, as key lookups
  // and inserts depend on them.
  std::string satz_;
  std::string referenz_;
  // Row ids by "set:key", filled as rows are inserted.
  std::map<std::string, std::int64_t> themen_, szenarien_, fragen_, kurse_, playlists_, sessions_;
  std::map<std::int64_t, std::string> frage_typ_;
  // Participant ids and names by course id, in authored order.
  std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::string>>> teilnehmende_;
  std::map<std::int64_t, std::pair<std::string, std::string>> namen_;
  // Section ids by root playlist id, in playing order.
  std::map<std::int64_t, std::vector<std::int64_t>> stationen_;
  // Item id by root playlist and question, not by the section that holds the item.
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> items_;
};

// Packs the common reference date into digits, so "2024-03-15" becomes 20240315. A differing date
// in another set throws, as one file can carry only one such number.
std::int64_t application_id(const std::vector<Satz>& saetze) {
  std::string datum;
  for (const auto& s : saetze) {
    const auto d = pflicht(s.inhalt, "referenzdatum").get<std::string>();
    if (!datum.empty() && d != datum) throw std::runtime_error("the sets disagree on the reference date");
    datum = d;
  }
  // Also rejects an empty list of sets, where no date was ever assigned.
  if (datum.size() != 10) throw std::runtime_error("reference date must be YYYY-MM-DD");
  return std::stoll(datum.substr(0, 4) + datum.substr(5, 2) + datum.substr(8, 2));
}

// Every "@bild:NAME" in the text becomes the image's stored reference.
std::string bilder_einsetzen(const std::string& text, const Bilder& bilder) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto fund = text.find("@bild:", pos);
    if (fund == std::string::npos) break;
    out.append(text, pos, fund - pos);
    auto ende = fund + 6;
    // The name runs to the first character that is not a letter, digit, dot, hyphen or underscore.
    // A full stop directly behind an image name therefore counts as part of it and leads to the
    // unknown image error.
    while (ende < text.size() && (std::isalnum(static_cast<unsigned char>(text[ende])) || text[ende] == '.' ||
                                  text[ende] == '-' || text[ende] == '_'))
      ++ende;
    const auto name = text.substr(fund + 6, ende - fund - 6);
    const auto it = bilder.find(name);
    if (it == bilder.end()) throw std::runtime_error("unknown image " + name);
    out += it->second;
    // The search continues behind the name in the source text, so inserted references are not
    // scanned again.
    pos = ende;
  }
  out.append(text, pos);
  return out;
}

}  // namespace

json sprache(const json& wert, std::string_view lang, const Bilder& bilder) {
  // This test has to come before the general object case, since a pair is an object too and would
  // otherwise be kept with both languages.
  if (ist_paar(wert)) return wert[std::string(lang)];
  if (wert.is_string()) return bilder_einsetzen(wert.get<std::string>(), bilder);
  if (wert.is_object()) {
    json out = json::object();
    // Only values are resolved; keys stay as authored, so options have the same keys in both
    // languages.
    for (const auto& [k, v] : wert.items()) out[k] = sprache(v, lang, bilder);
    return out;
  }
  if (wert.is_array()) {
    json out = json::array();
    for (const auto& v : wert) out.push_back(sprache(v, lang, bilder));
    return out;
  }
  // Numbers, booleans and null do not depend on the language.
  return wert;
}

Satz satz_lesen(const std::filesystem::path& datei) {
  const auto text = datei_lesen(datei);
  auto inhalt = json::parse(text);
  // Braced initialisers are evaluated from left to right, so the name is copied out before the
  // JSON is moved. The stamp hashes the raw file text, so even a change in white space alters it.
  return {pflicht(inhalt, "set").get<std::string>(), std::move(inhalt), media::sha256_hex(text).substr(0, 16)};
}

// Returns the map that texts are resolved with. Without a source folder the map is empty, and a
// looked-up image name then fails as unknown.
Bilder bilder_schreiben(const std::filesystem::path& quelle, const std::filesystem::path& ziel) {
  Bilder bilder;
  std::filesystem::create_directories(ziel);
  std::vector<std::filesystem::path> dateien;
  if (std::filesystem::is_directory(quelle))
    for (const auto& e : std::filesystem::directory_iterator(quelle))
      if (e.is_regular_file()) dateien.push_back(e.path());
  // Directory iteration has no defined order; sorting makes every run process the images in the
  // same sequence.
  std::sort(dateien.begin(), dateien.end());
  for (const auto& p : dateien) {
    const auto inhalt = datei_lesen(p);
    // Images with equal content and extension share one target file, while each authored name
    // keeps its own map entry.
    const auto name = media::sha256_hex(inhalt) + p.extension().string();
    std::ofstream(ziel / name, std::ios::binary) << inhalt;
    bilder[p.filename().string()] = "media/" + name;
  }
  return bilder;
}

// Builds in a side file next to the target and copies the finished database over at the end. The
// old target is removed first, so after a failed build there is no target file rather than an
// outdated one.
void datenbank_schreiben(const std::vector<Satz>& saetze, const Bilder& bilder, std::string_view lang,
                         const std::filesystem::path& ziel) {
  auto bau = ziel;
  bau += ".bau";
  // Clears what an interrupted run may have left, including SQLite's write-ahead log and shared
  // memory files; removing a file that does not exist is no error.
  for (const auto* endung : {"", "-wal", "-shm"}) std::filesystem::remove(bau.string() + endung);
  std::filesystem::remove(ziel);
  {
    // The inner block ends the store's lifetime before the build files are deleted below.
    auto store = store::Store::open(bau);
    store.with([&](SQLite::Database& db) {
      db.exec(fmt::format("PRAGMA application_id = {}", application_id(saetze)));
      sql::in_savepoint(db, "beispieldaten", [&] {
        // One writer serves all sets of the edition, so their rows share one connection and one
        // collection of ids.
        Schreiber w(db, bilder, lang);
        for (const auto& s : saetze) w.satz(s);
      });
    });
    store.backup_to(ziel);
  }
  for (const auto* endung : {"", "-wal", "-shm"}) std::filesystem::remove(bau.string() + endung);
}

// The target's media folder is emptied first, so images no longer in the source do not linger
// under their old content names. Source and target must therefore be different folders. Both
// editions use the same image map and parsed sets and differ only in the language passed on.
void erzeugen(const std::filesystem::path& quelle, const std::filesystem::path& ziel) {
  std::filesystem::create_directories(ziel);
  std::filesystem::remove_all(ziel / "media");
  const auto bilder = bilder_schreiben(quelle / "media", ziel / "media");
  const std::vector<Satz> saetze{satz_lesen(quelle / "einstieg.json"), satz_lesen(quelle / "fragetypen.json")};
  datenbank_schreiben(saetze, bilder, "de", ziel / "zentavio.db");
  datenbank_schreiben(saetze, bilder, "en", ziel / "zentavio.en.db");
}

}  // namespace zv::tools::beispieldaten
