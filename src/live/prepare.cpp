/*
 * Turns a list of questions into a running session. The checks and the reading of the questions
 * come first, so a start refused there has written nothing; then one savepoint writes the session
 * and its question rows, and after it come the choice order, the playlist time log, the state and
 * the launch. Rows and state are built from the same plan and share its sq_id numbers. Whatever
 * throws after the savepoint leads through undo_start, which needs the marker and the new
 * playlist's id remembered from before.
 */
#include "live/prepare.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

#include "shell/zweitfenster.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "question/mischen.hpp"
#include "question/qlang.hpp"
#include "server/fernbedienung.hpp"
#include "archive/archive.hpp"
#include "playlists/playlist_edit.hpp"
#include "playlists/playlists.hpp"
#include "bank/questions.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::live {

namespace {

namespace state = session::state;

std::string tr_now(std::string_view de, std::string_view en) {
  return std::string(common::i18n::tr_in(common::i18n::locale(), de, en));
}

// Text that parses to null becomes an empty object; other JSON passes as it is, even an array, so
// callers check is_object before they touch keys.
nlohmann::json options_of(const std::string& text) {
  auto j = common::json::parse_or_null(text);
  return j.is_null() ? nlohmann::json::object() : j;
}

// An empty object and a value that is not an object both become null, so there is one form for "no
// translations".
nlohmann::json i18n_of(const std::string& text) {
  auto j = common::json::parse_or_null(text);
  return j.is_object() && !j.empty() ? j : nlohmann::json();
}

// Step 5: the playlist item of each position.
std::vector<std::optional<std::int64_t>> item_links(const PrepareArgs& args) {
  // Every position starts without a link. A shorter id list leaves the rest unlinked, surplus ids
  // are ignored and ids below 1 mean no item: three questions with ids {7, 0} give {7, none,
  // none}.
  std::vector<std::optional<std::int64_t>> links(args.question_ids.size());
  if (!args.playlist_item_ids) return links;
  const auto& ids = *args.playlist_item_ids;
  for (std::size_t p = 0; p < links.size() && p < ids.size(); ++p)
    if (ids[p] > 0) links[p] = ids[p];
  return links;
}

bool runs_twice(const std::string& qtype) { return qtype == "mc_single" || qtype == "mc_multi"; }

// Steps 12 to 15 after the rows exist: choice order, playlist time, state.
void playlist_time(SQLite::Database& db, std::int64_t playlist_id, std::int64_t session_id, bool probe) {
  playlists::ensure_exists(db, playlist_id);
  store::sql::execute(db,
                      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at)\n"
                      "         VALUES (?1, ?2, datetime('now'))",
                      playlist_id, session_id);
  // A test run leaves the marker alone, so the next real lesson still continues where it should.
  if (!probe) playlists::playlist_clear_next(db, playlist_id);
}

// The main playlist's "go on here" marker, which a start clears and a failed start puts back.
struct NextMarker {
  std::int64_t root = 0;
  std::optional<std::int64_t> node;
  std::optional<std::int64_t> item;
};

// Must run before playlist_time, which clears what is read here. The marker is looked up on the
// root playlist, also when the session starts from a playlist below it.
std::optional<NextMarker> next_marker(SQLite::Database& db, std::optional<std::int64_t> playlist_id) {
  if (!playlist_id) return std::nullopt;
  NextMarker m;
  m.root = playlists::root_of(db, *playlist_id);
  store::sql::for_each_row(
      db, "SELECT next_node_id, next_item_id FROM playlists WHERE id = ?1",
      [&](const SQLite::Statement& r) {
        m.node = store::sql::get<std::optional<std::int64_t>>(r.getColumn(0));
        m.item = store::sql::get<std::optional<std::int64_t>>(r.getColumn(1));
      },
      m.root);
  return m;
}

// A start that fails leaves no session behind: its rows, time log and cleared marker are undone,
// so the archive and the evaluations never count a lesson that did not run.
void undo_start(SQLite::Database& db, std::int64_t session_id, bool probe, const std::optional<NextMarker>& marker,
                std::optional<std::int64_t> made_playlist) {
  // The savepoint makes the undoing all or nothing.
  store::sql::in_savepoint(db, "start_zurueck", [&] {
    archive::session_delete(db, session_id, probe);
    // A playlist made for this start goes away as a whole, so there is no marker to put back.
    if (made_playlist) {
      playlists::playlist_edit::playlist_delete(db, *made_playlist);
      return;
    }
    if (marker)
      store::sql::execute(db, "UPDATE playlists SET next_node_id = ?2, next_item_id = ?3 WHERE id = ?1", marker->root,
                          marker->node, marker->item);
  });
}

state::SessionState session_state(std::string code, Plan plan, std::int64_t session_id, const std::string& lang,
                                  const PrepareArgs& args) {
  state::SessionState s(std::move(code), std::move(plan.items));
  s.run_id = session_id;
  s.question_lang = lang;
  s.complexes = std::move(plan.complexes);
  s.beamer_only = args.beamer_only;
  s.review = args.allow_review;
  // A missing value means 0 days, and anything above 30 is cut to 30.
  s.followup_days = std::min<std::uint32_t>(args.followup_days.value_or(0), 30);
  const std::string& mode = args.join_mode;
  s.anonymous = mode == "anonymous";
  s.name_required = mode != "anonymous";
  s.verified = mode == "verified";
  // Guests exist only beside a course list.
  s.allow_guests = mode == "named" && args.course_id && args.allow_guests.value_or(true);
  // The counterpart of allow_guests: in a named session with a course exactly one of the two is
  // set, and otherwise neither. With allow_guests left unset, guests are allowed and list_only is
  // false.
  s.list_only = mode == "named" && args.course_id && !args.allow_guests.value_or(true);
  return s;
}

// An entry deleted from the playlist since the cockpit read it is named, instead of failing on the
// database's reference from the session's question row.
void require_items_present(SQLite::Database& db, const Plan& plan) {
  // Runs in the same savepoint as the inserts and ahead of them, and stops at the first entry that
  // is gone. Items without a playlist link have nothing to check.
  for (const auto& item : plan.items) {
    if (!item.playlist_item_id) continue;
    if (!store::sql::maybe_one<std::int64_t>(db, "SELECT id FROM playlist_items WHERE id = ?1", *item.playlist_item_id))
      throw AppError::invalid(
          fmt::format(fmt::runtime(tr_now(
                          "Der Playlist-Eintrag „{}“ ist nicht mehr da — die Playlist neu öffnen und erneut starten",
                          "The playlist entry “{}” is gone — reopen the playlist and start again")),
                      item.title));
  }
}

std::vector<archive::SessionQuestionRow> rows_of(const Plan& plan) {
  std::vector<archive::SessionQuestionRow> rows;
  rows.reserve(plan.items.size());
  for (const auto& it : plan.items)
    rows.push_back({it.sq_id, it.question_id, static_cast<std::int64_t>(it.round), it.playlist_item_id});
  return rows;
}

}  // namespace

// The modulo keeps the text at six characters or fewer, so the padding length cannot wrap below
// zero: 42 gives 000042 and 1234567 gives 234567.
std::string six_digits(std::uint32_t n) {
  std::string s = std::to_string(n % 1000000);
  return std::string(6 - s.size(), '0') + s;
}

std::string draw_join_code() { return six_digits(server::fernbedienung::zufall_unter(1000000)); }

void order_choices(Plan& plan, std::uint64_t seed) {
  for (auto& item : plan.items)
    question::mischen::anwenden(item.options, item.qtype, seed, static_cast<std::uint64_t>(item.question_id));
}

// Numbers the items without gaps in playing order, a question with two rounds taking two numbers.
// Questions 5 and 8 with 5 marked for peer instruction give sq_id 1 (question 5, round 1), 2
// (question 5, round 2) and 3 (question 8).
Plan build_plan(SQLite::Database& db, const PrepareArgs& args) {
  const auto links = item_links(args);
  std::vector<std::int64_t> present;
  for (const auto& l : links)
    if (l) present.push_back(*l);
  std::unordered_map<std::int64_t, playlists::ItemComplex> blocks;
  // The block texts are fetched in one call for all linked items and then looked up by item id in
  // the loop.
  if (!present.empty())
    for (auto& c : playlists::complex_meta_all(db, present)) blocks.emplace(c.item_id, std::move(c));

  const std::unordered_set<std::int64_t> pi(args.peer_instruction_ids.begin(), args.peer_instruction_ids.end());
  Plan plan;
  plan.items.reserve(args.question_ids.size());
  std::int64_t n = 1;
  for (std::size_t p = 0; p < args.question_ids.size(); ++p) {
    const auto q = bank::questions::question_get(db, args.question_ids[p]);
    state::PlaylistItem item;
    item.question_id = q.meta.id;
    item.qtype = q.meta.qtype;
    item.title = q.meta.title;
    item.body_md = q.body_md;
    item.solution_md = q.solution_md;
    item.options = options_of(q.options_json);
    item.i18n = i18n_of(q.i18n_json);
    item.playlist_item_id = links[p];
    // The end iterator stands for both cases without a block: no playlist link, or a linked item
    // that lies in none.
    const auto block = links[p] ? blocks.find(*links[p]) : blocks.end();
    if (block != blocks.end()) {
      item.complex_id = block->second.complex_id;
      // Several items of one block reach this line; try_emplace stores the texts for the first and
      // leaves them as they are for the others.
      plan.complexes.try_emplace(
          block->second.complex_id,
          state::ComplexInfo{block->second.title, block->second.preamble_md, block->second.i18n});
    }
    // Two rounds need a choice question outside any block. A marked question that fails either
    // condition is not refused but runs once.
    if (pi.contains(q.meta.id) && runs_twice(q.meta.qtype) && block == blocks.end()) {
      auto first = item;
      // The first round carries neither the correct answers nor the solution, so its item cannot
      // give them away; the second keeps both. The type check is needed because erasing by key
      // throws on JSON that is not an object.
      if (first.options.is_object()) first.options.erase("correct");
      first.solution_md.clear();
      first.sq_id = n;
      first.round = 1;
      plan.items.push_back(std::move(first));
      item.sq_id = n + 1;
      item.round = 2;
      plan.items.push_back(std::move(item));
      n += 2;
    } else {
      item.sq_id = n;
      item.round = 1;
      plan.items.push_back(std::move(item));
      n += 1;
    }
  }
  return plan;
}

JoinInfo session_prepare(const std::shared_ptr<store::Store>& store, SessionManager& mgr, app::App& app,
                         std::string_view window, PrepareArgs args, server::ServerOptions server_options) {
  // Held in a local until the function returns, so the claim on the start spans the checks, the
  // rows and the launch.
  auto mark = mgr.begin_start();
  if (!mark)
    throw AppError::invalid(tr_now("Es läuft bereits eine Session — zuerst in der Live-Session beenden",
                                   "A session is already running — end it in the live session first"));
  shell::zweitfenster::second_window_guard(app, window);
  if (args.question_ids.empty() && !args.allow_empty)
    throw AppError::invalid(tr_now("Die Playlist ist leer", "The playlist is empty"));
  // The result is dropped: the call serves here as an early check, before any row is written.
  if (args.join_mode == "verified") (void)verified_liste(*store, args.course_id);

  const std::string lang = question::qlang::normalize(args.question_lang.value_or("de"));
  // A missing playlist is refused before anything is written: the session row could not name it.
  Plan plan = store->with([&](SQLite::Database& db) {
    if (args.playlist_id) playlists::ensure_exists(db, *args.playlist_id);
    return build_plan(db, args);
  });
  const std::string code = draw_join_code();

  std::map<std::int64_t, std::int64_t> sq_rows;
  // Taken while the plan is still whole, since its items are moved into the state further down.
  const auto rows = rows_of(plan);
  std::optional<NextMarker> marker;
  std::optional<std::int64_t> made_playlist;
  const auto session_id = store->with([&](SQLite::Database& db) {
    // The new playlist, the session row and its question rows appear together or not at all; a
    // throw in here needs no undo_start.
    return store::sql::in_savepoint(db, "start_anlegen", [&] {
      require_items_present(db, plan);
      if (args.new_playlist_name) {
        made_playlist = playlists::playlist_create(db, std::nullopt, *args.new_playlist_name);
        // From here on the marker, the session row, the time log and the launch all refer to the
        // new playlist.
        args.playlist_id = made_playlist;
      }
      marker = next_marker(db, args.playlist_id);
      const archive::NewSession row{args.course_id, args.join_mode, code, lang, args.playlist_id, args.probe};
      return archive::prepare_session_rows(db, row, rows, sq_rows);
    });
  });

  try {
    // The seed is read by session id, so the choices can be ordered only once the session row
    // exists. The question rows are unaffected, as they hold no options.
    const auto seed = store->with([&](SQLite::Database& db) { return question::mischen::saat_aus_db(db, session_id); });
    order_choices(plan, seed);
    if (args.playlist_id)
      store->with([&](SQLite::Database& db) { playlist_time(db, *args.playlist_id, session_id, args.probe); });

    // Computed before the plan is moved away. Numbering has no gaps, so the last item's number
    // plus one is free: a plan ending at 3 continues with 4, an empty one with 1.
    const std::int64_t next_sq_id = plan.items.empty() ? 1 : plan.items.back().sq_id + 1;
    auto s = session_state(code, std::move(plan), session_id, lang, args);
    LaunchArgs launch_args;
    launch_args.course_id = args.course_id;
    launch_args.playlist_id = args.playlist_id;
    launch_args.code = code;
    launch_args.join_mode = args.join_mode;
    launch_args.question_lang = lang;
    launch_args.relay_url = args.relay_url;
    launch_args.sq_rows = std::move(sq_rows);
    launch_args.session_id = session_id;
    launch_args.next_sq_id = next_sq_id;
    // Without a relay address the request for saal is dropped silently.
    launch_args.saal = args.saal && args.relay_url.has_value();
    launch_args.beamer_only = args.beamer_only;
    launch_args.probe = args.probe;
    launch_args.allow_guests = args.allow_guests;
    launch_args.server_options = std::move(server_options);
    auto join = launch(store, mgr, app, std::move(s), std::move(launch_args));
    join.playlist_id = made_playlist;
    return join;
  } catch (...) {
    try {
      store->with([&](SQLite::Database& db) { undo_start(db, session_id, args.probe, marker, made_playlist); });
    } catch (...) {
      // The start's own failure is the one reported.
    }
    // The inner handler has ended by now, so this rethrows the exception of the start itself, even
    // when the undoing failed too.
    throw;
  }
}

}  // namespace zv::live
