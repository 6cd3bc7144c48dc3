/*
 * Records what shell code asks of the program's windows so that a test can compare it afterwards.
 * The window operations that change something run through one private helper, which takes the
 * mutex, logs the request and then either fails on demand or updates the in-memory window state.
 * Tests fill the window set and the failure set beforehand and read the logs when the call is
 * over.
 */
#pragma once
// A recording stand-in for the windowed program.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/app.hpp"

namespace zv::testing {

class FakeAnwendung : public app::App {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::optional<std::string> an;
  };

  std::filesystem::path dir = "/nirgends";
  std::set<std::string> fenster;             // existing windows
  std::map<std::string, std::string> titel;  // label -> title
  std::set<std::string> sichtbar;
  std::vector<std::string> auftraege;  // "show beamer", "focus cockpit", ...
  std::vector<Event> events;
  // Compared with the request word alone, so one entry makes that operation fail for whatever
  // label it is given.
  std::set<std::string> scheitert;  // requests ("show", ...) that fail

  std::expected<std::filesystem::path, std::string> data_dir() const override { return dir; }
  void emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string_view> an) override {
    std::lock_guard lock(mutex_);
    events.push_back({std::string(event), payload, an ? std::optional<std::string>(std::string(*an)) : std::nullopt});
  }
  bool window_exists(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return fenster.contains(std::string(label));
  }
  Outcome set_title(std::string_view label, std::string_view t) override {
    return auftrag("title", label, [&] { titel[std::string(label)] = t; });
  }
  Outcome show(std::string_view label) override {
    return auftrag("show", label, [&] { sichtbar.insert(std::string(label)); });
  }
  Outcome hide(std::string_view label) override {
    return auftrag("hide", label, [&] { sichtbar.erase(std::string(label)); });
  }
  Outcome focus(std::string_view label) override {
    return auftrag("focus", label, [] {});
  }
  Outcome unminimize(std::string_view label) override {
    return auftrag("unminimize", label, [] {});
  }
  Outcome destroy(std::string_view label) override {
    return auftrag("destroy", label, [&] { fenster.erase(std::string(label)); });
  }
  Outcome build_second_window(std::string_view adresse) override {
    // The new window gets the fixed label "cockpit2"; the address shows up only in the request
    // log.
    return auftrag("build", adresse, [&] {
      fenster.insert("cockpit2");
      sichtbar.insert("cockpit2");
    });
  }

  // Copies under the lock, so the caller can walk the result while another thread still emits.
  std::vector<Event> events_kopie() {
    std::lock_guard lock(mutex_);
    return events;
  }

 private:
  template <class F>
  Outcome auftrag(const std::string& was, std::string_view ziel, F&& tun) {
    // Stays held while tun() runs. The mutex is not recursive, so a callable must not call back
    // into a method that locks.
    std::lock_guard lock(mutex_);
    // Logged before the failure check, so a refused request still appears in the list.
    auftraege.push_back(was + " " + std::string(ziel));
    if (scheitert.contains(was)) return std::unexpected("kaputt");
    tun();
    return {};
  }
  std::mutex mutex_;
};

}  // namespace zv::testing
