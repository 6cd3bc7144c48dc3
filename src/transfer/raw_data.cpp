// The raw data of a scope: the builder that lists its sessions and questions, makes their sheets
// and turns each answer row into its cells, in every language of the headers.
#include "transfer/raw_data.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "media/upload.hpp"
#include "question/mischen.hpp"
#include "question/qlang.hpp"
#include "question/sketch.hpp"
#include "common/json/lookup.hpp"
#include "answers/analysis.hpp"
#include "stats/bilanz.hpp"
#include "stats/item_analysis.hpp"
#include "store/sql.hpp"
#include "transfer/export.hpp"
#include "transfer/raw_cells.hpp"
#include "transfer/raw_columns.hpp"
#include "transfer/raw_rows.hpp"
#include "transfer/raw_texts.hpp"

namespace zv::transfer::raw_data {
namespace {

using nlohmann::json;
namespace col = transfer::column;
namespace lookup = common::json::lookup;
namespace qlang = question::qlang;
using raw_texts::Themen;

// One listed session. The segments are loaded while its answer rows are being made and dropped
// when the next session begins, so that those of one session at most are held; the playlist cells
// stay, since both sheets use them.
struct Sitzung {
  std::int64_t id = 0;
  std::string playlist_name;
  json playlist_i18n;
  std::unordered_map<std::int64_t, std::string> segmente;
  std::vector<Cell> playlist_cells;  // per language of LANGS
};

// What one payload gives for one question, ready to be copied into rows. The verdict is kept
// beside its cell because the standings are counted from it, and a grade by hand can replace both
// for a single row.
struct AusAntwort {
  Cell antwort, zahl, roh, korrekt, punkte, skizze, datei, konfidenz;
  std::uint8_t verdict = answers::analysis::NotGradable;
};

// Where the standings' two cells stand in an answer row.
std::size_t kopf_spalte(std::string_view name) {
  // A name that is not in the list gives the list's size, which is the place of the first language
  // cell, so the names below must match the column list exactly.
  return static_cast<std::size_t>(std::ranges::find(raw_columns::antworten(), name) - raw_columns::antworten().begin());
}
// Looked up once at program start. The column list is a static inside its function and is built by
// this very call, so the order in which source files are initialised does not matter.
const std::size_t bilanz_richtig_spalte = kopf_spalte("bilanz_richtig");
const std::size_t bilanz_gewertet_spalte = kopf_spalte("bilanz_gewertet");

// Whether the scope's rows are all answers of each of its sessions but the plenum's: a filter
// drops questions only by topic, since every question played in a listed session counts as used.
bool ganze_sitzungen(const Scope& scope) {
  // With a topic filter, a session with questions on topics 1 and 2 may show just those on topic
  // 1. Its standings can then not be counted from the exported rows.
  if (const auto* f = std::get_if<Scope::Filter>(&scope.art)) return !f->filter.topic_id;
  if (const auto* fs = std::get_if<Scope::FilterSession>(&scope.art)) return !fs->filter.topic_id;
  return true;
}

// A client id that SQL's LIKE 'group-%' takes, which ignores the case of ASCII letters.
bool group_like(std::string_view client_id) {
  // "GROUP-7" passes, since capitals are lowered before they are compared; "group7" fails at the
  // dash, and a shorter id fails on its length.
  constexpr std::string_view prefix = "group-";
  if (client_id.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = client_id[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// Holds a read transaction on a connection that has none, so that the two passes of the builder
// see the same rows.
class Lesetransaktion {
 public:
  // SQLite's autocommit flag is nonzero while no transaction is open. If the caller already opened
  // one, this object neither begins nor ends anything.
  explicit Lesetransaktion(SQLite::Database& db) : db_(db), eigene_(sqlite3_get_autocommit(db.getHandle()) != 0) {
    if (eigene_) db_.exec("BEGIN");
  }
  ~Lesetransaktion() {
    // The second test covers a transaction that SQLite has already rolled back after an error,
    // where a COMMIT would fail. The C call is used because a destructor must not throw.
    if (eigene_ && sqlite3_get_autocommit(db_.getHandle()) == 0)
      (void)sqlite3_exec(db_.getHandle(), "COMMIT", nullptr, nullptr, nullptr);
  }
  Lesetransaktion(const Lesetransaktion&) = delete;
  Lesetransaktion& operator=(const Lesetransaktion&) = delete;

 private:
  SQLite::Database& db_;
  bool eigene_;
};

// Works in two passes over one snapshot. The constructor lists the sessions and questions and
// finishes their two sheets and all headers; answers() then streams the answer rows, looking up
// what the first pass listed. The read transaction is a member and so lasts as long as the object.
class Aufbau {
 public:
  // Everything but the answer rows: the sessions and questions in order of their first answer
  // (found through the played questions), their sheets, and the languages of all headers.
  Aufbau(SQLite::Database& db, const Scope& scope, bool anonymize, const Exporter& exporter)
      : db_(db), transaktion_(db), scope_(scope), anonymize_(anonymize), exporter_(exporter) {
    // Just the scope that names a single session is checked here, so that an unknown id is
    // reported as not found instead of giving empty sheets.
    if (const auto* one = std::get_if<Scope::Session>(&scope.art))
      if (!store::sql::maybe_one<std::int64_t>(db_, "SELECT id FROM sessions WHERE id = ?1", one->id))
        throw AppError::not_found();
    // The topics come first because the question rows below already ask for topic paths, and a
    // path is kept once it has been made.
    load_topics();
    auto st = prepare_answers(db_, scope, Zeilen::played);
    while (st.executeStep()) {
      sitzung_listen(st, col::integer(st.getColumn(S_ID)));
      (void)frage_index(st, col::integer(st.getColumn(Q_ID)));
    }
    // The order from here on is fixed. The question rows load the translations, the languages are
    // collected from these, and the headers and language cells need the languages. The session
    // rows come last because they copy the playlist cells that fassungen_bereiten makes.
    fragen_table_.name = "Fragen";
    fragen_table_.rows = question_rows();
    collect_languages();
    fragen_table_.header = fragen_header();
    fragen_language_cells(fragen_table_);
    fassungen_bereiten();
    antworten_header_ = antworten_header();
    sessions_table_.name = "Sessions";
    sessions_table_.header = sessions_header();
    sessions_table_.rows = session_rows();
  }

  const std::vector<std::string>& answers_header() const { return antworten_header_; }
  Table& fragen() { return fragen_table_; }
  Table& sessions() { return sessions_table_; }

  // The answer statement stepped once; each row goes to the sink finished, language cells and all.
  // A session's rows wait for its last one: their standings are counted from the rows themselves.
  void answers(RowSink& sink) {
    sink.begin("Antworten", antworten_header_);
    auto st = prepare_answers(db_, scope_);
    while (st.executeStep()) {
      // Must run before answer_row, which moves on to the new session: the waiting rows would
      // otherwise get the standings of the wrong one.
      if (aktuelle_ && sitzungen_[*aktuelle_].id != col::integer(st.getColumn(S_ID))) sitzung_abgeben(sink);
      wartend_.push_back(answer_row(st));
    }
    // The last session has no following row to trigger its handover. Without any answer rows this
    // call does nothing, and the sink still gets its begin and end.
    sitzung_abgeben(sink);
    sink.end();
  }

 private:
  void load_topics() {
    store::sql::for_each_row(
        db_, "SELECT id, parent_id, name, i18n_json FROM topics", [&](const SQLite::Statement& st) {
          themen_.add(col::integer(st.getColumn(0)), col::optional_integer(st.getColumn(1)), col::text(st.getColumn(2)),
                      common::json::parse_or_null(col::optional_text(st.getColumn(3)).value_or("")));
        });
  }

  // Gives a question its place in fragen_ at first sight and returns the same place later. The
  // number is taken from the size before the push, so the push must follow at once.
  std::uint32_t frage_index(SQLite::Statement& st, std::int64_t id) {
    const auto [it, neu] = frage_pos_.try_emplace(id, static_cast<std::uint32_t>(fragen_.size()));
    if (neu) {
      Frage f;
      f.id = id;
      f.qtype = col::text(st.getColumn(Q_TYPE));
      f.topic_id = col::optional_integer(st.getColumn(Q_TOPIC));
      f.options = common::json::parse_or_null(col::text(st.getColumn(Q_OPTIONS)));
      f.grading_body = col::text(st.getColumn(Q_GRADING_BODY));
      fragen_.push_back(std::move(f));
    }
    return it->second;
  }

  void sitzung_listen(SQLite::Statement& st, std::int64_t id) {
    // Compares with the last listed session alone, which is enough because the rows of a session
    // come one after another.
    if (!sitzungen_.empty() && sitzungen_.back().id == id) return;
    Sitzung s;
    s.id = id;
    s.playlist_name = col::optional_text(st.getColumn(PL_NAME_AGAIN)).value_or("");
    s.playlist_i18n = common::json::parse_or_null(col::optional_text(st.getColumn(PL_I18N)).value_or(""));
    sitzung_pos_.emplace(id, static_cast<std::uint32_t>(sitzungen_.size()));
    sitzungen_.push_back(std::move(s));
  }

  // The listed place of a row's question or session; both passes read one snapshot, so the
  // answers name no other.
  template <class Map>
  static std::uint32_t gelistet(const Map& map, std::int64_t id) {
    const auto it = map.find(id);
    if (it == map.end()) throw AppError::db("the answers changed during the export");
    return it->second;
  }

  // The rows of one session are consecutive: its segments and cells are made when its first row
  // arrives, and those of the session before are let go.
  std::uint32_t sitzung_betreten(SQLite::Statement& st, std::int64_t id) {
    // The quick way out for all rows of a session but its first. The cells and the seed set below
    // are shared by these rows.
    if (aktuelle_ && sitzungen_[*aktuelle_].id == id) return *aktuelle_;
    if (aktuelle_) sitzungen_[*aktuelle_].segmente = {};
    const auto index = gelistet(sitzung_pos_, id);
    aktuelle_ = index;
    auto& s = sitzungen_[index];
    // Delayed until the first answer row, so that a build of the sheets without answers is spared
    // these reads.
    if (!vorbereitet_) sitzungen_vorbereiten();
    if (mit_segment_.contains(id)) s.segmente = stats::item_analysis::segment_je_person(db_, id);
    const auto started = col::text(st.getColumn(S_START));
    // The seed comes from the session's id and its start text as stored; reihenfolge uses it to
    // repeat the shuffle.
    saat_ = question::mischen::saat(id, started);
    // Eight cells in column order, from "session_id" to "beitrittsmodus", copied into each row of
    // the session. The question language is kept apart because its column stands last of the fixed
    // ones.
    sitzung_cells_ = {Cell::integer(id),
                      Cell::text(started),
                      Cell::integer_or_empty(col::optional_integer(st.getColumn(S_COURSE))),
                      Cell::text_or_empty(col::optional_text(st.getColumn(CO_NAME))),
                      Cell::text_or_empty(col::optional_text(st.getColumn(CO_SEMESTER))),
                      Cell::integer_or_empty(col::optional_integer(st.getColumn(S_PLAYLIST))),
                      Cell::text_or_empty(col::optional_text(st.getColumn(PL_NAME))),
                      Cell::text(col::text(st.getColumn(JOIN_MODE)))};
    fragensprache_ = Cell::text(qlang::normalize(col::text(st.getColumn(S_LANG))));
    return index;
  }

  // What the standings of all listed sessions need, and which sessions have a poll that could
  // segment, each in one pass: the played questions have no index by session, so a read per
  // session would pass over all of them once per session. Where the rows are all of each session's
  // answers, the standings are counted from them and only the questions that may count are read
  // here; a scope that leaves some of a session's questions out has its standings read whole.
  void sitzungen_vorbereiten() {
    // Afterwards exactly one of kandidaten_ and staende_ is set; answer_row and stand_von tell the
    // two ways of counting apart by this.
    vorbereitet_ = true;
    std::vector<std::int64_t> ids;
    for (const auto& s : sitzungen_) ids.push_back(s.id);
    if (ganze_sitzungen(scope_))
      kandidaten_ = stats::bilanz::candidates_of(db_, ids);
    else
      staende_ = stats::bilanz::staende(db_, ids, false);
    // SQLite reports the type 'true' for a JSON true alone, so a "segment" of 1 or of the text
    // "true" does not mark a poll. Sessions without such a poll are spared the segment query
    // later.
    store::sql::for_each_row(
        db_,
        "SELECT DISTINCT sq.session_id FROM session_questions sq JOIN questions q ON q.id = sq.question_id\n"
        " WHERE q.qtype = 'poll' AND json_valid(q.options_json) AND json_type(q.options_json, '$.segment') = 'true'\n"
        "   AND sq.session_id IN (SELECT value FROM json_each(?1))",
        [&](const SQLite::Statement& st) { mit_segment_.insert(st.getColumn(0).getInt64()); },
        stats::item_analysis::id_list(ids));
  }

  // "P" and the course participant for linked ones, else "S" and the session participant.
  std::pair<Cell, Cell> teilnehmer(SQLite::Statement& st, std::int64_t sp_id, bool group) {
    const auto linked = col::optional_integer(st.getColumn(SP_PARTICIPANT));
    // The letter keeps the two kinds of id apart: course participant 5 is "P5" and session
    // participant 5 is "S5". A linked person has the same key in all sessions, an unlinked one a
    // key per session.
    std::string key = linked ? "P" + std::to_string(*linked) : "S" + std::to_string(sp_id);
    // Groups keep their key and label even in an anonymous export.
    if (!anonymize_ || group) return {Cell::text(std::move(key)), Cell::text(col::text(st.getColumn(SP_LABEL)))};
    // Numbers follow the first appearance: the keys P7, S3, P7 become 1, 2, 1, so a linked person
    // can still be followed across sessions. The size is read before the insertion, hence the
    // added one.
    const auto [it, neu] = nummern_.try_emplace(std::move(key), static_cast<std::int64_t>(nummern_.size()) + 1);
    const auto n = std::to_string(it->second);
    return {Cell::text("T" + n), Cell::text(std::string(tr("Teilnehmer", "Participant")) + " " + n)};
  }

  // The pushes below follow the column list one by one, then come four cells per language. A push
  // left out would shift the later cells under the wrong headers.
  Row answer_row(SQLite::Statement& st) {
    const auto session_id = col::integer(st.getColumn(S_ID));
    // Has to come before the other cells: it sets the seed, the session cells, the question
    // language and the way of counting that are used further down.
    const auto& sitzung = sitzungen_[sitzung_betreten(st, session_id)];
    const auto q_id = col::integer(st.getColumn(Q_ID));
    const auto f_index = gelistet(frage_pos_, q_id);
    const auto& frage = fragen_[f_index];
    const auto sp_id = col::integer(st.getColumn(SP_ID));
    const auto client = st.getColumn(SP_CLIENT);
    if (!client.isText()) throw AppError::db("column client_id holds no text");
    // Points into the current row of the statement and is good until the next step, so it must not
    // be kept beyond this call.
    const std::string_view client_id = client.getText();
    const bool group = client_id.starts_with("group-");
    const auto sq_id = col::integer(st.getColumn(SQ_ID));

    // The reference holds until the next call of aus_antwort, which may clear the memo or
    // overwrite the single slot.
    const auto& aus = aus_antwort(f_index, col::text(st.getColumn(A_PAYLOAD)));

    const auto shuffle = col::optional_integer(st.getColumn(SQ_SHUFFLE));
    // The order is the same for all answers to one session question, so it is worked out when that
    // question changes. The start value -1 makes the first row compute it.
    if (sq_id != reihenfolge_sq_) {
      reihenfolge_sq_ = sq_id;
      reihenfolge_ = reihenfolge(frage, shuffle, saat_);
    }

    Row row;
    row.reserve(antworten_header_.size());
    row.push_back(Cell::text(exporter_.nutzer_id));
    row.push_back(Cell::text(exporter_.nutzer));
    row.insert(row.end(), sitzung_cells_.begin(), sitzung_cells_.end());
    auto [key, label] = teilnehmer(st, sp_id, group);
    row.push_back(std::move(key));
    row.push_back(std::move(label));
    row.push_back(Cell::integer(group ? 1 : 0));
    row.push_back(Cell::integer(sq_id));
    // The stored position counts from 0 and the sheet from 1, so 0 is shown as 1.
    row.push_back(Cell::integer(col::integer(st.getColumn(SQ_SORT)) + 1));
    row.push_back(Cell::integer(col::integer(st.getColumn(SQ_ROUND))));
    row.push_back(Cell::integer(q_id));
    row.push_back(Cell::text(frage.qtype));
    row.push_back(Cell::text(col::text(st.getColumn(Q_TITLE))));
    row.push_back(Cell::integer_or_empty(frage.topic_id));
    row.push_back(frage.topic_id ? topic_path(*frage.topic_id) : Cell::empty());
    row.push_back(aus.antwort);
    row.push_back(aus.zahl);
    row.push_back(aus.roh);
    // A grade by hand is a percentage and replaces both computed cells: 75 gives "korrekt" 0 and
    // "punkte" 0.75, and 100 gives 1 and 1.0.
    const auto grade = col::optional_integer(st.getColumn(A_GRADE));
    if (grade) {
      row.push_back(Cell::integer(*grade >= 100 ? 1 : 0));
      row.push_back(Cell::real(static_cast<double>(*grade) / 100.0));
    } else {
      row.push_back(aus.korrekt);
      row.push_back(aus.punkte);
    }
    const auto time = st.getColumn(A_TIME);
    // An unknown duration stays empty, since a 0 would pull down averages made from the sheet.
    row.push_back(time.isNull() ? Cell::empty() : Cell::real(time.getDouble()));
    row.push_back(Cell::text(col::text(st.getColumn(A_SUBMITTED))));
    const bool excluded = col::flag(st.getColumn(EXCLUDED));
    row.push_back(Cell::integer(excluded ? 1 : 0));
    // The percentage as entered, so that a row graded by hand can be told from one graded by the
    // program.
    row.push_back(Cell::integer_or_empty(grade));
    const auto comment = col::optional_text(st.getColumn(A_COMMENT));
    row.push_back(comment && !comment->empty() ? Cell::text(*comment) : Cell::empty());
    row.push_back(aus.skizze);
    row.push_back(reihenfolge_);
    row.push_back(aus.datei);
    // The standings' cells, filled in when the session's last row has been counted.
    row.push_back(Cell::empty());
    row.push_back(Cell::empty());
    // Without candidates the standings were already read whole, and nothing is counted here. The
    // grade by hand decides the verdict here too, so that the standings agree with the "korrekt"
    // cell.
    if (kandidaten_)
      tally_.answer(
          sq_id, sp_id, group_like(client_id), excluded, grade.has_value(),
          grade ? std::uint8_t{*grade >= 100 ? answers::analysis::Right : answers::analysis::Wrong} : aus.verdict);
    // The caller appends this row after the return, so the present size is the index it will have.
    // Group rows are not noted and keep both standings' cells empty.
    if (!group) wartende_person_.emplace_back(wartend_.size(), sp_id);
    row.push_back(antwortgruppe(frage.qtype, col::optional_text(st.getColumn(A_CLUSTER))));
    row.push_back(aus.konfidenz);
    const auto segment = sitzung.segmente.find(sp_id);
    row.push_back(segment == sitzung.segmente.end() ? Cell::empty() : Cell::text(segment->second));
    row.push_back(fragensprache_);
    language_cells(row, frage, sitzung);
    return row;
  }

  // The waiting rows of the session at hand get their standings and go to the sink.
  void sitzung_abgeben(RowSink& sink) {
    // No session has been entered when there were no answer rows.
    if (!aktuelle_) return;
    const auto id = sitzungen_[*aktuelle_].id;
    // Has to be asked for before the tally is cleared below.
    const auto stand = stand_von(id);
    const auto graded = Cell::integer(static_cast<std::int64_t>(stand.graded));
    for (const auto& [index, sp_id] : wartende_person_) {
      auto& row = wartend_[index];
      // A person without an entry has 0 right answers but the same number of graded questions as
      // the others: with 5 graded, the row shows 0 and 5.
      const auto it = stand.per_participant.find(sp_id);
      row[bilanz_richtig_spalte] =
          Cell::integer(it == stand.per_participant.end() ? 0 : static_cast<std::int64_t>(it->second.first));
      row[bilanz_gewertet_spalte] = graded;
    }
    for (auto& row : wartend_) sink.row(std::move(row));
    // The noted indices count from the start of wartend_, so both lists and the tally are emptied
    // together before the next session.
    wartend_.clear();
    wartende_person_.clear();
    tally_.clear();
  }

  stats::bilanz::Stand stand_von(std::int64_t id) {
    // The standings are moved out, not copied, since a session is handed over once. A session
    // without an entry gets a default Stand.
    if (staende_) {
      const auto it = staende_->find(id);
      return it == staende_->end() ? stats::bilanz::Stand{} : std::move(it->second);
    }
    // An empty list with a lasting address, so that the choice below can pass either list by
    // reference without a copy.
    static const std::vector<stats::bilanz::Candidate> keine;
    const auto found = kandidaten_->find(id);
    return tally_.stand(db_, id, found == kandidaten_->end() ? keine : found->second, false);
  }

  // The cells that depend only on the question and the stored payload. Short payloads repeat
  // (the same choice, the same order), so they are parsed and graded once per question.
  const AusAntwort& aus_antwort(std::uint32_t f_index, std::string raw) {
    // All memos together stay below a bound, so that memory stays flat whatever the archive holds.
    if (memo_entries_ >= memo_max_total) {
      antworten_memo_.clear();
      memo_entries_ = 0;
    }
    auto& memo = antworten_memo_[f_index];
    if (const auto it = memo.find(raw); it != memo.end()) return it->second;
    const auto& frage = fragen_[f_index];
    json payload = common::json::parse_or_null(raw);
    // Up to 256 bytes are remembered. A longer payload, or a new one for a question whose memo is
    // full, is worked out each time it occurs.
    AusAntwort a;
    // Free texts rarely repeat: a bounded memo keeps them from growing with the archive.
    const bool kurz = raw.size() <= memo_max_bytes && memo.size() < memo_max_entries;
    // Copied before the next line can rewrite the text: later rows are looked up by the payload as
    // stored, not by the anonymous form.
    std::string key = kurz ? raw : std::string();
    // Comes before all cells, so that the answer text, the files and the raw text are made from
    // the same payload. The text is written anew just when a member went; otherwise it stays
    // exactly as stored.
    if (anonymize_ && drop_sender_members(payload)) raw = common::json::dump(payload);
    a.antwort = Cell::text(answers::analysis::answer_text(frage.qtype, frage.options, payload));
    a.zahl = antwort_zahl(frage.qtype, payload);
    a.roh = Cell::text(std::move(raw));
    const auto verdict = answers::analysis::is_correct(frage.qtype, frage.options, frage.grading_body, payload);
    // An answer that cannot be graded gets an empty cell, not a 0, which would read as wrong.
    a.korrekt = verdict == answers::analysis::NotGradable ? Cell::empty() : Cell::integer(verdict);
    a.verdict = verdict;
    a.punkte =
        Cell::real_or_empty(answers::analysis::score_of(frage.qtype, frage.options, frage.grading_body, payload));
    a.skizze = skizze(payload);
    a.datei = dateien(payload);
    a.konfidenz = konfidenz(payload);
    // Kept in one slot that the next such payload overwrites; the caller has copied its cells by
    // then.
    if (!kurz) {
      einzeln_ = std::move(a);
      return einzeln_;
    }
    ++memo_entries_;
    return memo.emplace(std::move(key), std::move(a)).first->second;
  }

  Cell topic_path(std::int64_t topic_id) {
    // A new entry starts as an empty cell and is filled at once. A topic whose path comes out
    // empty is remembered too and not looked up again.
    const auto [it, neu] = pfade_.try_emplace(topic_id);
    if (neu) it->second = Cell::text_or_empty(themen_.pfad(topic_id));
    return it->second;
  }

  // Rows, fragen_ and frage_texte_ share one index, which the later language steps rely on; each
  // pass of the loop must therefore add exactly one row and one text.
  std::vector<Row> question_rows() {
    std::vector<Row> rows;
    SQLite::Statement st(db_,
                         "SELECT id, qtype, title, body_md, options_json, topic_id, time_budget_s, difficulty, tags,"
                         " i18n_json FROM questions WHERE id = ?1");
    for (auto& frage : fragen_) {
      // SQLite takes new bindings after a reset, so the statement is prepared once and reset for
      // each question.
      st.reset();
      store::sql::bind_all(st, frage.id);
      if (!st.executeStep()) throw store::sql::NoRow();
      const auto qtype = col::text(st.getColumn(1));
      const auto title = col::text(st.getColumn(2));
      const auto body = col::text(st.getColumn(3));
      const auto options = common::json::parse_or_null(col::text(st.getColumn(4)));
      frage.i18n = common::json::parse_or_null(col::optional_text(st.getColumn(9)).value_or(""));
      frage_texte_.push_back({title, body, options});
      Row row{Cell::text(exporter_.nutzer_id),
              Cell::text(exporter_.nutzer),
              Cell::integer(frage.id),
              Cell::text(qtype),
              Cell::text(title),
              Cell::text(body),
              Cell::text(raw_texts::options_text(qtype, options)),
              Cell::text(raw_texts::solution_text(qtype, options, body)),
              Cell::integer_or_empty(col::optional_integer(st.getColumn(5))),
              Cell::empty(),
              Cell::integer_or_empty(col::optional_integer(st.getColumn(6))),
              Cell::integer_or_empty(col::optional_integer(st.getColumn(7))),
              Cell::text(col::text(st.getColumn(8)))};
      // Index 9 is "thema", left empty in the list above and filled just for questions that have a
      // topic.
      if (const auto topic = col::optional_integer(st.getColumn(5))) row[9] = topic_path(*topic);
      if (qlang::has_lang(frage.i18n, "en")) {
        // The overlay changes the options it is given, so it works on a copy and the base options
        // stay usable for the cells below.
        json en_options = options;
        const auto en = qlang::overlay("en", title, body, "", en_options, frage.i18n);
        row.push_back(Cell::text(en.title));
        row.push_back(Cell::text(en.body_md));
        row.push_back(Cell::text(raw_texts::options_text(qtype, en_options)));
        row.push_back(Cell::text(raw_texts::solution_text(qtype, en_options, en.body_md)));
      } else {
        // Four empty cells hold the English places, so that "mischen" and "alles_oder_nichts" stay
        // under their headers.
        row.insert(row.end(), 4, Cell::empty());
      }
      // Empty means that the setting does not apply to the type, while 0 means that it applies and
      // is off.
      row.push_back(is_choice_type(qtype) ? Cell::integer(lookup::is_true(options, "shuffle") ? 1 : 0) : Cell::empty());
      row.push_back(qtype == "mc_multi" ? Cell::integer(lookup::is_true(options, "all_or_nothing") ? 1 : 0)
                                        : Cell::empty());
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void collect_languages() {
    std::vector<std::string> extra;
    for (std::size_t i = 0; i < fragen_.size(); ++i) {
      const auto& i18n = fragen_[i].i18n;
      if (!i18n.is_object()) continue;
      const auto& base = frage_texte_[i];
      for (const auto& [lang, variant] : i18n.items()) {
        // English has its own fixed columns and is left out; a language already found needs no
        // second look.
        if (lang == "en" || std::ranges::find(extra, lang) != extra.end()) continue;
        if (!qlang::has_lang(i18n, lang)) continue;
        json options = base.options;
        const auto texts = qlang::overlay(lang, base.title, base.body, "", options, i18n);
        // A language gets columns only if its overlay changes the title, the body or the options
        // of some question, or if a topic or playlist name below brings it in.
        if (texts.title != base.title || texts.body_md != base.body || options != base.options) extra.push_back(lang);
      }
    }
    for (const auto& frage : fragen_)
      if (frage.topic_id)
        for (const auto& [name, i18n] : themen_.kette(*frage.topic_id))
          raw_texts::sprachen_sammeln(extra, *i18n, *name);
    for (const auto& s : sitzungen_) raw_texts::sprachen_sammeln(extra, s.playlist_i18n, s.playlist_name);
    // Sorted, so that the column order does not depend on which question came first. If "fr" and
    // then "es" are found, extra_ is es, fr and langs_ is en, es, fr.
    std::ranges::sort(extra);
    extra_ = extra;
    langs_ = {"en"};
    langs_.insert(langs_.end(), extra.begin(), extra.end());
  }

  std::vector<std::string> fragen_header() const {
    // With "fr" as the one further language this makes 19 + 4 + 2 = 25 columns: four texts in
    // French, then the topic in English and French. The order must match fragen_language_cells.
    auto header = raw_columns::fragen();
    for (const auto& l : extra_)
      for (const char* base : {"titel", "text", "optionen", "loesung"}) header.push_back(std::string(base) + "_" + l);
    for (const auto& l : langs_) header.push_back("thema_" + l);
    return header;
  }

  std::vector<std::string> antworten_header() const {
    // Four columns per language, in the order in which language_cells pushes them. English and
    // French together give 40 + 8 = 48 columns.
    auto header = raw_columns::antworten();
    for (const auto& l : langs_)
      for (const char* base : {"frage_titel", "antwort", "thema", "playlist"})
        header.push_back(std::string(base) + "_" + l);
    return header;
  }

  std::vector<std::string> sessions_header() const {
    auto header = raw_columns::sessions();
    for (const auto& l : langs_) header.push_back("playlist_" + l);
    return header;
  }

  // The topic's path per language of LANGS, once per topic.
  const std::vector<Cell>& topic_paths_lang(std::int64_t topic_id) {
    // Filled once and then kept, so this must not be called before langs_ is complete; a later
    // language would be missing from the stored paths.
    const auto [it, neu] = pfade_lang_.try_emplace(topic_id);
    if (neu)
      for (const auto& l : langs_) it->second.push_back(Cell::text_or_empty(themen_.pfad_lang(topic_id, l)));
    return it->second;
  }

  void fragen_language_cells(Table& fragen) {
    for (std::size_t i = 0; i < fragen_.size(); ++i) {
      auto& row = fragen.rows[i];
      const auto& frage = fragen_[i];
      const auto& base = frage_texte_[i];
      const auto qtype = *row[3].as_text();
      for (const auto& l : extra_) {
        // Fills the four text columns of a language the question does not have. The topic paths
        // come after all languages, so a gap here would shift them.
        if (!qlang::has_lang(frage.i18n, l)) {
          row.insert(row.end(), 4, Cell::empty());
          continue;
        }
        json options = base.options;
        const auto texts = qlang::overlay(l, base.title, base.body, "", options, frage.i18n);
        row.push_back(Cell::text(texts.title));
        row.push_back(Cell::text(texts.body_md));
        row.push_back(Cell::text(raw_texts::options_text(qtype, options)));
        row.push_back(Cell::text(raw_texts::solution_text(qtype, options, texts.body_md)));
      }
      if (const auto topic = frage.topic_id) {
        const auto& paths = topic_paths_lang(*topic);
        row.insert(row.end(), paths.begin(), paths.end());
      } else {
        // One empty cell per language, English included, stands for the paths of a question
        // without a topic.
        row.insert(row.end(), langs_.size(), Cell::empty());
      }
    }
  }

  // The question's title and options per language, once per question (from the bank's current
  // texts, like the answer's base options), and the sessions' playlist names per language.
  void fassungen_bereiten() {
    for (std::size_t i = 0; i < fragen_.size(); ++i) {
      auto& frage = fragen_[i];
      for (const auto& l : langs_) {
        if (!qlang::has_lang(frage.i18n, l)) {
          // The empty entry keeps the index in step with langs_, through which language_cells
          // reads this list.
          frage.fassungen.emplace_back();
          continue;
        }
        json options = frage.options;
        const auto texts = qlang::overlay(l, frage_texte_[i].title, frage_texte_[i].body, "", options, frage.i18n);
        frage.fassungen.push_back(Fassung{texts.title, std::move(options)});
        // Lets language_cells skip parsing the payload for questions that have no translation at
        // all.
        frage.any_fassung = true;
      }
    }
    for (auto& s : sitzungen_)
      for (const auto& l : langs_) s.playlist_cells.push_back(translated_name(s.playlist_i18n, l));
  }

  void language_cells(Row& row, const Frage& frage, const Sitzung& sitzung) {
    // The index of "antwort_roh" in the answer columns, counted from 0. Reading the payload back
    // from the row means that the translated answers come from the same text, without sender
    // members in an anonymous export.
    constexpr std::size_t payload_column = 23;
    json payload;
    if (frage.any_fassung) payload = common::json::parse_or_null(*row[payload_column].as_text());
    const std::vector<Cell>* paths = frage.topic_id ? &topic_paths_lang(*frage.topic_id) : nullptr;
    // Four cells are pushed per language even when all are empty, because the header promises them
    // for each row.
    for (std::size_t l = 0; l < langs_.size(); ++l) {
      const auto& fassung = frage.fassungen[l];
      row.push_back(fassung ? Cell::text(fassung->title) : Cell::empty());
      row.push_back(fassung ? antwort_in(frage.qtype, fassung->options, payload) : Cell::empty());
      row.push_back(paths ? (*paths)[l] : Cell::empty());
      row.push_back(sitzung.playlist_cells[l]);
    }
  }

  std::vector<Row> session_rows() {
    std::vector<Row> rows;
    SQLite::Statement st(db_,
                         "SELECT s.id, s.started_at, s.ended_at, s.course_id, co.name, co.semester, s.playlist_id,\n"
                         "       COALESCE(pl.name, s.playlist_name),\n"
                         "       CASE WHEN s.join_verified = 1 THEN 'verified' ELSE s.join_mode END,\n"
                         "       (SELECT COUNT(*) FROM session_participants x WHERE x.session_id = s.id\n"
                         "          AND x.client_id <> 'plenum' AND x.client_id NOT LIKE 'group-%'),\n"
                         "       NULL, s.question_lang\n"
                         "  FROM sessions s LEFT JOIN courses co ON co.id = s.course_id LEFT JOIN playlists pl ON "
                         "pl.id = s.playlist_id\n"
                         " WHERE s.id = ?1");
    // The posed questions of all listed sessions in one pass: played questions have no index by
    // session, so a count per session would read them all once per session.
    std::vector<std::int64_t> ids;
    for (const auto& s : sitzungen_) ids.push_back(s.id);
    std::unordered_map<std::int64_t, std::int64_t> gestellt;
    // A question counts as posed when it is not excluded and was either opened or has an answer,
    // so one that was opened and never answered still counts.
    store::sql::for_each_row(
        db_,
        "SELECT y.session_id, COUNT(*) FROM session_questions y\n"
        " WHERE y.session_id IN (SELECT value FROM json_each(?1)) AND y.excluded_at IS NULL\n"
        "   AND (y.opened_at IS NOT NULL OR EXISTS (SELECT 1 FROM answers z WHERE z.session_question_id = y.id))\n"
        " GROUP BY y.session_id",
        [&](const SQLite::Statement& c) { gestellt[c.getColumn(0).getInt64()] = c.getColumn(1).getInt64(); },
        stats::item_analysis::id_list(ids));
    for (const auto& s : sitzungen_) {
      st.reset();
      store::sql::bind_all(st, s.id);
      if (!st.executeStep()) throw store::sql::NoRow();
      // The grouped query returns no row for a session without posed questions, for instance when
      // all of them are excluded; that is shown as 0.
      const auto posed = gestellt.find(s.id);
      Row row{Cell::text(exporter_.nutzer_id),
              Cell::text(exporter_.nutzer),
              Cell::integer(col::integer(st.getColumn(0))),
              Cell::text(col::text(st.getColumn(1))),
              Cell::text_or_empty(col::optional_text(st.getColumn(2))),
              Cell::integer_or_empty(col::optional_integer(st.getColumn(3))),
              Cell::text_or_empty(col::optional_text(st.getColumn(4))),
              Cell::text_or_empty(col::optional_text(st.getColumn(5))),
              Cell::integer_or_empty(col::optional_integer(st.getColumn(6))),
              Cell::text_or_empty(col::optional_text(st.getColumn(7))),
              Cell::text(col::text(st.getColumn(8))),
              Cell::integer(col::integer(st.getColumn(9))),
              Cell::integer(posed == gestellt.end() ? 0 : posed->second),
              Cell::text(qlang::normalize(col::text(st.getColumn(11))))};
      // One cell per language in the order of langs_, matching the names that sessions_header
      // appends.
      row.insert(row.end(), s.playlist_cells.begin(), s.playlist_cells.end());
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // A question's base texts, against which a translation is laid and compared.
  struct Basis {
    std::string title;
    std::string body;
    json options;
  };

  static constexpr std::size_t memo_max_bytes = 256;
  static constexpr std::size_t memo_max_entries = 4096;
  static constexpr std::size_t memo_max_total = 1 << 16;

  SQLite::Database& db_;
  // Declared after db_ and before the remaining data. If the constructor throws later on, this
  // finished member is still destroyed and ends its transaction.
  Lesetransaktion transaktion_;
  const Scope scope_;
  const bool anonymize_;
  const Exporter exporter_;
  Themen themen_;
  std::vector<Frage> fragen_;
  std::unordered_map<std::int64_t, std::uint32_t> frage_pos_;
  std::unordered_map<std::uint32_t, std::unordered_map<std::string, AusAntwort>> antworten_memo_;
  std::size_t memo_entries_ = 0;
  AusAntwort einzeln_;
  std::vector<Basis> frage_texte_;  // per question, from the question query
  std::vector<Sitzung> sitzungen_;
  std::unordered_map<std::int64_t, std::uint32_t> sitzung_pos_;
  // Stays empty until the first answer row, which is how sitzung_abgeben knows that nothing waits.
  std::optional<std::uint32_t> aktuelle_;  // the session whose answer rows are being made
  bool vorbereitet_ = false;
  std::optional<std::unordered_map<std::int64_t, std::vector<stats::bilanz::Candidate>>> kandidaten_;
  std::optional<std::unordered_map<std::int64_t, stats::bilanz::Stand>> staende_;
  stats::bilanz::Tally tally_;                                         // of the session at hand
  std::vector<Row> wartend_;                                           // its rows so far
  std::vector<std::pair<std::size_t, std::int64_t>> wartende_person_;  // its people's rows and ids
  std::unordered_set<std::int64_t> mit_segment_;
  // Numbers of the anonymous participants by their "P" or "S" key. It lives as long as the
  // builder, so that a number is not given twice across sessions.
  std::unordered_map<std::string, std::int64_t> nummern_;
  std::unordered_map<std::int64_t, Cell> pfade_;
  std::unordered_map<std::int64_t, std::vector<Cell>> pfade_lang_;
  std::vector<std::string> extra_;
  std::vector<std::string> langs_;
  std::vector<std::string> antworten_header_;
  Table fragen_table_;
  Table sessions_table_;
  std::vector<Cell> sitzung_cells_;
  Cell fragensprache_;
  std::uint64_t saat_ = 0;
  std::int64_t reihenfolge_sq_ = -1;
  Cell reihenfolge_;
};

std::optional<std::size_t> Table::column(std::string_view wanted) const {
  const auto it = std::ranges::find(header, wanted);
  // An unknown name gives no value, not the position past the end; if a name occurs twice, the
  // first column is returned.
  if (it == header.end()) return std::nullopt;
  return static_cast<std::size_t>(it - header.begin());
}

bool names_sender(std::string_view key) {
  // Compared exactly and by case. Adding a key removes that top-level member from the payloads of
  // anonymous exports, and with it from the cells computed from them.
  static constexpr std::array<std::string_view, 9> keys = {"by",   "by_label", "client_id", "display_label", "label",
                                                           "name", "sender",   "author",    "participant"};
  return std::ranges::find(keys, key) != keys.end();
}

namespace {

template <class F>
auto db_errors(F&& f) {
  try {
    return f();
  } catch (const SQLite::Exception&) {
    // Called inside the handler because it works on the exception being handled. Other exceptions,
    // such as the AppError for an unknown session, pass through unchanged.
    throw AppError::from_current_exception();
  }
}

}  // namespace

void TableSink::begin(const std::string& name, const std::vector<std::string>& header) {
  table_.name = name;
  table_.header = header;
  // Lets a table be used again without keeping the rows of an earlier run.
  table_.rows.clear();
}

void feed(RowSink& sink, Table& table) {
  sink.begin(table.name, table.header);
  // The rows are moved out, so the table can be fed once and should not be read afterwards.
  for (auto& row : table.rows) sink.row(std::move(row));
  sink.end();
}

Builder::Builder(SQLite::Database& db, const Scope& scope, bool anonymize, const Exporter& exporter)
    : aufbau_(db_errors([&] { return std::make_unique<Aufbau>(db, scope, anonymize, exporter); })) {}
// Defined here, where Aufbau is a complete type, as the unique_ptr needs for deleting it.
// Destroying it also ends the builder's own read transaction.
Builder::~Builder() = default;
// Ready right after construction, before any answer row has been read, so a sheet can be given its
// header alone.
const std::vector<std::string>& Builder::antworten_header() const { return aufbau_->answers_header(); }
void Builder::answers(RowSink& sink) {
  db_errors([&] { aufbau_->answers(sink); });
}
// Hands out the builder's own table, not a copy; a caller may move it away, as build does, but
// then cannot ask for it again.
Table& Builder::fragen() { return aufbau_->fragen(); }
Table& Builder::sessions() { return aufbau_->sessions(); }

RawData build(SQLite::Database& db, const Scope& scope, bool anonymize, const Exporter& exporter, Sheets sheets) {
  Builder builder(db, scope, anonymize, exporter);
  RawData data;
  TableSink into(data.antworten);
  if (sheets == Sheets::all) {
    builder.answers(into);
  } else {
    // Without the answers the sheet still gets its name and full header, with no rows.
    into.begin("Antworten", builder.antworten_header());
  }
  // Taken over without a copy, which is fine because the builder ends with this function.
  data.fragen = std::move(builder.fragen());
  data.sessions = std::move(builder.sessions());
  return data;
}

}  // namespace zv::transfer::raw_data
