// Window titles, the interface language and the second cockpit and projector windows.
#include <gtest/gtest.h>

#include "shell/zweitfenster.hpp"
#include "common/error.hpp"
#include "fake_anwendung.hpp"
#include "shell/fenster.hpp"
#include "common/i18n.hpp"

using zv::testing::FakeAnwendung;
namespace zweitfenster = zv::shell::zweitfenster;

namespace {

class FensterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zv::common::i18n::set_locale("de");
    // This flag lives outside the fixture and would otherwise carry over from one test to the
    // next.
    zweitfenster::SECOND_BUSY = false;
    // No "cockpit2" here: a test that needs the second window inserts it itself.
    app.fenster = {"cockpit", "beamer", "overlay"};
  }
  void TearDown() override { zv::common::i18n::set_locale("de"); }
  // Runs f and returns the message of the AppError it throws, checking on the way that the code is
  // "invalid". An empty result means that nothing was thrown; other exception types pass through
  // and fail the test.
  std::string fehler(auto&& f) {
    try {
      f();
    } catch (const zv::AppError& e) {
      EXPECT_EQ(e.code(), "invalid");
      return e.message();
    }
    return "";
  }
  FakeAnwendung app;
};

}  // namespace

TEST_F(FensterTest, TitlesFollowTheInterfaceLanguage) {
  zv::shell::fenster::fenster_titel_setzen(app);
  // Compares the whole map, so it also shows that the existing overlay window and the absent
  // second window got no title.
  EXPECT_EQ(app.titel,
            (std::map<std::string, std::string>{{"beamer", "ZentaVio — Beamer"}, {"cockpit", "ZentaVio — Cockpit"}}));
  app.fenster.insert("cockpit2");
  struct Fall {
    const char* tag;
    const char* backend;
    const char* zweit;
  };
  // "it" is kept as the locale, yet the second window's title falls back to English. "de-AT" is
  // cut down to "de" and gives the German title.
  for (const Fall& f : {Fall{"en", "en", "ZentaVio — Second window"}, Fall{"it", "it", "ZentaVio — Second window"},
                        Fall{"de-AT", "de", "ZentaVio — Zweites Fenster"}}) {
    zv::shell::fenster::ui_locale_set(app, f.tag);
    EXPECT_EQ(zv::common::i18n::locale(), f.backend);
    // operator[] adds an empty title when the label is missing, so a missing title shows up as a
    // failed comparison.
    EXPECT_EQ(app.titel["cockpit2"], f.zweit) << f.tag;
    EXPECT_EQ(app.titel["cockpit"], "ZentaVio — Cockpit");
    EXPECT_EQ(app.titel["beamer"], "ZentaVio — Beamer");
  }
  EXPECT_FALSE(app.titel.contains("overlay"));
}

TEST_F(FensterTest, SecondWindowRouteStaysBelowCockpit) {
  // "/cock" shares only a part of the prefix and "cockpit" lacks the leading slash, so both fall
  // back to "/cockpit". A real sub-route keeps its query, as in "/cockpit/fragen?id=3".
  const std::pair<const char*, const char*> faelle[] = {{"/beamer", "/cockpit"},
                                                        {"", "/cockpit"},
                                                        {"/cock", "/cockpit"},
                                                        {"/cockpit", "/cockpit"},
                                                        {"/cockpit/fragen?id=3", "/cockpit/fragen?id=3"},
                                                        {"cockpit", "/cockpit"}};
  for (const auto& [rein, raus] : faelle) EXPECT_EQ(zweitfenster::zweitfenster_route(rein), raus) << rein;
  // The route rule has to apply on opening too: "/beamer" is replaced before the address
  // "/#/cockpit" is built.
  zweitfenster::second_window_open(app, false, "/beamer");
  EXPECT_EQ(app.auftraege, std::vector<std::string>{"build /#/cockpit"});
}

TEST_F(FensterTest, SecondWindowIsBroughtForwardWhenItExistsAndRefusedDuringASession) {
  app.fenster.insert("cockpit2");
  zweitfenster::second_window_open(app, false, "/cockpit/x");
  // An existing window is only brought forward. The requested route "/cockpit/x" leaves no trace,
  // because no build request is made.
  EXPECT_EQ(app.auftraege, (std::vector<std::string>{"unminimize cockpit2", "focus cockpit2"}));
  app.fenster.erase("cockpit2");
  app.auftraege.clear();
  zv::common::i18n::set_locale("en");
  EXPECT_EQ(fehler([&] { zweitfenster::second_window_open(app, true, "/cockpit"); }),
            "No second window while a session is running");
  // With no session running the refusal no longer applies, so the call gets as far as building;
  // the window layer's text "kaputt" is then passed on behind a translated prefix.
  app.scheitert = {"build"};
  EXPECT_EQ(fehler([&] { zweitfenster::second_window_open(app, false, "/cockpit"); }), "Second window: kaputt");
}

TEST_F(FensterTest, SessionGuardRefusesOnlyWhileTheSecondWindowHasADialog) {
  struct Fall {
    bool da;
    bool busy;
    const char* aufrufer;
    bool verweigert;
  };
  // Refusal needs three things at once: the second window exists, it is busy, and the caller is
  // not that window itself. Rows two to four each drop one of them; the last row shows that the
  // rule is not tied to the caller "cockpit".
  const Fall faelle[] = {{true, true, "cockpit", true},
                         {true, true, "cockpit2", false},
                         {true, false, "cockpit", false},
                         {false, true, "cockpit", false},
                         {true, true, "beamer", true}};
  for (const Fall& f : faelle) {
    // Starts each row from a known set, since the row before may have added the second window.
    app.fenster = {"cockpit"};
    if (f.da) app.fenster.insert("cockpit2");
    zweitfenster::second_window_busy(f.busy);
    const std::string text = fehler([&] { zweitfenster::second_window_guard(app, f.aufrufer); });
    // An empty text stands for "let through", so the message must be non-empty exactly in the
    // refused rows.
    EXPECT_EQ(!text.empty(), f.verweigert) << f.da << f.busy << f.aufrufer;
    if (f.verweigert) {
      EXPECT_TRUE(text.starts_with("Im zweiten Fenster ist noch ein Dialog offen.")) << text;
    }
  }
}

TEST_F(FensterTest, SessionStartClosesTheSecondWindowAndShowsTheLivePage) {
  // Without a second window the call has to leave no trace: no focus request and no event.
  zweitfenster::second_window_close_for_session(app);
  EXPECT_TRUE(app.auftraege.empty());
  EXPECT_TRUE(app.events.empty());
  app.fenster.insert("cockpit2");
  zweitfenster::second_window_busy(true);
  zweitfenster::second_window_close_for_session(app);
  // The busy flag must go together with the window. If it stayed set, the guard would refuse again
  // as soon as another second window existed, even without a dialog.
  EXPECT_FALSE(zweitfenster::SECOND_BUSY);
  EXPECT_EQ(app.auftraege, (std::vector<std::string>{"destroy cockpit2", "focus cockpit"}));
  ASSERT_EQ(app.events.size(), 1u);
  // The live page is requested with a null payload and without an addressee.
  EXPECT_EQ(app.events[0].name, "cockpit://show-live");
  EXPECT_TRUE(app.events[0].payload.is_null());
  EXPECT_FALSE(app.events[0].an);
}

TEST_F(FensterTest, BeamerVisibilityIsSetAndAnnounced) {
  zweitfenster::beamer_set_visible(app, true);
  zweitfenster::beamer_set_visible(app, false);
  // Showing takes two requests, show and then focus, while hiding takes one.
  EXPECT_EQ(app.auftraege, (std::vector<std::string>{"show beamer", "focus beamer", "hide beamer"}));
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0].name, "beamer://visibility");
  EXPECT_EQ(app.events[0].payload, true);
  EXPECT_EQ(app.events[1].payload, false);

  // Show succeeds here and focus fails. The visibility event comes after both, so the count stays
  // at two.
  app.scheitert = {"focus"};
  EXPECT_EQ(fehler([&] { zweitfenster::beamer_set_visible(app, true); }), "Beamer-Fenster: kaputt");
  EXPECT_EQ(app.events.size(), 2u);
  // A missing window is noticed before any request is made and has its own message, without the
  // "kaputt" of the window layer.
  app.fenster.erase("beamer");
  EXPECT_EQ(fehler([&] { zweitfenster::beamer_set_visible(app, false); }), "Beamer-Fenster nicht gefunden");
}
