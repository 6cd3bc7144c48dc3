/*
 * Checks the overlay box: the pixel arithmetic of its frame, the cycle of its three modes and its
 * life within a session. The fixture passes recording fakes to the overlay through one environment
 * object; tests activate the overlay, change the mode by call or by shortcut, and compare the
 * window requests and events as text. Activation has to come first, because mode changes are
 * refused until then, and ending the overlay returns it to that state.
 */
#include "shell/overlay.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "shell/periphery_fakes.hpp"

namespace zv {
namespace {

using platform::Bildschirm;
using platform::Tastenzustand;
using shell::overlay::Modus;

// Each row gives a screen as scale, origin and size, and expects a frame in physical pixels. The
// small box is 380 by 156 units, or 500 by 156 with two ways to join, and the margin is 24; these
// are multiplied by the scale.
TEST(OverlayGeometrie, WorkedValues) {
  struct Case {
    Bildschirm screen;
    Modus modus;
    std::string lage;
    std::uint32_t anteil;
    bool zwei_wege;
    shell::overlay::Rahmen expected;
  };
  const Bildschirm retina{2, 0, 50, 3024, 1840};
  // First row, scale 2: the box is 760 by 312 and the margin 48, so x = 3024 - 760 - 48 = 2216 and
  // y = 50 + 1840 - 312 - 48 = 1530. Third row: 60 percent of 3024 is 1814 after truncation, x =
  // (3024 - 1814) / 2 = 605 and y = 50 + 1840 - 1048 - 48 = 794. In the wide, low row the height
  // is capped at 1000 - 2 * 48 = 904 and the width follows from it. In the last row (1921 - 1810)
  // / 2 = 55.5 becomes 55.
  const Case cases[] = {
      {retina, Modus::Klein, "unten-rechts", 60, false, {2216, 1530, 760, 312}},
      {retina, Modus::Klein, "oben-links", 60, true, {48, 98, 1000, 312}},
      {retina, Modus::Gross, "unten-mitte", 60, false, {605, 794, 1814, 1048}},
      // Wide and low: the height limits, the 16:9 content plus borders keeps its proportion.
      {Bildschirm{2, 0, 50, 3024, 1000}, Modus::Gross, "oben-rechts", 100, false, {1419, 98, 1557, 904}},
      {Bildschirm{1, 0, 25, 1920, 1055}, Modus::Gross, "unten-links", 80, false, {24, 178, 1536, 878}},
      // A screen left of the primary one has negative coordinates.
      {Bildschirm{1, -1920, 0, 1920, 1080}, Modus::Klein, "oben-rechts", 60, false, {-24 - 380, 24, 380, 156}},
      // An odd remainder when centring is truncated.
      {Bildschirm{1, 0, 0, 1921, 1080}, Modus::Gross, "oben-mitte", 100, false, {55, 24, 1810, 1032}},
  };
  for (const auto& c : cases) {
    shell::overlay::Zustand z;
    // The position goes into both settings, so that one column serves the small and the large
    // mode.
    z.ecke = c.lage;
    z.gross_lage = c.lage;
    z.gross_anteil = c.anteil;
    z.zwei_wege = c.zwei_wege;
    const auto r = shell::overlay::rahmen(c.modus, z, c.screen);
    SCOPED_TRACE(c.lage + " " + std::to_string(c.anteil));
    EXPECT_EQ(r.breite, c.expected.breite);
    EXPECT_EQ(r.hoehe, c.expected.hoehe);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
  }
}

// The modes form a ring: Aus, Klein, Gross and back to Aus. Their names have to survive a round
// trip through JSON as well as through plain text.
TEST(OverlayModus, NamesStepsAndDecoding) {
  EXPECT_EQ(shell::overlay::nachfolger(Modus::Aus), Modus::Klein);
  EXPECT_EQ(shell::overlay::nachfolger(Modus::Klein), Modus::Gross);
  EXPECT_EQ(shell::overlay::nachfolger(Modus::Gross), Modus::Aus);
  for (Modus m : {Modus::Aus, Modus::Klein, Modus::Gross}) {
    EXPECT_EQ(nlohmann::json(m).get<Modus>(), m);
    EXPECT_EQ(shell::overlay::modus_aus(shell::overlay::name(m)), m);
  }
  EXPECT_EQ(nlohmann::json(Modus::Gross).dump(), "\"gross\"");
  // Decoding takes exact names only. Another capital, "ß" for "ss", a leading blank, an empty name
  // and values that are not strings throw.
  for (const char* bad : {"\"Klein\"", "\"groß\"", "\"\"", "\" aus\"", "1", "null"})
    EXPECT_THROW(nlohmann::json::parse(bad).get<Modus>(), nlohmann::json::exception) << bad;
}

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override { common::i18n::set_locale("de"); }
  void TearDown() override { common::i18n::set_locale("de"); }

  // Dumping and parsing again gives a plain json value, whose keys come out sorted, so answers can
  // be compared as text.
  nlohmann::json aktivieren(std::string_view ecke = "unten-rechts", std::string_view bildschirm = "beamer",
                            std::uint32_t anteil = 60, std::string_view lage = "unten-mitte") {
    return nlohmann::json::parse(shell::overlay::overlay_aktivieren(u, sitzung, ecke, bildschirm, anteil, lage).dump());
  }
  // Returns a marker text when nothing is thrown, so a missing refusal shows up as a plain
  // mismatch.
  std::string message_of(auto&& f) {
    try {
      f();
    } catch (const AppError& e) {
      return e.message();
    }
    return "(no error)";
  }

  shell::overlay::Overlay ov;
  testing::FakeFenster fenster;
  testing::FakeKuerzel kuerzel;
  testing::FakeSitzung sitzung;
  testing::EventApp app;
  // Refers to the fakes above: changing one of their fields changes what the overlay sees on its
  // next call.
  shell::overlay::Umgebung u{ov, fenster, kuerzel, app};
};

TEST_F(OverlayTest, ShortcutPressedThreeTimesStepsThroughTheModes) {
  fenster.beamer = Bildschirm{2, 0, 50, 3024, 1840};
  EXPECT_EQ(aktivieren().dump(), R"({"kuerzel":true,"modus":"aus"})");
  EXPECT_TRUE(kuerzel.angemeldet(shell::overlay::KUERZEL));

  for (int i = 0; i < 3; ++i) {
    shell::overlay::kuerzel_ereignis(u, shell::overlay::KUERZEL, Tastenzustand::Gedrueckt);
    shell::overlay::kuerzel_ereignis(u, shell::overlay::KUERZEL, Tastenzustand::Losgelassen);  // releases do nothing
  }
  EXPECT_EQ(app.ereignisse, (std::vector<std::string>{"overlay://modus \"klein\"", "overlay://modus \"gross\"",
                                                      "overlay://modus \"aus\""}));
  // The frames are those of the geometry rows for the same screen, 60 percent and "unten-mitte".
  // Each visible mode sends position, size and then bring to front; the step to "aus" only hides.
  EXPECT_EQ(fenster.auftraege,
            (std::vector<std::string>{"position 2216 1530", "groesse 760 312", "nach_vorn", "position 605 794",
                                      "groesse 1814 1048", "nach_vorn", "verstecken"}));
  // Another combination is not ours.
  shell::overlay::kuerzel_ereignis(u, "<Ctrl><Alt>L", Tastenzustand::Gedrueckt);
  EXPECT_EQ(app.ereignisse.size(), 3u);
}

TEST_F(OverlayTest, ActivationNormalisesArgumentsAndKeepsTheMode) {
  // None of the four arguments is valid, so each falls back to its default; a share of 75, for
  // example, becomes 60 and is not rounded to 80.
  aktivieren("mitte", "Beamer", 75, "");
  EXPECT_EQ(
      shell::overlay::overlay_stand(ov).dump(),
      R"({"aktiv":true,"bildschirm":"beamer","ecke":"unten-rechts","grossAnteil":60,"grossLage":"unten-mitte","modus":"aus"})");

  struct Case {
    std::string_view ecke, bildschirm;
    std::uint32_t anteil;
    std::string_view lage;
    const char* stand;
  };
  // The two valid rows come first. The invalid ones after them must bring back the defaults and
  // not keep the previous settings: after 80 and "unten-rechts", the third row ends at 60 and
  // "unten-mitte". Capitals and trailing blanks make a value invalid, and "oben-mitte" is allowed
  // for the large box but not as a corner of the small one.
  const Case cases[] = {
      {"oben-links", "haupt", 100, "oben-mitte",
       R"({"aktiv":true,"bildschirm":"haupt","ecke":"oben-links","grossAnteil":100,"grossLage":"oben-mitte","modus":"aus"})"},
      {"unten-links", "beamer", 80, "unten-rechts",
       R"({"aktiv":true,"bildschirm":"beamer","ecke":"unten-links","grossAnteil":80,"grossLage":"unten-rechts","modus":"aus"})"},
      {"Oben-Links", "HAUPT", 0, "oben-mitte ",
       R"({"aktiv":true,"bildschirm":"beamer","ecke":"unten-rechts","grossAnteil":60,"grossLage":"unten-mitte","modus":"aus"})"},
      {"oben-mitte", "", 61, "mitte",
       R"({"aktiv":true,"bildschirm":"beamer","ecke":"unten-rechts","grossAnteil":60,"grossLage":"unten-mitte","modus":"aus"})"},
  };
  for (const auto& c : cases) {
    aktivieren(c.ecke, c.bildschirm, c.anteil, c.lage);
    EXPECT_EQ(shell::overlay::overlay_stand(ov).dump(), c.stand);
  }
  EXPECT_TRUE(fenster.auftraege.empty()) << "activation while off only stores";
}

TEST_F(OverlayTest, SecondActivationDoesNotRegisterAgain) {
  EXPECT_TRUE(aktivieren()["kuerzel"].get<bool>());
  EXPECT_TRUE(aktivieren()["kuerzel"].get<bool>());
  EXPECT_EQ(kuerzel.anmeldungen, 1);
  // When the registration went missing in between, it is tried again.
  kuerzel.aktiv.clear();
  // Emptying the fake's set behind the overlay's back shows that the decision goes by what is
  // registered now, not by the earlier success.
  EXPECT_TRUE(aktivieren()["kuerzel"].get<bool>());
  EXPECT_EQ(kuerzel.anmeldungen, 2);
}

TEST_F(OverlayTest, FailedShortcutIsReportedAndTheOverlayStaysUsable) {
  kuerzel.fehler = "Tastenkombination ist bereits belegt";
  ::testing::internal::CaptureStderr();
  const auto answer = aktivieren();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // A failed registration shows in the answer and on stderr but does not throw, so activation
  // itself goes through and the mode can still be changed by call.
  EXPECT_EQ(answer.dump(), R"({"kuerzel":false,"modus":"aus"})");
  EXPECT_EQ(err, "Overlay-Kürzel nicht angemeldet: Tastenkombination ist bereits belegt\n");
  EXPECT_EQ(shell::overlay::overlay_setzen(u, Modus::Klein), Modus::Klein);
  EXPECT_EQ(shell::overlay::weiter(u), Modus::Gross);
  EXPECT_EQ(app.ereignisse.back(), "overlay://modus \"gross\"");
  // A later activation tries again.
  kuerzel.fehler.reset();
  EXPECT_TRUE(aktivieren()["kuerzel"].get<bool>());
}

TEST_F(OverlayTest, RefusalsOutsideASession) {
  const std::string not_active = "Das Overlay gibt es nur während einer Session.";
  EXPECT_EQ(message_of([&] { shell::overlay::weiter(u); }), not_active);
  EXPECT_EQ(message_of([&] { shell::overlay::overlay_setzen(u, Modus::Klein); }), not_active);
  // Unlike the direct calls before it, a key press outside a session is ignored without an
  // exception.
  shell::overlay::kuerzel_ereignis(u, shell::overlay::KUERZEL, Tastenzustand::Gedrueckt);
  EXPECT_TRUE(app.ereignisse.empty());
  EXPECT_EQ(ov.lesen().modus, Modus::Aus);

  sitzung.laeuft = false;
  // The session is checked before anything is stored or registered: "oben-links" must not arrive
  // in the settings, and the registration count stays at zero.
  EXPECT_EQ(message_of([&] { aktivieren("oben-links"); }), "Keine laufende Session");
  EXPECT_EQ(ov.lesen().ecke, "unten-rechts");
  EXPECT_FALSE(ov.lesen().aktiv);
  EXPECT_EQ(kuerzel.anmeldungen, 0);

  common::i18n::set_locale("en");
  EXPECT_EQ(message_of([&] { aktivieren(); }), "No session running");
  EXPECT_EQ(message_of([&] { shell::overlay::weiter(u); }), "The overlay is only available during a session.");
}

TEST_F(OverlayTest, MissingWindowFailsButKeepsTheMode) {
  aktivieren();
  fenster.vorhanden = false;
  EXPECT_EQ(message_of([&] { shell::overlay::overlay_setzen(u, Modus::Klein); }), "Overlay-Fenster nicht gefunden");
  // The mode is stored before the window is looked up, so it survives the failure. The event comes
  // later and is therefore not sent.
  EXPECT_EQ(ov.lesen().modus, Modus::Klein);
  EXPECT_TRUE(app.ereignisse.empty());
}

TEST_F(OverlayTest, ScreenChoice) {
  const Bildschirm beamer{1, 1920, 0, 1280, 800};
  const Bildschirm haupt{1, 0, 0, 1920, 1080};
  struct Case {
    std::string_view bildschirm;
    std::optional<Bildschirm> beamer;
    std::optional<Bildschirm> haupt;
    std::vector<std::string> auftraege;
  };
  // On the beamer screen x = 1920 + 1280 - 380 - 24 = 2796 and y = 800 - 156 - 24 = 620. On the
  // main screen x = 1920 - 380 - 24 = 1516 and y = 1080 - 156 - 24 = 900.
  const Case cases[] = {
      {"beamer", beamer, haupt, {"position 2796 620", "groesse 380 156", "nach_vorn"}},
      // Beamer window missing or without a screen: the main screen.
      {"beamer", std::nullopt, haupt, {"position 1516 900", "groesse 380 156", "nach_vorn"}},
      {"haupt", beamer, haupt, {"position 1516 900", "groesse 380 156", "nach_vorn"}},
      // No screen at all: neither moved nor shown, but announced.
      {"beamer", std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    fenster.beamer = c.beamer;
    fenster.haupt = c.haupt;
    fenster.auftraege.clear();
    app.ereignisse.clear();
    aktivieren("unten-rechts", c.bildschirm);
    EXPECT_EQ(shell::overlay::overlay_setzen(u, Modus::Klein), Modus::Klein);
    EXPECT_EQ(fenster.auftraege, c.auftraege) << c.bildschirm;
    EXPECT_EQ(app.ereignisse, std::vector<std::string>{"overlay://modus \"klein\""});
    // Back to "aus" for the next row. Otherwise its activation would find a visible box and place
    // it by itself, which would add three more requests.
    shell::overlay::beenden(u);
  }
}

TEST_F(OverlayTest, ChangingTheCornerMovesAVisibleBoxAtOnce) {
  aktivieren();
  shell::overlay::overlay_setzen(u, Modus::Klein);
  fenster.auftraege.clear();
  // Activating again keeps the mode "klein" and therefore applies the new corner right away; the
  // margin of 24 gives the position.
  EXPECT_EQ(aktivieren("oben-links").dump(), R"({"kuerzel":true,"modus":"klein"})");
  EXPECT_EQ(fenster.auftraege, (std::vector<std::string>{"position 24 24", "groesse 380 156", "nach_vorn"}));
  // Setting the current mode again re-applies it.
  fenster.auftraege.clear();
  shell::overlay::overlay_setzen(u, Modus::Klein);
  EXPECT_EQ(fenster.auftraege.size(), 3u);
}

TEST_F(OverlayTest, TwoWaysToJoinWidenTheSmallBox) {
  sitzung.zwei = true;
  aktivieren("oben-links", "haupt");
  shell::overlay::overlay_setzen(u, Modus::Klein);
  // Index 1 is the size, sent after the position. The width grows from 380 to 500 and the height
  // stays at 156.
  EXPECT_EQ(fenster.auftraege[1], "groesse 500 156");
}

TEST_F(OverlayTest, EndingResetsButKeepsTheSettings) {
  aktivieren("oben-links", "haupt", 80, "oben-rechts");
  shell::overlay::overlay_setzen(u, Modus::Gross);
  // Drops what activation and the mode change logged, so that only the effects of ending remain to
  // be compared.
  fenster.auftraege.clear();
  app.ereignisse.clear();
  shell::overlay::beenden(u);
  EXPECT_EQ(fenster.auftraege, std::vector<std::string>{"verstecken"});
  EXPECT_EQ(app.ereignisse, std::vector<std::string>{"overlay://modus \"aus\""});
  EXPECT_FALSE(kuerzel.angemeldet(shell::overlay::KUERZEL));
  EXPECT_EQ(
      shell::overlay::overlay_stand(ov).dump(),
      R"({"aktiv":false,"bildschirm":"haupt","ecke":"oben-links","grossAnteil":80,"grossLage":"oben-rechts","modus":"aus"})");
  // Ending again (nothing active) does not touch the shortcut facility.
  shell::overlay::beenden(u);
  // The fake counts each call, even for a combination that is not registered, so 1 proves that the
  // second ending made none.
  EXPECT_EQ(kuerzel.abmeldungen, 1);
  EXPECT_THROW(shell::overlay::weiter(u), AppError);
}

}  // namespace
}  // namespace zv
