#pragma once
// The phone remote control's access: one pending access code, one logged-in phone's token, and
// the state the cockpit shows it. The right code gets in at the first try, whatever others guess:
// a guess is never refused unjudged. Guessing stays hopeless instead because a six-digit code that
// has taken five wrong guesses, from any source, is replaced by a ten-digit one, which the cockpit
// shows (at the pace of a whole class guessing, one in ten thousand million a guess).
// One process-wide access; tests make their own with a fake clock.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zv::app {
class App;
}

namespace zv::server::fernbedienung {

inline constexpr std::uint64_t kCodeGueltigMs = 600'000;
// Wrong guesses in all at a six-digit code before it is replaced by a long one.
inline constexpr std::uint32_t kFehlversuche = 5;
inline constexpr std::size_t kKurzeStellen = 6;
inline constexpr std::size_t kLangeStellen = 10;

using Clock = std::function<std::uint64_t()>;
using Melder = std::function<void(const std::string& taste)>;

struct Token {
  std::string value;
};
struct Abgelehnt {
  std::string grund;  // "falsch"
};
using Anmeldung = std::variant<Token, Abgelehnt>;

struct Status {
  bool code_offen = false;
  bool angemeldet = false;
  std::uint64_t zuletzt_ms = 0;
  std::string code;  // the pending code, for the cockpit: it changes after wrong guesses
};

class Zugang {
 public:
  explicit Zugang(Clock clock);

  std::string code_neu();
  Anmeldung anmelden(std::string_view code);
  std::optional<nlohmann::json> stand(std::string_view token);
  void stand_setzen(nlohmann::json stand);
  // Calls the notifier after the lock is released, so it may call back into this access.
  bool taste(std::string_view token, std::string_view taste);
  Status status();
  void beenden();

  // The notifier of this access (set once; later calls change nothing).
  void melder(Melder m);

 private:
  bool token_passt(std::string_view token) const;

  Clock clock_;
  std::mutex mutex_;
  std::optional<std::string> code_;
  std::uint64_t code_zeit_ = 0;
  std::optional<std::string> token_;
  nlohmann::json stand_;
  // Wrong guesses at the pending code.
  std::uint32_t fehlschlaege_ = 0;
  void ziehen(std::size_t stellen);
  std::uint64_t zuletzt_ = 0;
  std::once_flag melder_gesetzt_;
  Melder melder_;
};

// The process's access.
Zugang& zugang();

std::string code_neu();
Anmeldung anmelden(std::string_view code);
std::optional<nlohmann::json> stand(std::string_view token);
void stand_setzen(nlohmann::json stand);
bool taste(std::string_view token, std::string_view taste);
Status status();
void beenden();
// Installs the notifier that sends "fernbedienung://taste" to the cockpit (once per process).
void melder_setzen(app::App& app);

nlohmann::ordered_json to_json(const Status& s);

// A uniformly drawn number below `bound` from the operating system's random source.
std::uint32_t zufall_unter(std::uint32_t bound);

}  // namespace zv::server::fernbedienung
