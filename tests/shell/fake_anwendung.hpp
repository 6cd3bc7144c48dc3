#pragma once
// A recording stand-in for the windowed shell.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/anwendung.hpp"

namespace zv::testing {

class FakeAnwendung : public platform::Anwendung {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::optional<std::string> an;
  };

  std::set<std::string> fenster;             // existing windows
  std::map<std::string, std::string> titel;  // label -> title
  std::set<std::string> sichtbar;
  std::vector<std::string> auftraege;        // "zeigen beamer", "fokussieren cockpit", ...
  std::vector<Event> events;
  std::set<std::string> scheitert;           // requests ("zeigen", ...) that fail

  void emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string_view> an) override {
    std::lock_guard lock(mutex_);
    events.push_back({std::string(event), payload, an ? std::optional<std::string>(std::string(*an)) : std::nullopt});
  }
  bool fenster_da(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return fenster.contains(std::string(label));
  }
  platform::Ergebnis titel_setzen(std::string_view label, std::string_view t) override {
    return auftrag("titel", label, [&] { titel[std::string(label)] = t; });
  }
  platform::Ergebnis zeigen(std::string_view label) override {
    return auftrag("zeigen", label, [&] { sichtbar.insert(std::string(label)); });
  }
  platform::Ergebnis verstecken(std::string_view label) override {
    return auftrag("verstecken", label, [&] { sichtbar.erase(std::string(label)); });
  }
  platform::Ergebnis fokussieren(std::string_view label) override { return auftrag("fokussieren", label, [] {}); }
  platform::Ergebnis entminimieren(std::string_view label) override {
    return auftrag("entminimieren", label, [] {});
  }
  platform::Ergebnis zerstoeren(std::string_view label) override {
    return auftrag("zerstoeren", label, [&] { fenster.erase(std::string(label)); });
  }
  platform::Ergebnis zweites_fenster_bauen(std::string_view adresse) override {
    return auftrag("bauen", adresse, [&] {
      fenster.insert("cockpit2");
      sichtbar.insert("cockpit2");
    });
  }

  std::vector<Event> events_kopie() {
    std::lock_guard lock(mutex_);
    return events;
  }

 private:
  template <class F>
  platform::Ergebnis auftrag(const std::string& was, std::string_view ziel, F&& tun) {
    std::lock_guard lock(mutex_);
    auftraege.push_back(was + " " + std::string(ziel));
    if (scheitert.contains(was)) return std::unexpected("kaputt");
    tun();
    return {};
  }
  std::mutex mutex_;
};

}  // namespace zv::testing
