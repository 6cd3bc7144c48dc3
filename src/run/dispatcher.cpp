#include "run/dispatcher.hpp"

#include "commands/bind.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"

namespace zv::run {

bool Dispatcher::dispatch(Call call) const {
  const commands::Entry* entry = registry_.find(call.name);
  if (!entry) return false;
  commands::Responder answer(std::move(call.reply));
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

std::string unbound_json(std::string_view name) {
  return AppError::invalid(std::string(tr("Befehl in diesem Build nicht verfügbar", "Command not available in this build")) +
                           ": " + std::string(name))
      .to_json();
}

}  // namespace zv::run
