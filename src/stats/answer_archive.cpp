/*
 * Loads sessions, questions, participants, played questions and answers from SQLite into flat
 * vectors linked by pointers, and grades the answers that count. build reads the parents before
 * the children, so that each foreign id resolves to a vector position through IdIndex; answers
 * then go into slots counted beforehand, and a last pass closes the gaps. Graders see each
 * question through a Frage, and Urteile reuses verdicts for repeated texts. of puts a single
 * process-wide slot in front of build, guarded by one mutex and matched by connection handle and
 * Stand. Closing that connection or calling forget empties the slot.
 */
#include "stats/answer_archive.hpp"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "answers/analysis.hpp"
#include "common/json/strict.hpp"
#include "store/sql.hpp"

namespace zv::stats::answer_archive {
namespace {

// Hash lookups by string_view without building a key.
struct ArchiveTextHash {
  using is_transparent = void;
  // Must give a stored std::string and a string_view of the same text the same hash; together with
  // std::equal_to<> this lets find take the view directly.
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Positions of ids; a plain vector when the ids lie close together, as row ids do.
class IdIndex {
 public:
  static constexpr std::uint32_t none = UINT32_MAX;

  // Expects distinct ids and one call per object, since nothing stored earlier is cleared. With
  // ids {10, 12, 15} the span is 5, below 4 * 3 + 1024, so dense_ gets 6 cells: 0, none, 1, none,
  // none, 2.
  void build(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    // Subtracting as unsigned gives the true distance even where the signed difference would
    // overflow.
    const auto span = static_cast<std::uint64_t>(*hi) - static_cast<std::uint64_t>(*lo);
    // Allows about four cells per id plus a fixed 1024, so small tables take the vector too while
    // one far-off id cannot blow it up.
    if (span <= 4 * static_cast<std::uint64_t>(ids.size()) + 1024) {
      low_ = *lo;
      dense_.assign(static_cast<std::size_t>(span) + 1, none);
      for (std::size_t i = 0; i < ids.size(); ++i)
        dense_[static_cast<std::size_t>(ids[i] - low_)] = static_cast<std::uint32_t>(i);
    } else {
      sparse_.reserve(ids.size());
      for (std::size_t i = 0; i < ids.size(); ++i) sparse_.emplace(ids[i], static_cast<std::uint32_t>(i));
    }
  }

  std::uint32_t find(std::int64_t id) const {
    // An empty dense_ means the ids were sparse or there were none; the map answers both, and an
    // empty map gives none.
    if (!dense_.empty()) {
      // Checked before the unsigned subtraction, which would otherwise wrap for an id below the
      // range. For low_ 10 and 6 cells, id 16 gives offset 6 and is turned away by the size check.
      if (id < low_) return none;
      const auto at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low_);
      return at < dense_.size() ? dense_[static_cast<std::size_t>(at)] : none;
    }
    const auto it = sparse_.find(id);
    return it == sparse_.end() ? none : it->second;
  }

 private:
  std::int64_t low_ = 0;
  std::vector<std::uint32_t> dense_;
  std::unordered_map<std::int64_t, std::uint32_t> sparse_;
};

// What grading one question's answers needs.
struct Frage {
  std::string qtype;
  nlohmann::json options;
  std::string cloze_body;
  bool gradable = false;
  bool choice = false;  // "mc_single" or "mc_multi": its first-round choices are counted
};

// One answer text judged: verdict, score and the choice ids it takes.
struct Urteil {
  // These defaults are the result for a question that is not gradable: no verdict and no score,
  // though choices may still be filled.
  std::uint8_t correct = answers::analysis::NotGradable;
  std::optional<double> score;
  std::vector<std::string> choices;
};

// Parses the text once for verdict, score and choices. The choices are copied into strings of
// their own because the payload ends with this call.
Urteil urteilen(const Frage& frage, std::string_view text) {
  Urteil u;
  const auto payload = common::json::parse_or_null(text);
  if (frage.gradable) {
    u.correct = answers::analysis::is_correct(frage.qtype, frage.options, frage.cloze_body, payload);
    u.score = answers::analysis::score_of(frage.qtype, frage.options, frage.cloze_body, payload);
  }
  // Each picked id counts once per answer, however often a device repeats it.
  if (frage.choice && payload.is_object())
    for (const auto id : answers::analysis::picked_choices(payload)) u.choices.emplace_back(id);
  return u;
}

// Answer texts repeat (the same choice, the same order): short ones are judged once per question.
class Urteile {
 public:
  // The reference is good only until the next call: a long text overwrites einzeln_, and growing
  // memo_ may move the maps. Verdicts are kept per question, as the same text can be right for one
  // and wrong for another.
  const Urteil& von(std::size_t question, const Frage& frage, std::string_view text) {
    if (question >= memo_.size()) memo_.resize(question + 1);
    auto& memo = memo_[question];
    if (const auto it = memo.find(text); it != memo.end()) return it->second;
    // Long texts seldom repeat, so keeping them would cost memory for little gain. A text of
    // exactly 256 bytes is still kept.
    if (text.size() > memo_max_bytes) {
      einzeln_ = urteilen(frage, text);
      return einzeln_;
    }
    return memo.emplace(std::string(text), urteilen(frage, text)).first->second;
  }

 private:
  static constexpr std::size_t memo_max_bytes = 256;
  std::vector<std::unordered_map<std::string, Urteil, ArchiveTextHash, std::equal_to<>>> memo_;
  Urteil einzeln_;
};

// Flags of a session participant, read by SQL so that NULL and LIKE keep their SQL meaning.
enum : std::uint8_t { counts_flag = 1, group_prefix_flag = 2, group_like_flag = 4 };

// A capacity up to 15 is taken as stored inside the string object, already counted by sizeof.
// Capacity 30 adds 31 bytes, the terminator included.
std::size_t text_bytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

}  // namespace

std::size_t Archive::bytes() const {
  // Uses capacity, not size, because reserved room is held as well. The 32 bytes per map entry are
  // an estimate.
  std::size_t n = rows.capacity() * sizeof(ARow) + played.capacity() * sizeof(RowPlayed) +
                  info.capacity() * sizeof(PlayedInfo) + sessions.capacity() * sizeof(RowSession) +
                  questions.capacity() * sizeof(RowQuestion) + played_index.size() * 32;
  for (const auto& s : sessions) n += text_bytes(s.started_at);
  for (const auto& q : questions) n += text_bytes(q.qtype);
  for (const auto& i : info)
    for (const auto& [id, count] : i.choices) n += sizeof(std::pair<std::string, std::int64_t>) + text_bytes(id);
  return n;
}

// The result points into itself: rows to played, played to sessions and questions. Those vectors
// must not grow once addresses are taken, and a copy of an Archive would still point into the
// original.
std::shared_ptr<const Archive> build(SQLite::Database& db) {
  auto out = std::make_shared<Archive>();
  Archive& a = *out;

  // Sessions, ranked by (start, id).
  std::vector<std::int64_t> ids;
  store::sql::for_each_row(db, "SELECT id, started_at, course_id FROM sessions", [&](const SQLite::Statement& st) {
    // The rank stays 0 until all sessions are read and sorted below.
    a.sessions.push_back({st.getColumn(0).getInt64(), store::sql::get<std::string>(st.getColumn(1)),
                          store::sql::get<std::optional<std::int64_t>>(st.getColumn(2)), 0});
  });
  {
    // Sorts positions instead of the sessions, which stay in query order. Starts "b", "a", "c"
    // give order {1, 0, 2}, so the sessions get ranks 1, 0, 2.
    std::vector<std::size_t> order(a.sessions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      return std::tie(a.sessions[x].started_at, a.sessions[x].id) <
             std::tie(a.sessions[y].started_at, a.sessions[y].id);
    });
    for (std::size_t r = 0; r < order.size(); ++r) a.sessions[order[r]].rank = r;
  }
  IdIndex session_index;
  ids.clear();
  for (const auto& s : a.sessions) ids.push_back(s.id);
  session_index.build(ids);

  // Questions, with what grading needs.
  std::vector<Frage> fragen;
  // zv_cloze_body is an application function that must be registered on this connection, or the
  // statement does not prepare. The CASE runs it for cloze questions only; the others get NULL.
  store::sql::for_each_row(db,
                           "SELECT id, qtype, topic_id, time_budget_s, options_json,\n"
                           "       CASE WHEN qtype = 'cloze' THEN zv_cloze_body(body_md, i18n_json) END\n"
                           "  FROM questions",
                           [&](const SQLite::Statement& st) {
                             RowQuestion q{st.getColumn(0).getInt64(), store::sql::get<std::string>(st.getColumn(1)),
                                           store::sql::get<std::optional<std::int64_t>>(st.getColumn(2)),
                                           store::sql::get<std::optional<std::int64_t>>(st.getColumn(3))};
                             // Pushed together with q, so fragen and a.questions share one index;
                             // the answer scan relies on that.
                             Frage f;
                             f.qtype = q.qtype;
                             f.gradable = answers::analysis::gradable_type(f.qtype);
                             f.choice = f.qtype == "mc_single" || f.qtype == "mc_multi";
                             // Options only where an answer is judged by them.
                             if (f.gradable || f.choice)
                               f.options = common::json::parse_or_null(store::sql::get<std::string>(st.getColumn(4)));
                             f.cloze_body = store::sql::get<std::string>(st.getColumn(5));
                             a.questions.push_back(std::move(q));
                             fragen.push_back(std::move(f));
                           });
  IdIndex question_index;
  ids.clear();
  for (const auto& q : a.questions) ids.push_back(q.id);
  question_index.build(ids);

  // Session participants.
  std::vector<std::uint8_t> flags;
  ids.clear();
  store::sql::for_each_row(
      db,
      "SELECT id, client_id <> 'plenum', substr(client_id, 1, 6) = 'group-', client_id LIKE 'group-%'\n"
      "  FROM session_participants",
      [&](const SQLite::Statement& st) {
        // ids and flags grow in step, so a position found in participant_index also selects the
        // flags.
        ids.push_back(st.getColumn(0).getInt64());
        // "group-7" gets all three flags. "Group-7" gets counts_flag and group_like_flag but no
        // prefix flag, as LIKE ignores ASCII case by default and the substr comparison does not.
        // "plenum" gets none, and neither does a NULL client_id, because its comparisons are NULL
        // and read as 0.
        flags.push_back(static_cast<std::uint8_t>((st.getColumn(1).getInt64() != 0 ? counts_flag : 0) |
                                                  (st.getColumn(2).getInt64() != 0 ? group_prefix_flag : 0) |
                                                  (st.getColumn(3).getInt64() != 0 ? group_like_flag : 0)));
      });
  IdIndex participant_index;
  participant_index.build(ids);

  // Played questions in row order: session rank, position, id.
  struct Gespielt {
    // Refers to session and question by position. included travels along because RowPlayed has no
    // place for it.
    std::int64_t id, round, sort_order;
    std::uint32_t session, question;
    bool included;
  };
  std::vector<Gespielt> gespielt;
  // Excluded played questions are loaded too: they get an info entry and can be flagged there, but
  // no answer rows.
  store::sql::for_each_row(
      db, "SELECT id, session_id, question_id, round, sort_order, excluded_at IS NULL FROM session_questions",
      [&](const SQLite::Statement& st) {
        const auto s = session_index.find(st.getColumn(1).getInt64());
        const auto q = question_index.find(st.getColumn(2).getInt64());
        // A played question without its session or question is dropped, and its answers later find
        // no index and are skipped with it.
        if (s == IdIndex::none || q == IdIndex::none) return;
        gespielt.push_back({st.getColumn(0).getInt64(), st.getColumn(3).getInt64(), st.getColumn(4).getInt64(), s, q,
                            st.getColumn(5).getInt64() != 0});
      });
  // Rank replaces comparing start times again, and the id settles equal positions, so the order is
  // the same on every run.
  std::sort(gespielt.begin(), gespielt.end(), [&](const Gespielt& x, const Gespielt& y) {
    return std::tie(a.sessions[x.session].rank, x.sort_order, x.id) <
           std::tie(a.sessions[y.session].rank, y.sort_order, y.id);
  });
  a.played.reserve(gespielt.size());
  a.info.resize(gespielt.size());
  ids.clear();
  std::vector<bool> included;
  included.reserve(gespielt.size());
  for (const auto& g : gespielt) {
    // Takes addresses in sessions and questions, so both must be complete by now.
    a.played.push_back({&a.sessions[g.session], &a.questions[g.question], g.id, g.round, g.sort_order});
    ids.push_back(g.id);
    included.push_back(g.included);
  }
  IdIndex played_index;
  played_index.build(ids);
  // The map stays in the archive for lookups by callers; the local IdIndex of the same name serves
  // only the scans below.
  a.played_index.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) a.played_index.emplace(ids[i], i);

  // Room for every answer of each played question; the scan fills them in id order.
  std::vector<std::size_t> filled(a.played.size(), 0);
  {
    // Counts every answer, excluded ones included, so it is an upper bound for what the scan will
    // keep.
    std::vector<std::size_t> capacity(a.played.size(), 0);
    store::sql::for_each_row(db, "SELECT session_question_id, count(*) FROM answers GROUP BY session_question_id",
                             [&](const SQLite::Statement& st) {
                               const auto p = played_index.find(st.getColumn(0).getInt64());
                               if (p != IdIndex::none)
                                 capacity[p] = static_cast<std::size_t>(st.getColumn(1).getInt64());
                             });
    std::size_t total = 0;
    for (std::size_t i = 0; i < a.played.size(); ++i) {
      // Counts 3, 0, 2 give the ranges [0, 3), [3, 3) and [3, 5), five rows in all.
      a.info[i].begin = total;
      total += capacity[i];
      a.info[i].end = total;
    }
    a.rows.resize(total);
  }

  Urteile urteile;
  // Millions of rows: read in place, not through a column object per read.
  store::sql::Rows st(
      db,
      "SELECT session_question_id, session_participant_id, time_taken_s, grade, excluded_at IS NULL, payload_json\n"
      "  FROM answers ORDER BY id");
  while (st.step()) {
    const auto p = played_index.find(st.integer(0));
    if (p == IdIndex::none) continue;
    auto& info = a.info[p];
    const auto sp_id = st.integer(1);
    const auto sp = participant_index.find(sp_id);
    // An answer whose participant is unknown has no flags and therefore never counts.
    const std::uint8_t f = sp == IdIndex::none ? 0 : flags[sp];
    const bool not_excluded = st.integer(4) != 0;
    const auto grade = st.optional_integer(3);
    // Both marks are set before the skip below, so a grade on a plenum answer still makes the
    // question teacher graded, and an excluded group answer still marks it as answered by groups.
    if (grade && not_excluded) info.teacher_graded = true;
    if (f & group_like_flag) info.group_answered = true;
    if (!included[p] || !not_excluded || !(f & counts_flag)) continue;
    // A row a concurrent writer added after the count finds no room; the snapshot has none.
    const auto slot = info.begin + filled[p];
    if (slot >= info.end) continue;
    ++filled[p];
    const RowPlayed& played = a.played[p];
    // The pointer distance gives back the question's position, which is also its index in fragen
    // and in the memo.
    const auto question = static_cast<std::size_t>(played.question - a.questions.data());
    const Frage& frage = fragen[question];
    ARow& r = a.rows[slot];
    r.played = &played;
    r.sq_id = played.sq_id;
    r.round = played.round;
    r.sort_order = played.sort_order;
    r.session_participant_id = sp_id;
    r.time_taken_s = st.optional_real(2);
    r.group = (f & group_prefix_flag) != 0;
    const bool counts_choices = frage.choice && played.round == 1;
    if (grade) {
      // Grades are percentages: 50 becomes score 0.5 and Wrong, 100 becomes 1.0 and Right.
      // Anything below full marks is Wrong.
      r.score = static_cast<double>(*grade) / 100.0;
      r.correct = *grade >= 100 ? answers::analysis::Right : answers::analysis::Wrong;
    }
    // Skips reading and parsing the payload when neither a verdict nor choices are needed. A
    // first-round choice question goes on even with a teacher's grade, because its choices still
    // have to be counted.
    if ((grade || !frage.gradable) && !counts_choices) continue;
    const Urteil& u = urteile.von(question, frage, st.text(5));
    // The teacher's grade wins over the computed verdict.
    if (!grade) {
      r.correct = u.correct;
      r.score = u.score;
    }
    if (counts_choices)
      for (const auto& id : u.choices) {
        // The choices stay in order of first appearance by answer id. One answer taking "a" and
        // another taking "a" and "b" give a 2, b 1.
        auto it = std::find_if(info.choices.begin(), info.choices.end(), [&](const auto& c) { return c.first == id; });
        if (it == info.choices.end())
          info.choices.emplace_back(id, 1);
        else
          ++it->second;
      }
  }

  // Close the room left by answers that never count.
  std::size_t write = 0;
  // With ranges [0, 3) and [3, 5) filled by 1 and 2, the first becomes [0, 1), rows 3 and 4 move
  // to 1 and 2, and the second becomes [1, 3). Going forward is required: write never passes the
  // begin still to be read, so no unread row is overwritten.
  for (std::size_t i = 0; i < a.played.size(); ++i) {
    auto& info = a.info[i];
    const auto n = filled[i];
    // Without a gap the rows are already in place, and std::move must not be given a destination
    // inside its source range.
    if (write != info.begin)
      std::move(a.rows.begin() + static_cast<std::ptrdiff_t>(info.begin),
                a.rows.begin() + static_cast<std::ptrdiff_t>(info.begin + n),
                a.rows.begin() + static_cast<std::ptrdiff_t>(write));
    info.begin = write;
    write += n;
    info.end = write;
  }
  a.rows.resize(write);
  // Reallocates only when more than an eighth would lie idle: 800 rows may keep room for 900. No
  // pointer into rows exists yet, so they may still move.
  if (a.rows.capacity() > write + write / 8) a.rows.shrink_to_fit();
  return out;
}

namespace {

// What a connection's snapshot is checked by: commits of other connections (data_version) and
// changes through this one (total changes, rolled back ones included).
struct Stand {
  // Both numbers mean something only for the connection they were read from, so of compares the
  // handle as well.
  std::int64_t data_version = 0;
  std::int64_t changes = 0;
  bool operator==(const Stand&) const = default;
};

Stand stand_of(SQLite::Database& db) {
  return {store::sql::one<std::int64_t>(db, "PRAGMA data_version"), sqlite3_total_changes64(db.getHandle())};
}

struct Ablage {
  // Guards all the fields below.
  std::mutex mutex;
  // Not owned, only compared as an address.
  sqlite3* connection = nullptr;
  Stand stand;
  std::shared_ptr<const Archive> archive;
  std::unordered_set<sqlite3*> marked;  // connections that tell their closing
};

// Never destroyed: a connection closed during exit (a static one) still reports its closing here.
Ablage& ablage() {
  static Ablage& a = *new Ablage;
  return a;
}

// Does nothing when called from SQL; the function is registered for its destructor, which SQLite
// runs when the connection closes.
void archive_marker(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_null(ctx); }

// A closed connection's address may come back for a new one: its kept archive goes with it.
void connection_closed(void* handle) {
  auto& a = ablage();
  // Declared before the lock, so it is destroyed after the unlock: freeing a large archive does
  // not hold up other threads.
  std::shared_ptr<const Archive> old;
  std::lock_guard lock(a.mutex);
  a.marked.erase(static_cast<sqlite3*>(handle));
  if (a.connection == handle) {
    old = std::move(a.archive);
    a.connection = nullptr;
  }
}

// Registers the close notice once per connection; false when SQLite refuses.
bool marked(sqlite3* h) {
  auto& a = ablage();
  {
    // The lock ends with this block, before the registration. SQLite calls connection_closed when
    // registering fails or replaces the same function, and that callback takes this mutex, so
    // holding it would deadlock.
    std::lock_guard lock(a.mutex);
    if (a.marked.contains(h)) return true;
  }
  if (sqlite3_create_function_v2(h, "zv_answer_archive_marker", 0, SQLITE_UTF8, h, archive_marker, nullptr, nullptr,
                                 connection_closed) != SQLITE_OK)
    return false;
  std::lock_guard lock(a.mutex);
  // Added only after success, since a replaced registration has just erased the mark.
  a.marked.insert(h);
  return true;
}

// SQLite gives no file name for a database in memory or a temporary one.
bool in_memory(sqlite3* h) {
  const char* file = sqlite3_db_filename(h, "main");
  return file == nullptr || *file == '\0';
}

}  // namespace

std::shared_ptr<const Archive> of(SQLite::Database& db) {
  sqlite3* h = db.getHandle();
  // Outside a transaction every statement sees its own snapshot: nothing to keep an archive by.
  const bool one_snapshot = !sqlite3_get_autocommit(h) || in_memory(h);
  // Read before building, so a change through this connection during the build leaves an older
  // state on record and leads to a rebuild, not to a stale hit.
  const Stand now = one_snapshot ? stand_of(db) : Stand{};
  auto& a = ablage();
  if (one_snapshot) {
    std::lock_guard lock(a.mutex);
    if (a.archive && a.connection == h && a.stand == now) return a.archive;
  }
  // Runs without the lock because it can take long. Two threads may build at once; the one that
  // finishes last is kept.
  auto built = build(db);
  // Without the close notice a new connection at the same address could match an old archive, so
  // the result is then returned but not kept.
  if (one_snapshot && marked(h)) {
    std::shared_ptr<const Archive> old;
    std::lock_guard lock(a.mutex);
    // Callers still holding the replaced archive keep it alive through their own pointers.
    old = std::move(a.archive);
    a.connection = h;
    a.stand = now;
    a.archive = built;
  }
  return built;
}

void forget() {
  auto& a = ablage();
  // Released after the unlock, as in connection_closed. The marks stay, because the close notices
  // remain registered.
  std::shared_ptr<const Archive> old;
  std::lock_guard lock(a.mutex);
  old = std::move(a.archive);
  a.connection = nullptr;
}

}  // namespace zv::stats::answer_archive
