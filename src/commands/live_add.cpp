/*
 * Binds the two commands that add questions to the running session. Each packs its arguments into
 * an Args struct and moves it into the live code. Both take the store as a shared_ptr, so that it
 * stays alive while the work is suspended.
 */
#include "commands/live_add.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/bind_async.hpp"
#include "live/append.hpp"
#include "live/instant.hpp"
#include "shell/freigabe.hpp"
#include "store/store.hpp"

namespace zv::commands::live_add {

namespace {

// Wraps the appending in a coroutine so that its result can be turned into JSON once it is there.
// store and args are parameters by value and live in the coroutine frame; mgr is only a reference
// and must outlive the suspension.
boost::asio::awaitable<nlohmann::ordered_json> append(std::shared_ptr<store::Store> store, live::SessionManager& mgr,
                                                      live::append::Args args) {
  auto appending = live::append::session_append_playlist_items(std::move(store), mgr, std::move(args));
  // Asio awaitables are move-only, so the named one is moved into co_await.
  const auto added = co_await std::move(appending);
  co_return live::append::to_json(added);
}

}  // namespace

void bind(Registry& registry) {
  commands::bind(registry, "session_add_instant_question",
                 [](std::shared_ptr<store::Store> store, live::SessionManager& mgr, std::string qtype,
                    std::optional<std::string> title, std::optional<std::uint32_t> choice_count,
                    std::optional<std::vector<std::string>> choice_texts) {
                   live::instant::Args args{std::move(qtype), std::move(title), choice_count, std::move(choice_texts)};
                   // neue_funktionen() is asked anew for each command, and its result is handed in
                   // as an argument.
                   return live::instant::session_add_instant_question(std::move(store), mgr, std::move(args),
                                                                      shell::freigabe::neue_funktionen());
                 });
  commands::bind(
      registry, "session_append_playlist_items",
      [](std::shared_ptr<store::Store> store, live::SessionManager& mgr, std::vector<std::int64_t> question_ids,
         std::vector<std::int64_t> playlist_item_ids, std::optional<std::vector<std::int64_t>> peer_instruction_ids,
         std::optional<std::uint32_t> repeat_run) {
        // A missing peer_instruction_ids becomes an empty list, so the two look the same from here
        // on. repeat_run stays optional and keeps the difference between missing and 0.
        live::append::Args args{std::move(question_ids), std::move(playlist_item_ids),
                                std::move(peer_instruction_ids).value_or(std::vector<std::int64_t>{}), repeat_run};
        return append(std::move(store), mgr, std::move(args));
      });
}

}  // namespace zv::commands::live_add
