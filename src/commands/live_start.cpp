/*
 * Puts the commands that prepare a session, open a question and report the current session into
 * the registry. session_prepare does the most work here: it gathers a long list of mostly optional
 * arguments in one PrepareArgs, fills in defaults for some and passes the result to zv::live. The
 * other two handlers only forward their arguments.
 */
#include "commands/live_start.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/bind_async.hpp"
#include "live/current.hpp"
#include "live/flow.hpp"
#include "live/prepare.hpp"
#include "store/store.hpp"

namespace zv::commands::live_start {

void bind(Registry& registry) {
  commands::bind(
      registry, "session_prepare",
      [](app::App& app, const app::Window& window, std::shared_ptr<store::Store> store, zv::live::SessionManager& mgr,
         std::optional<std::int64_t> course_id, std::string join_mode, std::vector<std::int64_t> question_ids,
         std::optional<std::vector<std::int64_t>> peer_instruction_ids, std::optional<std::string> relay_url,
         std::optional<bool> saal, std::optional<bool> beamer_only, std::optional<std::int64_t> playlist_id,
         std::optional<std::vector<std::int64_t>> playlist_item_ids, std::optional<bool> allow_empty,
         std::optional<bool> allow_guests, std::optional<std::string> question_lang, std::optional<bool> probe,
         std::optional<bool> allow_review, std::optional<std::uint32_t> followup_days,
         std::optional<std::string> new_playlist_name) {
        // Filled field by field, by name: several neighbouring arguments share a type, so a
        // swapped pair in a positional list would still compile.
        zv::live::PrepareArgs a;
        a.course_id = course_id;
        a.join_mode = std::move(join_mode);
        a.question_ids = std::move(question_ids);
        // Moving the optional first lets value_or take the vector out instead of copying it.
        // Absent and empty both end up as an empty list.
        a.peer_instruction_ids = std::move(peer_instruction_ids).value_or(std::vector<std::int64_t>{});
        a.relay_url = std::move(relay_url);
        a.saal = saal.value_or(false);
        a.beamer_only = beamer_only.value_or(false);
        a.playlist_id = playlist_id;
        // Stays optional, unlike peer_instruction_ids: absent and empty remain two different
        // inputs for session_prepare.
        a.playlist_item_ids = std::move(playlist_item_ids);
        a.allow_empty = allow_empty.value_or(false);
        // Passed on undecided: an absent allow_empty becomes false, but an absent allow_guests
        // arrives without a value.
        a.allow_guests = allow_guests;
        a.question_lang = std::move(question_lang);
        a.probe = probe.value_or(false);
        a.allow_review = allow_review.value_or(false);
        a.followup_days = followup_days;
        a.new_playlist_name = std::move(new_playlist_name);
        return zv::live::to_json(zv::live::session_prepare(store, mgr, app, window.label, std::move(a)));
      });
  commands::bind(registry, "session_open_question",
                 [](zv::live::SessionManager& mgr, std::int64_t sq_id, std::optional<std::uint64_t> timer_s) {
                   // A missing timer_s is not turned into 0, so the two stay distinguishable.
                   return zv::live::session_open_question(mgr, sq_id, timer_s);
                 });
  commands::bind(registry, "session_current",
                 [](store::Store&, zv::live::SessionManager& mgr) { return zv::live::session_current(mgr); });
}

}  // namespace zv::commands::live_start
