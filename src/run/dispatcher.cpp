/*
 * Routes a call by name to its registered handler, with refusals for a closing program and for
 * unbound entries taking the same reply path. The running count and the closed flag are shared
 * atomics. Only an unknown name makes dispatch return false, and that is checked first, so it
 * holds even while closing.
 */
#include "run/dispatcher.hpp"

#include "commands/bind.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"

namespace zv::run {

namespace {

// Counts one call as running from its dispatch until its reply is given or dropped.
class Running {
 public:
  explicit Running(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) { count_->fetch_add(1); }
  ~Running() { count_->fetch_sub(1); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

}  // namespace

bool Dispatcher::dispatch(Call call) const {
  const commands::Entry* entry = registry_.find(call.name);
  if (!entry) return false;
  if (closed_->load()) {
    if (call.reply) call.reply(false, closing_json());
    return true;
  }
  // Entries marked Managed::none stay uncounted, so running() can be zero while they still work.
  auto running = entry->managed == commands::Managed::none ? nullptr : std::make_shared<Running>(running_);
  // The closure owns the Running object, so the count falls when the last copy of the closure is
  // destroyed, not when the handler returns.
  commands::Responder answer([reply = std::move(call.reply), running = std::move(running)](bool ok, std::string json) {
    if (reply) reply(ok, std::move(json));
  });
  const commands::Handler* handler = registry_.handler(entry->name);
  if (!handler) {
    answer.reject(unbound_json(entry->name));
    return true;
  }
  app::Window window = std::move(call.window);
  window.app = &app_;
  (*handler)(commands::Invocation{entry, std::move(call.args), std::move(window), answer, &state_, &app_});
  return true;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string closing_json() {
  return AppError::invalid(std::string(tr("ZentaVio wird beendet", "ZentaVio is closing"))).to_json();
}

std::string unbound_json(std::string_view name) {
  return AppError::invalid(
             std::string(tr("Befehl in diesem Build nicht verfügbar", "Command not available in this build")) + ": " +
             std::string(name))
      .to_json();
}

}  // namespace zv::run
