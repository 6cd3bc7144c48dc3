#pragma once
// The phone remote control's access: one pending six-digit code, one logged-in phone's token, the
// state the cockpit shows it, and the brake on guessing: five failures lock a source (the peer
// address, or the relay's digest of the browser's address), which then earns one further attempt
// every ten seconds. A pupil who typed wrong codes holds the teacher's phone behind the same
// address back for seconds, not for the code's life, and no source gets more than 5 + 60 attempts
// at a code in its ten minutes.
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
inline constexpr std::uint32_t kFehlversuche = 5;
inline constexpr std::uint64_t kNachschubMs = 10'000;
// Past this many sources the ones not locked are forgotten.
inline constexpr std::size_t kQuellenBehalten = 10'000;

using Clock = std::function<std::uint64_t()>;
using Melder = std::function<void(const std::string& taste)>;

struct Token {
  std::string value;
};
struct Abgelehnt {
  std::string grund;  // "falsch" or "gesperrt"
};
struct Blockiert {};
using Anmeldung = std::variant<Token, Abgelehnt, Blockiert>;

struct Status {
  bool code_offen = false;
  bool angemeldet = false;
  std::uint64_t zuletzt_ms = 0;
};

class Zugang {
 public:
  explicit Zugang(Clock clock);

  std::string code_neu();
  Anmeldung anmelden(const std::string& quelle, std::string_view code);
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
  // Failures per source, and when the source first reached the lock.
  struct Fehler {
    std::uint32_t anzahl = 0;
    std::uint64_t gesperrt_seit = 0;
  };
  Fehler& fehler_von(const std::string& quelle);
  static std::uint64_t erlaubt(const Fehler& f, std::uint64_t now);
  std::map<std::string, Fehler> fehler_;
  std::uint64_t zuletzt_ = 0;
  std::once_flag melder_gesetzt_;
  Melder melder_;
};

// The process's access.
Zugang& zugang();

std::string code_neu();
Anmeldung anmelden(const std::string& geraet, std::string_view code);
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
