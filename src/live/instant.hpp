#pragma once
// A question typed during the lesson: a bank question without topic (tags "sofort"), a row of the
// running session, filed under the playlist's section for instant questions when the session runs
// from one, and inserted right after the current position of the plan.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "live/session_manager.hpp"
#include "bank/questions.hpp"

namespace zv::store {
class Store;
}

namespace zv::live::instant {

struct Args {
  std::string qtype;
  std::optional<std::string> title;
  std::optional<std::uint32_t> choice_count;
  std::optional<std::vector<std::string>> choice_texts;
};

// The options of the type; "wordcloud" and "scale" only with the new features released. Other
// types: "Sofortfragen: nur Abstimmung, ..." / "Instant questions: poll, ...".
nlohmann::json options_for(const Args& args, bool new_features);
// The trimmed title, or "Sofortfrage" / "Instant question" for none.
std::string title_for(const std::optional<std::string>& title);
// The bank question: no topic, empty body and solution, options as compact JSON with sorted keys.
bank::questions::QuestionInput question_input(const Args& args, const nlohmann::json& options);

// The command: the new question's number in the session. Throws AppError.
boost::asio::awaitable<std::int64_t> session_add_instant_question(std::shared_ptr<store::Store> store,
                                                                  SessionManager& mgr, Args args, bool new_features);

}  // namespace zv::live::instant
