/*
 * Holds the parts of command binding that need no templates: refusal texts, JSON text for answers
 * and the hand-over of work to the runtime. The templates in bind.hpp throw these refusals while
 * decoding, before the command function runs, and pass other exceptions to reject_current.
 */
#include "commands/bind_async.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "rt/runtime.hpp"

namespace zv::commands::detail {

namespace {
// The default handler throws on invalid UTF-8, which could let an exception escape while a
// rejection is being written.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

std::string prefix(const Entry& e, const Key& k) {
  return "invalid args `" + k.name + "` for command `" + e.name + "`: ";
}
}  // namespace

std::string json_text(const nlohmann::json& j) { return j.dump(-1, ' ', false, kReplace); }
std::string json_text(const nlohmann::ordered_json& j) { return j.dump(-1, ' ', false, kReplace); }
std::string json_string(std::string_view text) { return json_text(nlohmann::json(std::string(text))); }

Refusal missing_key(const Entry& e, const Key& k) {
  return {prefix(e, k) + "command " + e.name + " missing required key " + k.name};
}

// For a text given as id: "invalid args `id` for command `session_delete`: invalid type: string
// "5", expected a 64-bit integer".
Refusal wrong_type(const Entry& e, const Key& k, const DecodeError& err) { return {prefix(e, k) + err.text()}; }

Refusal bytes_payload(const Entry& e, const Key& k) {
  return {prefix(e, k) + "command " + e.name + " expected a value for key " + k.name +
          " but the IPC call used a bytes payload"};
}

Refusal unreadable_args(const Entry& e, const Key& k, const std::string& description) {
  return {prefix(e, k) + description};
}

Refusal not_managed(const Entry& e, Managed m) {
  return {"state not managed for field `" + std::string(parameter_name(m)) + "` on command `" + e.name +
          "`: this object is not placed at start-up in this build"};
}

// Call only inside a catch block, since a bare throw with no exception in flight terminates the
// process. FailureText must be caught before its base std::exception to keep its plain-string
// form.
void reject_current(const Responder& answer) {
  try {
    throw;
  } catch (const FailureText& t) {
    answer.reject(json_string(t.text()));
  } catch (const std::exception&) {
    answer.reject(AppError::from_current_exception().to_json());
  } catch (...) {
    answer.reject(AppError::invalid("unknown failure").to_json());
  }
}

void spawn(boost::asio::awaitable<void> task) {
  // detached discards the outcome, escaping exceptions included, so the task must answer the call
  // itself.
  boost::asio::co_spawn(rt::io(), std::move(task), boost::asio::detached);
}

void post_blocking(std::function<void()> job) { rt::post_blocking(std::move(job)); }

void mismatch(const Entry& e, const std::string& why) { throw std::logic_error("bind " + e.name + ": " + why); }

}  // namespace zv::commands::detail
