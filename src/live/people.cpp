/*
 * Builds the list of people for a group plan by asking the engine who is in the session and, for
 * the course scope, joining that answer with the active participants read from the store. Entries
 * that are not persons are dropped once, before the paths split. In a named session course members
 * are matched by display name, while with seats the course contributes only its head count.
 */
#include "live/people.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <map>
#include <set>

#include "common/i18n.hpp"
#include "live/request.hpp"
#include "session/state.hpp"
#include "courses/courses.hpp"
#include "store/store.hpp"

namespace zv::live {

namespace {

using session::EngineCmd;
using session::PersonEntry;

std::vector<courses::Participant> active_course_people(store::Store& store, std::int64_t course_id) {
  auto all = store.with([&](SQLite::Database& db) { return courses::participant_list(db, course_id); });
  std::erase_if(all, [](const auto& p) { return !p.active; });
  return all;
}

People matched_to_course(const std::vector<PersonEntry>& session_people,
                         const std::vector<courses::Participant>& course) {
  // Matching goes by label alone, and emplace keeps the first client id when two entries share a
  // label.
  std::map<std::string, std::string> client_of_label;
  for (const auto& e : session_people) client_of_label.emplace(e.label, e.client_id);
  People out;
  std::set<std::string> course_names;
  for (const auto& p : course) {
    const auto it = client_of_label.find(p.display_name);
    out.emplace_back(it != client_of_label.end() ? it->second : "course-p" + std::to_string(p.id), p.display_name);
    course_names.insert(p.display_name);
  }
  // People whose label is not on the course list follow after it, connected or not, since the
  // course scope does not look at the connected flag.
  for (const auto& e : session_people)
    if (!course_names.contains(e.label)) out.emplace_back(e.client_id, e.label);
  return out;
}

}  // namespace

boost::asio::awaitable<People> gather_people(std::optional<std::int64_t> course_id, store::Store& store,
                                             rt::mpsc::Sender<session::EngineCmd> engine,
                                             std::optional<std::string> scope, bool seats) {
  auto asking = ask_engine<std::vector<PersonEntry>>(engine, [](rt::oneshot::Sender<std::vector<PersonEntry>> reply) {
    return EngineCmd(session::cmd::People{std::move(reply)});
  });
  auto session_people = co_await std::move(asking);
  std::erase_if(session_people, [](const PersonEntry& e) { return !session::state::is_person(e.client_id); });

  People out;
  // A scope that is not set also compares unequal to "course" and takes this branch.
  if (scope != "course") {
    for (const auto& e : session_people)
      if (e.connected) out.emplace_back(e.client_id, e.label);
    co_return out;
  }
  if (!course_id)
    throw AppError::invalid(
        std::string(common::i18n::tr("Der Session ist kein Kurs zugeordnet", "No course is assigned to this session")));
  const auto course = active_course_people(store, *course_id);
  if (!seats) co_return matched_to_course(session_people, course);

  // Anonymous devices cannot be matched to course members: the empty places become seats.
  auto numbering = ask_engine<std::uint32_t>(engine, [](rt::oneshot::Sender<std::uint32_t> reply) {
    return EngineCmd(session::cmd::NextParticipantNo{std::move(reply)});
  });
  const std::uint32_t next = co_await std::move(numbering);
  for (const auto& e : session_people) out.emplace_back(e.client_id, e.label);
  // The sizes are unsigned, so the comparison keeps a session larger than the course from wrapping
  // round. With 20 members, 18 session entries and next = 19, two seats follow: course-seat-19 and
  // course-seat-20.
  const std::size_t free_seats = course.size() > session_people.size() ? course.size() - session_people.size() : 0;
  for (std::size_t k = 0; k < free_seats; ++k) {
    const auto number = static_cast<std::uint32_t>(next + k);
    out.emplace_back("course-seat-" + std::to_string(number), session::state::anon_label(number));
  }
  co_return out;
}

}  // namespace zv::live
