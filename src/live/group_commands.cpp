/*
 * Carries out the group commands of a running session: planning, starting and ending rounds, and
 * moving or removing people. Planning gathers the people, forms groups of list positions and hands
 * them to install_plan; session_groups_round later turns one round of the kept plan into a phase
 * for the engine. Commands that need the record's values across a wait copy them first, and those
 * that write back to the record themselves compare the session id before they do. For rounds,
 * moves and removals the engine is asked first, so a command that throws there leaves record and
 * store as they were.
 */
#include "live/group_commands.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>

#include "common/i18n.hpp"
#include "live/groups.hpp"
#include "live/people.hpp"
#include "live/request.hpp"
#include "session/groups.hpp"
#include "archive/archive.hpp"
#include "courses/group_sets.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::live {

namespace {

namespace sql = store::sql;
using session::EngineCmd;

AppError bilingual(std::string_view de, std::string_view en) {
  return AppError::invalid(std::string(common::i18n::tr_in(common::i18n::locale(), de, en)));
}
AppError no_session() { return bilingual("Keine laufende Session", "No running session"); }

// What a command copies from the record before it waits for anything.
struct Copied {
  rt::mpsc::Sender<EngineCmd> cmd;
  rt::mpsc::Sender<session::PersistOp> persist;
  std::string join_mode;
  std::int64_t session_id = 0;
  std::optional<std::int64_t> course_id;
};

// The later steps of a command use this one copy, so they speak of the same session even if
// another has started meanwhile.
Copied copy_record(SessionManager& mgr) {
  auto copied = mgr.with_active([](ActiveSession& s) {
    return Copied{s.cmd, s.persist, s.join_mode, s.session_id, s.course_id};
  });
  if (!copied) throw no_session();
  return std::move(*copied);
}

// Labels in code-point order (UTF-8 bytes compare the same), equal labels in the order given.
void sort_by_label(People& people) {
  std::stable_sort(people.begin(), people.end(),
                   [](const PlanMember& a, const PlanMember& b) { return a.second < b.second; });
}

// The plan in course participant ids; people without one are left out of their group.
courses::group_sets::Rounds in_course_ids(const IndexPlan& plan, const std::vector<std::optional<std::int64_t>>& ids) {
  // ids runs parallel to people: with the ids 11, none and 13, the group 0, 1, 2 becomes 11, 13. A
  // group whose people all lack an id stays as an empty group, so the groups keep their positions.
  courses::group_sets::Rounds rounds;
  rounds.reserve(plan.size());
  for (const auto& round : plan) {
    auto& r = rounds.emplace_back();
    for (const auto& group : round) {
      auto& g = r.emplace_back();
      for (const auto index : group)
        if (ids.at(index)) g.push_back(*ids[index]);
    }
  }
  return rounds;
}

// Keeps the plan as a set of the course; a set of an earlier plan of this session goes unless one
// of its rounds has been used.
std::int64_t save_as_set(store::Store& store, std::int64_t course_id, std::int64_t session_id, const People& people,
                         const IndexPlan& plan) {
  const auto ids = store.with([&](SQLite::Database& db) { return course_participant_ids(db, session_id, people); });
  const auto rounds = in_course_ids(plan, ids);
  store.with([&](SQLite::Database& db) {
    // Has to come before the save: a fresh set is saved under the same session_id and could match
    // this condition as well.
    sql::execute(db, "DELETE FROM course_group_sets WHERE session_id = ?1 AND used_json = '{}'", session_id);
  });
  return store.with([&](SQLite::Database& db) { return courses::group_sets::save(db, course_id, session_id, rounds); });
}

// The kept plan back as the people and index plan a set is made of, with the teacher's moves.
std::pair<People, IndexPlan> people_and_plan(const StoredGroupPlan& plan) {
  People people;
  std::unordered_map<std::string, std::size_t> index_of;
  IndexPlan out;
  for (const auto& round : plan.rounds) {
    auto& r = out.emplace_back();
    for (const auto& group : round) {
      auto& g = r.emplace_back();
      for (const auto& member : group) {
        // A person gets the next free index on first sight and keeps it in later rounds. The
        // rounds {a, b}, {c} and then {a, c}, {b} give the people a, b, c and the index rounds {0,
        // 1}, {2} and {0, 2}, {1}.
        const auto [it, fresh] = index_of.try_emplace(member.first, people.size());
        if (fresh) people.push_back(member);
        g.push_back(it->second);
      }
    }
  }
  return {std::move(people), std::move(out)};
}

// The member's rows of the round follow the engine's move: out of every group, into the target.
void move_member_rows(SQLite::Database& db, std::int64_t session_id, const std::string& client_id, std::uint64_t round,
                      std::optional<std::size_t> target) {
  const auto member = sql::maybe_one<std::int64_t>(
      db, "SELECT id FROM session_participants WHERE session_id = ?1 AND client_id = ?2", session_id, client_id);
  if (!member) return;
  // Rows of other rounds stay. A move without a target ends after this step, which leaves the
  // person in no group of the round.
  sql::execute(db,
               "DELETE FROM session_group_members\n"
               "              WHERE session_participant_id = ?1\n"
               "                AND group_id IN (SELECT id FROM session_groups WHERE session_id = ?2 AND round = ?3)",
               *member, session_id, round);
  if (!target) return;
  // A group has a row of its own in session_participants, whose client_id is the slot. The target
  // counts from 0 and slots are numbered from 1, hence the + 1: target 2 looks for the slot of
  // group 3.
  const auto group = sql::maybe_one<std::int64_t>(
      db,
      "SELECT g.id FROM session_groups g\n"
      "                       JOIN session_participants sp ON sp.id = g.group_sp_id\n"
      "                      WHERE g.session_id = ?1 AND g.round = ?2 AND sp.client_id = ?3",
      session_id, round, group_slot(round, *target + 1));
  if (!group) return;
  sql::execute(db,
               "INSERT OR IGNORE INTO session_group_members (group_id, session_participant_id)\n"
               "                     VALUES (?1, ?2)",
               *group, *member);
}

}  // namespace

std::optional<session::state::GroupPhase> round_phase(const StoredGroupPlan& plan, std::uint32_t round,
                                                      const std::vector<TaskAssignment>& tasks) {
  // An empty plan gives no phase, which session_groups_round reports as nothing planned; it also
  // keeps the index r - 1 below in range.
  if (plan.rounds.empty()) return std::nullopt;
  const std::size_t total = plan.rounds.size();
  // Rounds count from 1. A 0 is read as the first round and a number past the end as the last: of
  // 3 planned rounds, 5 gives round 3.
  const std::size_t r = std::min<std::size_t>(total, round == 0 ? 1 : round);
  const auto& groups = plan.rounds[r - 1];
  session::state::GroupPhase phase;
  phase.round = r;
  phase.rounds_total = total;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto& group = phase.groups.emplace_back();
    group.slot = group_slot(r, g + 1);
    group.name = group_name(g + 1);
    for (const auto& [client_id, label] : groups[g]) {
      group.member_ids.push_back(client_id);
      group.member_labels.push_back(label);
    }
  }
  // Tasks name their group from 0. One that points past the last group is left out, and a later
  // task with the same sq_id replaces an earlier one.
  for (const auto& t : tasks)
    if (t.group < groups.size()) phase.task_of[t.sq_id] = {group_slot(r, t.group + 1)};
  return phase;
}

void move_in_plan(StoredGroupPlan& plan, std::uint64_t round, const std::string& member_id, const std::string& label,
                  std::optional<std::size_t> target) {
  // Rounds 0 and 1 both mean index 0, round 2 means index 1; a round the plan does not have
  // changes nothing.
  const std::uint64_t k = round < 2 ? 0 : round - 1;
  if (k >= plan.rounds.size()) return;
  auto& groups = plan.rounds[k];
  // The person leaves every group of the round before joining the target, so a repeated move adds
  // no second entry. Without a target, or with one beyond the last group, the person stays out.
  for (auto& group : groups)
    std::erase_if(group, [&](const PlanMember& m) { return m.second == label || m.first == member_id; });
  if (target && *target < groups.size()) groups[*target].emplace_back(member_id, label);
}

std::size_t group_count(std::size_t people, std::optional<std::uint32_t> n_groups,
                        std::optional<std::uint32_t> group_size) {
  // A wanted number of groups wins over a wanted size and is capped at one group per person: 8
  // groups for 5 people give 5. Zero counts as not given.
  if (n_groups && *n_groups > 0) return std::min<std::size_t>(people, *n_groups);
  // Rounds up, so that the groups need not exceed the size: 10 people in groups of 4 give (10 + 3)
  // / 4 = 3 groups.
  if (group_size && *group_size > 0) return std::max<std::size_t>(1, (people + *group_size - 1) / *group_size);
  return 2;
}

std::size_t round_count(std::optional<std::uint32_t> rounds) {
  constexpr std::size_t most = 20;
  // None and 0 have already given one round; a larger wish is cut, so 25 becomes 20.
  if (!rounds || *rounds == 0) return 1;
  return std::min<std::size_t>(*rounds, most);
}

boost::asio::awaitable<nlohmann::json> session_groups_plan(store::Store& store, SessionManager& mgr,
                                                           std::optional<std::uint32_t> n_groups,
                                                           std::optional<std::uint32_t> group_size,
                                                           std::optional<std::uint32_t> rounds,
                                                           std::optional<std::string> scope) {
  const Copied s = copy_record(mgr);
  const bool anonymous = s.join_mode == "anonymous";
  auto gathering = gather_people(s.course_id, store, s.cmd, std::move(scope), anonymous);
  People people = co_await std::move(gathering);
  // The plan names people by their position in this list, so the order must be settled before
  // planning and must not change until install_plan has both.
  sort_by_label(people);
  if (people.size() < 2) throw bilingual("Zu wenige Teilnehmer für Gruppen", "Not enough participants for groups");

  const auto prior =
      store.with([&](SQLite::Database& db) { return prior_pairs(db, s.course_id, s.session_id, people); });
  const std::vector<session::groups::PriorPair> prior_list(prior.begin(), prior.end());
  auto planned = session::groups::plan(people.size(), group_count(people.size(), n_groups, group_size),
                                       round_count(rounds), static_cast<std::uint64_t>(s.session_id), prior_list);

  // A plan being tried out is no set of the course yet: it becomes one when its first round starts.
  auto installing = install_plan(store, mgr, s.persist, s.session_id, std::move(people), planned.coverage,
                                 std::move(planned.rounds), std::nullopt);
  nlohmann::json preview = co_await std::move(installing);
  co_return preview;
}

nlohmann::ordered_json session_group_sets(store::Store& store, SessionManager& mgr) {
  const auto course = mgr.with_active([](ActiveSession& s) { return s.course_id; });
  // The outer optional is empty without a session, the inner one without a course; both give an
  // empty list, not an error.
  if (!course || !*course) return nlohmann::ordered_json::array();
  const auto sets = store.with([&](SQLite::Database& db) { return courses::group_sets::list(db, **course); });
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& set : sets) list.push_back(set);
  return list;
}

boost::asio::awaitable<nlohmann::json> session_groups_from_set(store::Store& store, SessionManager& mgr,
                                                               std::int64_t set_id, std::optional<std::string> scope) {
  const Copied s = copy_record(mgr);
  if (s.join_mode == "anonymous")
    throw bilingual("Zusammenstellungen gelten nur beim Beitritt über die Kursliste",
                    "Group sets apply only when joining from the course list");
  const auto [set_course, stored] =
      store.with([&](SQLite::Database& db) { return courses::group_sets::rounds(db, set_id); });
  // A session without a course is refused here too, since it cannot match the course of the set.
  if (!s.course_id || *s.course_id != set_course)
    throw AppError::invalid(std::string(common::i18n::tr("Die Zusammenstellung gehört zu einem anderen Kurs",
                                                         "This group set belongs to another course")));

  auto gathering = gather_people(s.course_id, store, s.cmd, std::move(scope), false);
  People people = co_await std::move(gathering);
  sort_by_label(people);

  // ids follows the order of people, and apply_round uses it to turn the set's stored round into
  // positions in that list. The sorting therefore has to be done by now.
  const auto ids = store.with([&](SQLite::Database& db) { return course_participant_ids(db, s.session_id, people); });
  IndexPlan plan;
  plan.reserve(stored.size());
  for (const auto& round : stored) plan.push_back(courses::group_sets::apply_round(round, ids));
  const double coverage = pair_coverage(people.size(), plan);

  auto installing =
      install_plan(store, mgr, s.persist, s.session_id, std::move(people), coverage, std::move(plan), set_id);
  nlohmann::json preview = co_await std::move(installing);
  co_return preview;
}

boost::asio::awaitable<void> session_groups_round(store::Store& store, SessionManager& mgr, std::uint32_t round,
                                                  std::optional<std::vector<TaskAssignment>> tasks) {
  struct Start {
    rt::mpsc::Sender<EngineCmd> cmd;
    std::optional<session::state::GroupPhase> phase;
    std::optional<std::int64_t> group_set_id;
    std::optional<StoredGroupPlan> plan;
    std::int64_t session_id = 0;
    std::optional<std::int64_t> course_id;
    bool anonymous = false;
  };
  // The phase is built under the same hold as the plan is read: two plans never mix.
  auto start = mgr.with_active([&](ActiveSession& s) {
    Start out{s.cmd, std::nullopt, s.group_set_id, std::nullopt, s.session_id, s.course_id, s.join_mode == "anonymous"};
    if (s.groups_plan) {
      out.phase = round_phase(*s.groups_plan, round, tasks.value_or(std::vector<TaskAssignment>{}));
      // The plan is copied only while the session has no set, since it is needed just for making
      // one.
      if (!s.group_set_id) out.plan = s.groups_plan;
    }
    return out;
  });
  if (!start) throw no_session();
  if (!start->phase) throw bilingual("Zuerst Gruppen planen", "Plan groups first");
  // Holds the round really shown, after the limit in round_phase, and is read before the phase is
  // moved into the command. Asked for round 5 of 3, mark_used below notes round 3.
  const auto shown = static_cast<std::uint32_t>(start->phase->round);

  auto asking = ask_engine<session::Ack>(std::move(start->cmd), [&](session::AckReply reply) {
    return EngineCmd(session::cmd::SetGroupPhase{std::move(start->phase), std::move(reply)});
  });
  (void)co_await std::move(asking);

  // The plan becomes a set of the course when its first round starts (a session with a course and
  // names), and the set's round counts as used once the engine shows it; a test run leaves no trace.
  try {
    bool probe = false;
    if (const auto session_id = mgr.active_session_id())
      probe = store.with([&](SQLite::Database& db) { return archive::is_probe(db, *session_id); });
    if (probe) co_return;
    auto set_id = start->group_set_id;
    // A session that already has a set skips the save, so starting round 2 marks the set made for
    // round 1 instead of making another.
    if (!set_id && start->plan && start->course_id && !start->anonymous) {
      const auto [people, plan] = people_and_plan(*start->plan);
      set_id = save_as_set(store, *start->course_id, start->session_id, people, plan);
      mgr.with_active([&](ActiveSession& s) {
        // The manager was free while the set was being saved, so the record may by now belong to
        // another session or have a set already; then it is left alone.
        if (s.session_id != start->session_id || s.group_set_id) return false;
        s.group_set_id = set_id;
        return true;
      });
    }
    if (set_id) store.with([&](SQLite::Database& db) { courses::group_sets::mark_used(db, *set_id, shown); });
  } catch (...) {
    // The round runs; a missing set or note of its use is no failure of the command.
  }
}

// Ends the round with the same command that starts one, this time carrying no phase. The kept plan
// stays in the record, so session_groups_round can start a round again.
boost::asio::awaitable<void> session_groups_end(SessionManager& mgr) {
  auto asking = ask_ack(mgr, [](session::AckReply reply) {
    return EngineCmd(session::cmd::SetGroupPhase{std::nullopt, std::move(reply)});
  });
  co_await std::move(asking);
}

boost::asio::awaitable<void> session_free_grouping(SessionManager& mgr, bool on) {
  auto asking = ask_ack(mgr, [on](session::AckReply reply) {
    return EngineCmd(session::cmd::SetFreeGrouping{on, std::move(reply)});
  });
  co_await std::move(asking);
}

nlohmann::json session_groups_plan_current(SessionManager& mgr) {
  auto preview = mgr.with_active([](ActiveSession& s) -> nlohmann::json {
    if (!s.groups_plan) return nullptr;
    // People are counted in the first round alone because they appear again in later ones: 12
    // people over three rounds would otherwise count as 36.
    std::size_t people = 0;
    if (!s.groups_plan->rounds.empty())
      for (const auto& group : s.groups_plan->rounds.front()) people += group.size();
    return plan_preview(*s.groups_plan, people);
  });
  // No session and a session without a plan look the same to the caller: both give null.
  return preview ? std::move(*preview) : nlohmann::json(nullptr);
}

// Asks the engine alone: neither the kept plan nor the stored rows are changed here, unlike in
// session_move_member.
boost::asio::awaitable<void> session_move_to_group(SessionManager& mgr, std::string client_id,
                                                   std::optional<std::string> letter) {
  auto asking = ask_ack(mgr, [&](session::AckReply reply) {
    return EngineCmd(session::cmd::MoveToGroup{std::move(client_id), std::move(letter), std::move(reply)});
  });
  co_await std::move(asking);
}

boost::asio::awaitable<void> session_move_member(store::Store& store, SessionManager& mgr,
                                                 std::optional<std::string> client_id, std::string label,
                                                 std::optional<std::string> slot) {
  const Copied s = copy_record(mgr);
  using Placement = std::optional<session::MovePlacement>;
  // label and client_id are copied into the command because both are needed again after the
  // answer; slot is not, so it is moved.
  auto asking = ask_engine<Placement>(s.cmd, [&](rt::oneshot::Sender<Placement> reply) {
    return EngineCmd(session::cmd::MoveMember{label, client_id, std::move(slot), std::move(reply)});
  });
  const Placement placed = co_await std::move(asking);
  if (!placed) throw bilingual("Gruppe nicht gefunden", "Group not found");

  // The plan follows, so that restarting the round keeps the move; a session started since keeps
  // its own plan. The rows below are the asked session's own.
  mgr.with_active([&](ActiveSession& a) {
    if (a.session_id != s.session_id) return false;
    if (a.groups_plan) move_in_plan(*a.groups_plan, placed->round, placed->member_id, label, placed->target_group);
    return true;
  });
  if (!client_id) co_return;  // a person moved by name alone has no rows
  store.with([&](SQLite::Database& db) {
    // Delete and insert form one unit, so a failure between them does not leave the person without
    // a group in the store.
    sql::in_savepoint(db, "gruppenwechsel",
                      [&] { move_member_rows(db, s.session_id, *client_id, placed->round, placed->target_group); });
  });
}

boost::asio::awaitable<void> session_remove_participant(SessionManager& mgr, std::string client_id) {
  // Read before the wait, to be compared with the record afterwards. Without a session it is empty
  // and equals no id, so nothing would be inserted.
  const auto asked = mgr.active_session_id();
  auto asking = ask_result(mgr, [&](session::ResultReply reply) {
    return EngineCmd(session::cmd::RemoveParticipant{client_id, std::move(reply)});
  });
  co_await std::move(asking);
  // Kept in the record too, so that a suspension carries it; only in the session that was asked.
  mgr.with_active([&](ActiveSession& s) { return s.session_id == asked && s.removed.insert(client_id).second; });
}

}  // namespace zv::live
