// The periphery's commands as the dispatcher serves them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "commands/all.hpp"
#include "support/command_bench.hpp"
#include "common/i18n.hpp"
#include "shell/overlay.hpp"
#include "shell/periphery_fakes.hpp"
#include "rt/runtime.hpp"
#include "support/loopback.hpp"

namespace zv {
namespace {

using nlohmann::json;

// Asynchronous commands run on the runtime's pools; their threads are joined once at the end, as
// the program does at exit, so that nothing of theirs is left behind.
class RuntimeAtExit : public ::testing::Environment {
 public:
  void TearDown() override { rt::shutdown(); }
};
// The variable exists only so that its initializer registers the environment before main runs.
// GoogleTest takes ownership of the pointer, so nothing here may delete it.
[[maybe_unused]] const auto* const runtime_at_exit = ::testing::AddGlobalTestEnvironment(new RuntimeAtExit);

// An application handle of a windowed program: it has the overlay window and a shortcut facility.
class WindowedApp : public testing::FakeApp, public shell::overlay::Anbindung {
 public:
  shell::overlay::Overlay& overlay_zustand() override { return *ov; }
  platform::OverlayFenster& overlay_fenster() override { return fenster; }
  platform::Kuerzeldienst& kuerzeldienst() override { return kuerzel; }
  // WindowedBench hands this same object to state.overlay, so what overlay_aktivieren changes
  // through the application handle is also what the commands see through the state.
  std::shared_ptr<shell::overlay::Overlay> ov = std::make_shared<shell::overlay::Overlay>();
  testing::FakeFenster fenster;
  testing::FakeKuerzel kuerzel;
};

// Member order matters: the dispatcher is built from registry, state and app, so those three must
// be declared before it. Members are destroyed in reverse, which takes the dispatcher down first.
struct WindowedBench {
  commands::Registry registry = commands::Registry::standard();
  commands::AppState state;
  WindowedApp app;
  run::Dispatcher dispatcher{registry, state, app};
  WindowedBench() {
    state.overlay = app.ov;
    commands::bind_all(registry);
  }
  // The reply callback writes into a local by reference and the local is returned right after
  // dispatch, so use this only for commands that reply before dispatch returns. If none comes, the
  // caller gets a default Answer.
  testing::Answer call(const std::string& name, std::string_view args = "{}") {
    testing::Answer answer;
    run::Call c{name, commands::Args::from_text(args), {}, [&](bool ok, std::string j) {
                  answer = {ok, std::move(j), {}};
                }};
    EXPECT_TRUE(dispatcher.dispatch(std::move(c)));
    return answer;
  }
};

class PeripheryBinding : public ::testing::Test {
 protected:
  // The expected messages below are German texts compared literally, so the locale is fixed before
  // each test. The fixture is created anew per test, so its registry has to be bound each time
  // too.
  void SetUp() override {
    common::i18n::set_locale("de");
    commands::bind_all(b.registry);
  }
  // The environment belongs to the whole process. Clearing the variable here also works when an
  // ASSERT leaves the test early, and keeps a later test from asking a loopback server that is
  // gone.
  void TearDown() override { ::unsetenv("ZV_UPDATE_URL"); }
  // Builds the reply for a bad argument: one JSON string, unlike the object with code and message
  // that a failing command gives. The dump escapes quotes inside the tail, so "Klein" arrives as
  // \"Klein\".
  static std::string refused(std::string_view key, std::string_view command, std::string_view tail) {
    return json("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                "`: " + std::string(tail))
        .dump();
  }
  testing::Bench b;
};

TEST_F(PeripheryBinding, EveryCommandOfTheAreaIsBound) {
  for (const char* name :
       {"link_check", "link_open", "mail_compose", "open_homepage", "upload_open", "umgebung_vorgaben", "update_check",
        "update_open", "overlay_stand", "overlay_setzen", "overlay_weiter"})
    EXPECT_TRUE(b.registry.bound(name)) << name;
}

TEST_F(PeripheryBinding, ArgumentsAndFailuresReachTheInterface) {
  struct Case {
    const char* command;
    const char* args;
    // An owning string, because refused() returns a temporary whose characters a plain pointer
    // would outlive.
    std::string answer;
  };
  // Three kinds of failure are mixed here: a wrong type, a missing key, and a well-formed value
  // that the command itself turns down. For {"url":5} the reply is the string "invalid args `url`
  // for command `link_open`: invalid type: integer `5`, expected a string". Mode names are
  // case-sensitive, and an explicit null counts as a wrong type, not as a missing key.
  const Case cases[] = {
      {"link_open", R"({"url":5})", refused("url", "link_open", "invalid type: integer `5`, expected a string")},
      {"link_open", R"({})", refused("url", "link_open", "command link_open missing required key url")},
      {"link_open", R"({"url":"ftp://x.de"})",
       R"({"code":"invalid","message":"ftp://x.de: kein Web- oder Mail-Link"})"},
      {"mail_compose", R"({"mailto":"MAILTO:a@b.de"})", R"({"code":"invalid","message":"Ungültiger Mail-Link"})"},
      {"open_homepage", R"({"seite":"nope"})", R"({"code":"invalid","message":"unbekannte Seite: nope"})"},
      {"open_homepage", R"({"seite":7})",
       refused("seite", "open_homepage", "invalid type: integer `7`, expected a string")},
      {"update_open", R"({"url":"mailto:a@b.de"})",
       R"({"code":"invalid","message":"keine Webadresse: mailto:a@b.de"})"},
      // No data directory, so no media folder: not found.
      {"upload_open", R"({"fileRef":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.pdf"})",
       R"({"code":"not_found","message":"Eintrag nicht gefunden"})"},
      {"link_check", R"({"url":"file:///etc/passwd"})", R"({"code":"invalid","message":"keine Webadresse"})"},
      {"overlay_setzen", R"({"modus":"Klein"})",
       refused("modus", "overlay_setzen", R"(invalid value: string "Klein", expected one of `aus`, `klein`, `gross`)")},
      {"overlay_setzen", R"({"modus":null})",
       refused("modus", "overlay_setzen", "invalid type: null, expected one of `aus`, `klein`, `gross`")},
      // The test host has no overlay window.
      {"overlay_setzen", R"({"modus":"klein"})", R"({"code":"invalid","message":"Overlay-Fenster nicht gefunden"})"},
      {"overlay_weiter", "{}", R"({"code":"invalid","message":"Overlay-Fenster nicht gefunden"})"},
  };
  for (const auto& c : cases) {
    const auto answer = b.call(c.command, c.args);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok) << c.command << " " << c.args;
    // Texts are compared, not parsed values, so key order and spacing are part of what is pinned.
    EXPECT_EQ(answer->json, c.answer) << c.command << " " << c.args;
  }
  const auto env = b.call("umgebung_vorgaben");
  ASSERT_TRUE(env && env->ok);
  EXPECT_TRUE(env->value().contains("relay_url"));
}

TEST_F(PeripheryBinding, UpdateCheckRunsAsATask) {
  // The handler ignores the request, so the update feed and the link check further down both get
  // status 200 with this body.
  zv::testing::RawServer server([](const std::string&) {
    return zv::testing::http_answer(
        200, R"({"version":"9.0","url":"https://zentavio.de/dl","news":{"de":"https://zentavio.de/n"}})");
  });
  ::setenv("ZV_UPDATE_URL", server.url("/latest.json").c_str(), 1);
  const auto answer = b.call("update_check");
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok) << answer->json;
  // The feed has no notes, yet the key comes back as null. The order version, url, notes, news is
  // fixed as well, since the raw text is compared.
  EXPECT_EQ(answer->json,
            R"({"version":"9.0","url":"https://zentavio.de/dl","notes":null,"news":{"de":"https://zentavio.de/n"}})");

  // The answer is the bare HTTP status as a JSON number, not an object.
  const auto status = b.call("link_check", json{{"url", server.url("/x")}}.dump());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->json, "200");
}

TEST(OverlayBinding, WindowedProgramReachesItsPanel) {
  common::i18n::set_locale("de");
  WindowedBench w;
  EXPECT_EQ(
      w.call("overlay_stand").json,
      R"({"aktiv":false,"bildschirm":"beamer","ecke":"unten-rechts","grossAnteil":60,"grossLage":"unten-mitte","modus":"aus"})");
  // The window exists here, so the refusal is about the missing session and differs from the one
  // the windowless bench gives.
  auto refused = w.call("overlay_weiter");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"({"code":"invalid","message":"Das Overlay gibt es nur während einer Session."})");

  testing::FakeSitzung sitzung;
  auto u = shell::overlay::umgebung(w.app);
  ASSERT_TRUE(u.has_value());
  // Corner and screen differ from the defaults read above, so the position checked below cannot
  // come from the default corner.
  shell::overlay::overlay_aktivieren(*u, sitzung, "oben-links", "haupt", 60, "unten-mitte");
  EXPECT_EQ(w.call("overlay_setzen", R"({"modus":"klein"})").json, R"("klein")");
  // Stepping on from klein gives gross, so this result depends on the call before it.
  EXPECT_EQ(w.call("overlay_weiter").json, R"("gross")");
  EXPECT_EQ(w.app.fenster.auftraege.front(), "position 24 24");
  // Must hold before events[1] is read. The count covers activation and both mode calls together,
  // and the last event carries gross.
  ASSERT_EQ(w.app.events.size(), 2u);
  EXPECT_EQ(w.app.events[1].first, "overlay://modus");
  EXPECT_EQ(w.app.events[1].second, "gross");
}

}  // namespace
}  // namespace zv
