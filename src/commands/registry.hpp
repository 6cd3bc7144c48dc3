#pragma once
// The registry of every command the teacher interface can call: name, argument keys in order with
// their optional marks, managed objects, kind and serving subsystem, plus the function bound to each
// entry. Entries are fixed at build time; areas bind their functions at start-up (see bind.hpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app.hpp"
#include "commands/state.hpp"

namespace zv::commands {

enum class Kind { sync, async };

// The managed objects a command receives, by the parameter name the refusals use.
enum class Managed : std::uint16_t {
  none = 0,
  store = 1 << 0,
  mgr = 1 << 1,
  app = 1 << 2,
  ordner = 1 << 3,
  dienst = 1 << 4,
  window = 1 << 5,
  ov = 1 << 6,
  st = 1 << 7,
};
constexpr Managed operator|(Managed a, Managed b) {
  return static_cast<Managed>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b));
}
constexpr bool has(Managed set, Managed one) {
  return (static_cast<std::uint16_t>(set) & static_cast<std::uint16_t>(one)) != 0;
}
// Every single object, in the order of their parameter names' table.
inline constexpr Managed kAllManaged[] = {Managed::store,  Managed::mgr,    Managed::app, Managed::ordner,
                                          Managed::dienst, Managed::window, Managed::ov,  Managed::st};
std::string_view parameter_name(Managed one);
// "`store`, `app`" for a set; "none" for the empty set.
std::string describe(Managed set);

struct Key {
  std::string name;  // lower camel case, as in the arguments object
  bool optional = false;
};

struct Entry {
  std::string name;
  std::vector<Key> keys;  // in decoding order
  Managed managed = Managed::none;
  Kind kind = Kind::sync;
  int subsystem = 0;  // serving subsystem; 10 stands for the shared list of 10 and 11
};

// The arguments of one call: a JSON object, or a raw-data payload that carries no keys.
class Args {
 public:
  Args();                                  // the empty object
  static Args object(nlohmann::json obj);  // obj must be an object
  static Args bytes();
  // Text that the strict reader refuses: no arguments at all, only the reader's description of the
  // fault (its kind, line and column), with which every argument asked for is refused.
  static Args unreadable(std::string description);
  // Empty text = the empty object; a JSON object = itself; another JSON value = a raw-data payload;
  // text that the strict reader refuses (invalid UTF-8, a repeated key, too deep) = unreadable.
  static Args from_text(std::string_view text);

  bool is_bytes() const { return obj_ == nullptr; }
  // The reader's description for unreadable arguments; nullptr otherwise.
  const std::string* unreadable_text() const { return unreadable_.get(); }
  // The member named key; nullptr when missing or for a raw-data payload.
  const nlohmann::json* find(std::string_view key) const;

 private:
  std::shared_ptr<const nlohmann::json> obj_;
  std::shared_ptr<const std::string> unreadable_;
};

// The one-shot answer channel of a call. Copies share the channel; the first answer wins and later
// ones are dropped. The reply function runs on whichever thread answers (for asynchronous commands a
// runtime thread): a bridge that must answer on its own thread posts from there.
class Responder {
 public:
  // ok = resolve, !ok = reject; json is the answer's JSON text.
  using Reply = std::function<void(bool ok, std::string json)>;
  Responder() = default;
  explicit Responder(Reply reply);
  void resolve(std::string json) const;
  void reject(std::string json) const;
  bool answered() const;

 private:
  void answer(bool ok, std::string json) const;
  struct Channel;
  std::shared_ptr<Channel> ch_;
};

// Everything a bound function gets for one call. The state and the app outlive every call.
struct Invocation {
  const Entry* entry = nullptr;
  Args args;
  app::Window window;
  Responder answer;
  AppState* state = nullptr;
  app::App* app = nullptr;
};

// A bound entry's function. Synchronous entries answer before returning; asynchronous ones schedule
// their work and answer from it (bind.hpp builds both).
using Handler = std::function<void(Invocation)>;

class Registry {
 public:
  // Every entry of the program, none bound.
  static Registry standard();
  Registry(Registry&&) = default;
  Registry& operator=(Registry&&) = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const Entry* find(std::string_view name) const;
  std::span<const Entry> entries() const { return entries_; }

  // Binds a handler; throws std::logic_error for an unknown or already bound name.
  void set_handler(std::string_view name, Handler handler);
  const Handler* handler(std::string_view name) const;
  bool bound(std::string_view name) const { return handler(name) != nullptr; }

 private:
  explicit Registry(std::vector<Entry> entries);
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<Handler> handlers_;
};

}  // namespace zv::commands
