/*
 * Connects the steering commands of a running session to the registry, mostly from tables instead
 * of by hand. The tuples rows and told in live::commands describe commands by name and argument
 * types, and bind_row turns each entry into a handler that calls request. Commands that need their
 * own function, some of them with the store or the app as well, are bound one by one after that.
 * The Decode specialisations turn the JSON forms of a station and a wall action into their C++
 * types.
 */
#include "commands/live_steer.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "commands/bind_async.hpp"
#include "live/commands.hpp"
#include "shell/freigabe.hpp"

namespace zv::commands {

// A station is exactly [block id, group index].
template <>
struct Decode<live::commands::Station> {
  // The shape is checked before v[0] and v[1] are read. For example, [7, 2] gives block 7 and
  // group 2, while [7] and [7, 2, 0] are refused. The braces evaluate left to right, so a bad
  // block id is reported before a bad group index.
  static live::commands::Station from(const nlohmann::json& v) {
    if (!v.is_array() || v.size() != 2) invalid_type(v, "a pair [block id, group index]");
    return {Decode<std::int64_t>::from(v[0]), Decode<std::size_t>::from(v[1])};
  }
};

// One of the wall's action words, in exactly this letter case.
template <>
struct Decode<session::qa::QaAction> {
  // The string check has to come first, because get_ref throws the JSON library's own type error
  // on any other kind of value. A string that action_from does not know is reported as a wrong
  // value, not a wrong type.
  static session::qa::QaAction from(const nlohmann::json& v) {
    if (!v.is_string()) invalid_type(v, "an action word");
    const auto action = session::qa::action_from(v.get_ref<const std::string&>());
    if (!action) invalid_value(v, "one of approve, answer, reopen, hide, show, showfile, unshow");
    return *action;
  }
};

namespace live_steer {

namespace {

// The pack A is deduced from the row, so the handler's parameters match the row's argument types
// without being written out. The lambda keeps a reference to the row, not a copy, so the row must
// live as long as the registered handler; a temporary row would leave it dangling. Rows of this
// type also pass the address of rueckfragen_sperre to request.
template <class Answer, class... A>
void bind_row(Registry& registry, const live::commands::Row<Answer, A...>& row) {
  commands::bind(registry, row.name, [&row](live::SessionManager& mgr, A... args) {
    return live::commands::request(row, mgr, &shell::freigabe::rueckfragen_sperre, std::move(args)...);
  });
}

// Overload for Told rows, whose request takes no such address. The same lifetime rule holds for
// the captured row.
template <class... A>
void bind_row(Registry& registry, const live::commands::Told<A...>& row) {
  commands::bind(registry, row.name, [&row](live::SessionManager& mgr, A... args) {
    return live::commands::request(row, mgr, std::move(args)...);
  });
}

}  // namespace

void bind(Registry& registry) {
  // std::apply unpacks the tuple and the comma fold calls bind_row once per entry, in tuple order.
  // An entry added to the tuple is therefore registered without a change here.
  std::apply([&](const auto&... row) { (bind_row(registry, row), ...); }, live::commands::rows);
  std::apply([&](const auto&... row) { (bind_row(registry, row), ...); }, live::commands::told);
  // From here on the handlers are written out, but where a row exists the name still comes from
  // it, so the command name is kept in one place. A missing timer_s reaches session_set_deadline
  // as absent, not as 0.
  commands::bind(registry, live::commands::deadline_row.name,
                 [](live::SessionManager& mgr, std::optional<std::uint64_t> timer_s) {
                   return live::commands::session_set_deadline(mgr, timer_s);
                 });
  commands::bind(
      registry, live::commands::guest_mark_row.name,
      [](std::shared_ptr<store::Store> store, live::SessionManager& mgr, std::string client_id, std::string name) {
        return live::commands::session_guest_to_course(std::move(store), mgr, std::move(client_id), std::move(name));
      });
  commands::bind(registry, live::commands::beamer_only_row.name,
                 [](live::SessionManager& mgr, bool on) { return live::commands::session_set_beamer_only(mgr, on); });
  commands::bind(registry, live::commands::pick_row.name, [](app::App& app, live::SessionManager& mgr, bool only) {
    return live::commands::session_pick(app, mgr, only);
  });
  commands::bind(registry, live::commands::question_lang_row.name,
                 [](std::shared_ptr<store::Store> store, live::SessionManager& mgr, std::string lang) {
                   return live::commands::session_set_question_lang(std::move(store), mgr, std::move(lang));
                 });
  commands::bind(registry, "session_next_playlist_entries",
                 [](std::shared_ptr<store::Store> store, live::SessionManager& mgr) {
                   return live::commands::session_next_playlist_entries(std::move(store), mgr);
                 });
}

}  // namespace live_steer
}  // namespace zv::commands
