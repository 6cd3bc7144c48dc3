/*
 * Stands in for the interfaces the overlay depends on, so its logic runs without a window system,
 * a desktop shortcut service or a session. Requests are written down as short texts in the order
 * they arrive, while public fields decide what the fakes answer. There is no locking, so they are
 * meant for use from a single thread.
 */
#pragma once
// Recording stand-ins for the shell's overlay window, the shortcut facility and the session manager.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/overlay.hpp"
#include "platform/kuerzel.hpp"
#include "platform/overlay_fenster.hpp"
#include "app/app.hpp"

namespace zv::testing {

class FakeFenster : public platform::OverlayFenster {
 public:
  // Affects da() alone: the other methods still record their requests when this is false, so code
  // under test has to ask first.
  bool vorhanden = true;
  // Empty by default, which sends screen selection to the main screen unless a test sets it.
  std::optional<platform::Bildschirm> beamer;
  std::optional<platform::Bildschirm> haupt = platform::Bildschirm{1, 0, 0, 1920, 1080};
  std::vector<std::string> auftraege;  // window requests in order

  bool da() override { return vorhanden; }
  std::optional<platform::Bildschirm> bildschirm_von(std::string_view label) override {
    // Any other label gets no screen, even when beamer is set.
    return label == "beamer" ? beamer : std::nullopt;
  }
  std::optional<platform::Bildschirm> hauptbildschirm() override { return haupt; }
  void verstecken() override { auftraege.push_back("verstecken"); }
  void position_setzen(std::int32_t x, std::int32_t y) override {
    auftraege.push_back("position " + std::to_string(x) + " " + std::to_string(y));
  }
  void groesse_setzen(std::uint32_t w, std::uint32_t h) override {
    auftraege.push_back("groesse " + std::to_string(w) + " " + std::to_string(h));
  }
  void nach_vorn() override { auftraege.push_back("nach_vorn"); }
};

class EventApp : public app::App {
 public:
  std::vector<std::string> ereignisse;  // "event payload"
  std::expected<std::filesystem::path, std::string> data_dir() const override {
    return std::filesystem::path("/nonexistent");
  }
  void emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string_view> to) override {
    ereignisse.push_back(std::string(event) + " " + payload.dump() + (to ? " to " + std::string(*to) : ""));
  }
};

class FakeKuerzel : public platform::Kuerzeldienst {
 public:
  std::optional<std::string> fehler;  // when set, every registration fails with this text
  // Tests may clear this to imitate a registration that got lost from outside.
  std::set<std::string> aktiv;
  int anmeldungen = 0;
  int abmeldungen = 0;

  std::expected<void, std::string> anmelden(std::string_view k) override {
    // Counts attempts, so failed ones are included; a failure leaves the set of active
    // combinations as it was.
    ++anmeldungen;
    if (fehler) return std::unexpected(*fehler);
    aktiv.insert(std::string(k));
    return {};
  }
  std::expected<void, std::string> abmelden(std::string_view k) override {
    // Succeeds for unknown combinations too; the counter is what reveals a needless call.
    ++abmeldungen;
    aktiv.erase(std::string(k));
    return {};
  }
  bool angemeldet(std::string_view k) const override { return aktiv.contains(std::string(k)); }
};

// Answers from two plain fields: a test sets laeuft to false to have activation refused, and zwei
// to true to get the wider small box.
class FakeSitzung : public shell::overlay::Sitzungsabfrage {
 public:
  bool laeuft = true;
  bool zwei = false;
  bool is_active() const override { return laeuft; }
  bool zwei_wege() const override { return zwei; }
};

}  // namespace zv::testing
