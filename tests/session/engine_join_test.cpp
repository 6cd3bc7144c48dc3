/*
 * Sends join, leave and remove commands to a running engine and checks who is admitted under which
 * label and code, which refusal comes back, and what is emitted and stored. A test seeds a
 * SessionState where it needs one, moves it into a World and then asks through commands. Time is
 * set by hand around a fixed start, so lockouts, waiting times and refilling budgets can be
 * stepped over exactly. The source of a join decides which budget pays for a new identity, and the
 * tests that count identities or spread guesses over addresses set it themselves.
 */
#include <gtest/gtest.h>

#include <functional>

#include "device_world.hpp"

namespace zv::session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Locale;
using testing::World;

// Whatever is left out stays empty. The source and the guesser keep their defaults here, so tests
// about budgets have to set them on the result.
cmd::Join join_cmd(std::string id, std::optional<std::string> name = std::nullopt,
                   std::optional<std::int64_t> pid = std::nullopt, std::optional<std::string> code = std::nullopt,
                   std::optional<std::string> matrikel = std::nullopt) {
  cmd::Join j;
  j.client_id = std::move(id);
  j.name = std::move(name);
  j.participant_id = pid;
  j.rejoin_code = std::move(code);
  j.matrikel = std::move(matrikel);
  return j;
}

// Builds the record of somebody who was here and went away. How long ago left_ms lies decides
// whether another device may take the record over; a case that needs a connected owner sets the
// flag afterwards.
state::Participant left_person(std::string id, std::string label, std::optional<std::int64_t> pid, std::string code,
                               std::uint64_t left_ms) {
  state::Participant p;
  p.client_id = std::move(id);
  p.label = std::move(label);
  p.participant_id = pid;
  p.short_code = std::move(code);
  p.connected = false;
  p.left_ms = left_ms;
  return p;
}

// The same figure FakeClock starts from. Leaving times and lock ends are written relative to it,
// so a test that uses them sets the clock to it as well.
constexpr std::uint64_t t0 = 1'700'000'000'000;

// Every refusal, in both interface languages, each from the smallest state that provokes it.
TEST(EngineJoin, RefusalsInTheInterfaceLanguage) {
  // The join is made by a function because each case runs once per language and the command is
  // moved into the engine each time.
  struct Case {
    const char* what;
    std::function<void(state::SessionState&)> setup;
    std::function<cmd::Join()> make;
    std::string code;
    std::string de;
    std::string en;
  };
  const std::string wait_de =
      "Dieser Name war eben noch mit einem anderen Gerät verbunden. Bitte in einer halben Minute erneut versuchen.";
  const std::string wait_en =
      "This name was connected from another device a moment ago. Please try again in half a minute.";
  const auto none = [](state::SessionState&) {};
  // One roster entry: name, participant id 1 and student id S1. A join that fits it and is still
  // refused has failed on something other than the roster.
  const auto verified = [](state::SessionState& s) {
    s.verified = true;
    s.name_required = true;
    s.verified_roster = {{"Anna Mueller", 1, "S1"}};
  };
  // The cases also pin the order of the checks. A group slot id is refused although name and
  // student id fit the roster, so the id is judged first. A blank name counts as none, so an
  // unknown code beside it is still refused as unknown. " anna " collides with "Anna", so names
  // are compared without outer blanks or case, and the message repeats the trimmed spelling that
  // was typed.
  const std::vector<Case> cases = {
      {"plenum", none, [] { return join_cmd("plenum", "P"); }, "client_id_reserved",
       "Diese Gerätekennung ist nicht zulässig", "This device identifier is not allowed"},
      {"group slot, even verified", verified, [] { return join_cmd("group-r1-g1", "Anna Mueller", {}, {}, "S1"); },
       "client_id_reserved", "Diese Gerätekennung ist nicht zulässig", "This device identifier is not allowed"},
      {"empty id", none, [] { return join_cmd("", "E"); }, "client_id_reserved",
       "Diese Gerätekennung ist nicht zulässig", "This device identifier is not allowed"},
      {"129 bytes", none, [] { return join_cmd(std::string(129, 'a'), "E"); }, "client_id_reserved",
       "Diese Gerätekennung ist nicht zulässig", "This device identifier is not allowed"},
      {"control character", none, [] { return join_cmd("dev\n1", "E"); }, "client_id_reserved",
       "Diese Gerätekennung ist nicht zulässig", "This device identifier is not allowed"},
      {"unknown code", none, [] { return join_cmd("d", std::nullopt, {}, "Z999"); }, "code_unknown",
       "Diese Kennung gibt es in dieser Session nicht.", "This code does not exist in this session."},
      {"unknown code, blank name", none, [] { return join_cmd("d", "  ", {}, "Z999"); }, "code_unknown",
       "Diese Kennung gibt es in dieser Session nicht.", "This code does not exist in this session."},
      {"wrong student id", verified, [] { return join_cmd("d", "Mueller", {}, {}, "S2"); }, "verify_failed",
       "Familienname und Matrikelnummer passen nicht zur Kursliste.",
       "Family name and student ID do not match the course list."},
      {"locked device",
       [&](state::SessionState& s) {
         verified(s);
         // Five failures and a lock that ends 12.5 seconds from now. The message says 13, so the
         // remaining time is rounded up and a pupil who waits that long is not turned away again.
         s.verify_failures["d"] = {5, t0 + 12'500};
       },
       [] { return join_cmd("d", "Mueller", {}, {}, "S1"); }, "verify_locked",
       "Zu viele Fehlversuche. Bitte in 13 Sekunden erneut versuchen.",
       "Too many failed attempts. Please try again in 13 seconds."},
      {"removed", [](state::SessionState& s) { s.removed_clients.insert("d"); }, [] { return join_cmd("d", "Dora"); },
       "removed", "Dieses Gerät wurde aus der Session entfernt.", "This device was removed from the session."},
      {"closed and empty", [](state::SessionState& s) { s.join_closed = true; }, [] { return join_cmd("d", "Dora"); },
       "join_closed", "Der Beitritt zu dieser Session ist geschlossen.", "Joining this session is closed."},
      {"no name", [](state::SessionState& s) { s.name_required = true; }, [] { return join_cmd("d", " "); },
       "name_required", "Bitte einen Namen eingeben oder aus der Liste wählen.",
       "Please enter a name or pick one from the list."},
      {"guest beside a list that admits none",
       [](state::SessionState& s) {
         // A name is given, so the required name is not what fails here; it is the list that takes
         // no guests.
         s.name_required = true;
         s.list_only = true;
       },
       [] { return join_cmd("d", "Gast"); }, "not_on_list",
       "Nur die Kursliste zählt — bitte den eigenen Namen in der Liste suchen.",
       "Only the course list applies — please find your own name in the list."},
      {"name in use", [](state::SessionState& s) { s.join_as("a", std::string("Anna"), std::nullopt); },
       [] { return join_cmd("d", " anna "); }, "name_taken",
       "anna ist schon verbunden — bitte einen anderen Namen wählen.",
       "anna is already connected — please choose another name."},
      {"take-over too soon",
       [](state::SessionState& s) { s.participants["old"] = left_person("old", "Olga", 4, "A001", t0 - 10'000); },
       [] { return join_cmd("d", std::nullopt, 4); }, "takeover_wait", wait_de, wait_en},
      {"code of a connected device",
       [](state::SessionState& s) {
         // The record is made as a left one and then marked connected. The answer is the same
         // waiting text as for a device that left ten seconds ago, so it does not tell the two
         // apart.
         s.participants["old"] = left_person("old", "Olga", 4, "A001", t0);
         s.participants["old"].connected = true;
       },
       [] { return join_cmd("d", std::nullopt, {}, "A001"); }, "takeover_wait", wait_de, wait_en},
  };
  for (const auto& c : cases)
    for (const char* lang : {"de", "en"}) {
      // Set before the join is handled, since the refusal text is produced in the language in
      // force.
      Locale locale(lang);
      // A new state for each language, so that a failed try in the German run cannot count against
      // the English one.
      state::SessionState s("J", {});
      c.setup(s);
      World w(std::move(s));
      w.clock.now = t0;
      auto sub = w.subscriber();
      const auto out = w.join(c.make());
      ASSERT_FALSE(out.has_value()) << c.what;
      EXPECT_EQ(testing::refusal(out).code, c.code) << c.what;
      EXPECT_EQ(testing::refusal(out).message, std::string(lang) == "de" ? c.de : c.en) << c.what << " " << lang;
      // A refused join concerns no question, so no question id may be attached.
      EXPECT_FALSE(testing::refusal(out).sq_id);
      w.settle();
      // A refused join emits nothing and stores nothing.
      EXPECT_TRUE(sub.snapshots().empty()) << c.what;
      EXPECT_TRUE(w.writer.applied().empty()) << c.what;
    }
}

TEST(EngineJoin, TheTenThousandAndFirstPersonIsRefused) {
  state::SessionState s("J", {});
  // Records p0 to p9999 have all left at time 0, which shows that people who are away still take
  // up a place.
  for (int i = 0; i < 10000; ++i)
    s.participants["p" + std::to_string(i)] = left_person("p" + std::to_string(i), "x", {}, "", 0);
  s.participants["plenum"] = left_person("plenum", "Plenum", {}, "", 0);
  // Gives one left record a participant id, so that the last join below can take it over. Having
  // left at time 0, it is far past the waiting time.
  s.participants["p0"].participant_id = 9;
  World w(std::move(s));
  w.clock.now = t0;
  for (const char* lang : {"de", "en"}) {
    Locale locale(lang);
    // Each language uses an id the session has not seen, as a known device would be let back in.
    const auto out = w.join_named(std::string("new-") + lang, "Neu");
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(testing::refusal(out).code, "session_full");
    EXPECT_EQ(testing::refusal(out).message,
              std::string(lang) == "de" ? "Die Session ist voll." : "The session is full.");
  }
  // Known devices come back, and taking over a left record adds nobody.
  EXPECT_TRUE(w.join_named("p5", "x").has_value());
  EXPECT_TRUE(w.join(join_cmd("taker", std::nullopt, 9)).has_value());
}

TEST(EngineJoin, ASixthJoinWithinTenSecondsIsRateLimited) {
  World w;
  w.clock.now = t0;
  // The first of these joins creates Dora and the other four are returns of a known device, so
  // returns count towards the limit too.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.join_named("d", "Dora").has_value()) << i;
  for (const char* lang : {"de", "en"}) {
    Locale locale(lang);
    const auto out = w.join_named("d", "Dora");
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(testing::refusal(out).code, "rate_limited");
    EXPECT_EQ(testing::refusal(out).message, std::string(lang) == "de"
                                                 ? "Zu viele Verbindungsversuche. Bitte kurz warten."
                                                 : "Too many connection attempts. Please wait a moment.");
  }
  EXPECT_TRUE(w.join_named("other", "Otto").has_value());  // per device
  // Exactly ten seconds after the five joins the device is admitted again, so the two refused
  // tries in between did not prolong the wait.
  w.clock.now = t0 + 10'000;
  EXPECT_TRUE(w.join_named("d", "Dora").has_value());
}

TEST(EngineJoin, ARemovedDeviceWithARejoinCodeMovesNothing) {
  state::SessionState s("J", {});
  // Left a minute ago, which is past the half minute a take-over has to wait. Without the removal
  // the code would work.
  s.participants["old"] = left_person("old", "Olga", {}, "A001", t0 - 60'000);
  s.removed_clients.insert("gone");
  World w(std::move(s));
  w.clock.now = t0;
  // The removal has to be checked before the code moves the record, or the record would end up
  // under a device that is not let in.
  const auto out = w.join(join_cmd("gone", std::nullopt, {}, "A001"));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(testing::refusal(out).code, "removed");
  // The record is still there for its owner, under its own id.
  const auto back = w.join(join_cmd("owner", std::nullopt, {}, "A001"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->label, "Olga");
  w.settle();
  // Exactly one move is stored, the owner's; a move made for the refused device would appear here
  // as a second one.
  const auto moves = w.writer.applied_of<persist::RebindClient>();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].old_client_id, "old");
  EXPECT_EQ(moves[0].new_client_id, "owner");
}

TEST(EngineJoin, ClosedJoinAdmitsACourseParticipantOnlyToTakeOverTheirLeftRecord) {
  state::SessionState s("J", {});
  // Pia is connected under participant id 3. Her record is not a left one, so it does not open the
  // closed door for a second device.
  s.join_as("present", std::string("Pia"), 3);
  s.participants["left"] = left_person("left", "Lea", 4, "B002", t0 - 60'000);
  s.join_closed = true;
  World w(std::move(s));
  w.clock.now = t0;
  const auto second = w.join(join_cmd("pia-2", std::nullopt, 3));
  ASSERT_FALSE(second.has_value());
  // The refusal is join_closed and not takeover_wait: with no left record to take over, the closed
  // join decides.
  EXPECT_EQ(testing::refusal(second).code, "join_closed");
  const auto takeover = w.join(join_cmd("lea-2", std::nullopt, 4));
  ASSERT_TRUE(takeover.has_value());
  EXPECT_EQ(takeover->label, "Lea");
  // The record moves with its rejoin code, so the code Lea already knows stays good.
  EXPECT_EQ(takeover->my_code, "B002");
  auto people = w.ask<std::vector<PersonEntry>>([](auto tx) { return cmd::People{std::move(tx)}; });
  ASSERT_TRUE(people);
  EXPECT_EQ(people->size(), 2u);  // no second record of anyone
}

TEST(EngineJoin, ALockedCodeGoesOnWithANameOrParticipantId) {
  state::SessionState s("J", {});
  // Three devices with the same lock, so that each way of joining is tried by a device that has no
  // record from the try before.
  s.code_failures["d"] = {5, t0 + 30'000};
  s.code_failures["e"] = {5, t0 + 30'000};
  s.code_failures["f"] = {5, t0 + 30'000};
  World w(std::move(s));
  w.clock.now = t0;
  // With nothing but the code to go by, the lock is the answer, and the code is not reported as
  // unknown.
  const auto bare = w.join(join_cmd("d", std::nullopt, {}, "A001"));
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(testing::refusal(bare).code, "verify_locked");
  // A001 belongs to nobody in this session, so Emil can only have come in by his name.
  const auto named = w.join(join_cmd("e", "Emil", {}, "A001"));
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->label, "Emil");
  // A participant id alone is enough to go on as well, even without a name.
  const auto listed = w.join(join_cmd("f", std::nullopt, 8, "A001"));
  ASSERT_TRUE(listed.has_value());
}

// Guessers from forty hall addresses, one random rejoin code each. Each wrong code is a guess at
// every absent record: once the records' guesses and those of addresses that never failed are
// spent, a code that matches one (a lucky guess from a forty-first address) waits, so no number of
// sources takes a record at a useful rate. A present pupil keeps her place, and the absent one
// comes back once a guess has refilled. (One guessing address alone keeps her out for no moment.)
TEST(EngineJoin, GuessedRejoinCodesAreBoundPerRecordWhateverTheSources) {
  state::SessionState s("J", {});
  s.join_as("present", std::string("Pia"), {});
  s.participants["left"] = left_person("left", "Lea", {}, "B002", t0 - 60'000);
  World w(std::move(s));
  w.clock.now = t0;
  int wrong = 0;
  for (int a = 0; a < 40; ++a) {
    // A new device id for each guess keeps the lock and the join limit of a single device out of
    // the count. The codes run from Z100 to Z139, and none of them exists.
    auto guess = join_cmd("guess-" + std::to_string(a), std::nullopt, {}, "Z" + std::to_string(100 + a));
    guess.source = session::lan_source("10.0.0." + std::to_string(a));
    const auto out = w.join(std::move(guess));
    ASSERT_FALSE(out.has_value());
    // Adds one for each answer code_unknown. The total of 40 shows that no guesser was told of a
    // lock instead.
    wrong += testing::refusal(out).code == "code_unknown";
  }
  EXPECT_EQ(wrong, 40);
  auto lucky = join_cmd("thief", std::nullopt, {}, "B002");
  // An address without any failure so far, so the refusal cannot stem from its own past.
  lucky.source = session::lan_source("10.0.1.1");
  const auto stolen = w.join(std::move(lucky));
  ASSERT_FALSE(stolen.has_value()) << "a matching guess took the absent record past its guesses";
  // The code is right, so this answer can only come from the limit on guesses at the record; a
  // wrong code would have been unknown.
  EXPECT_EQ(testing::refusal(stolen).code, "verify_locked");
  // Known by the device id alone. No code is checked, so the spent guesses do not concern her.
  const auto present = w.join(join_cmd("present"));
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(present->label, "Pia");

  // A minute and a second later a guess has refilled. Lea uses a new address and device id, so
  // only her code speaks for her.
  w.clock.now = t0 + 61'000;
  auto back = join_cmd("lea-2", std::nullopt, {}, "B002");
  back.source = session::lan_source("10.0.2.1");
  const auto lea = w.join(std::move(back));
  ASSERT_TRUE(lea.has_value());
  EXPECT_EQ(lea->label, "Lea");
}

TEST(EngineJoin, OverlongCodesAndStudentIdsCountAsFailedTries) {
  // Codes and student ids of 65 characters are used here as overlong.
  const std::string long_code(65, 'A');
  {
    World w;
    w.clock.now = t0;
    for (int i = 0; i < 5; ++i) {
      const auto out = w.join(join_cmd("d", std::nullopt, {}, long_code));
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(testing::refusal(out).code, "code_unknown") << i;
    }
    // The sixth join at the same moment runs into the join limit of the device, which is checked
    // before the code and so hides the code's lock.
    EXPECT_EQ(testing::refusal(w.join(join_cmd("d", std::nullopt, {}, long_code))).code, "rate_limited");
    w.clock.now = t0 + 10'000;
    // After ten seconds the join limit is over, but the five overlong tries still hold the lock,
    // even for a code of normal length.
    EXPECT_EQ(testing::refusal(w.join(join_cmd("d", std::nullopt, {}, "A001"))).code, "verify_locked");
  }
  {
    state::SessionState s("J", {});
    s.verified = true;
    // The roster holds the very id that is sent, so the length alone makes the verification fail.
    s.verified_roster = {{"Anna Mueller", 1, std::string(65, '1')}};
    World w(std::move(s));
    w.clock.now = t0;
    // The right name with the listed (overlong) id still fails.
    const auto out = w.join(join_cmd("d", "Mueller", {}, {}, std::string(65, '1')));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(testing::refusal(out).code, "verify_failed");
  }
}

TEST(EngineJoin, NamesAreTrimmedAndCutToEightyCharacters) {
  World w;
  // Between the blanks are 79 plain letters and three umlauts, 82 characters in all. Cutting to 80
  // keeps the first umlaut. It takes two bytes in UTF-8, so the result has 81 bytes, and a cut by
  // bytes would split it.
  const std::string long_name = "  " + std::string(79, 'x') + "äöü  ";
  const auto out = w.join_named("d", long_name);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->label, std::string(79, 'x') + "ä");
  w.settle();
  const auto rows = w.writer.applied_of<persist::UpsertParticipant>();
  ASSERT_EQ(rows.size(), 1u);
  // The store must get the shortened name too, not the one that was sent.
  EXPECT_EQ(rows[0].label, std::string(79, 'x') + "ä");
}

TEST(EngineJoin, AdmittedJoinRepliesThenSendsGroupInfoThenStoresAnnouncesAndSnapshots) {
  state::SessionState s("J", {});
  state::GroupPhase phase;
  // The seat is held under the id course-p5, while the device joins as "d". Only the label Dora
  // links the two, and the join must still find its group.
  phase.groups.push_back({"group-r1-g1", "Gruppe 1", {"course-p5"}, {"Dora"}, std::nullopt});
  phase.rounds_total = 2;
  s.set_group_phase(phase);
  World w(std::move(s));
  auto dev = w.device("d");
  auto sub = w.subscriber();
  const auto out = w.join(join_cmd("d", "Dora"));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->label, "Dora");
  EXPECT_EQ(out->phase, "lobby");
  // Nobody supplied a code; the join makes one of four characters, and the last check expects the
  // same code in the store.
  EXPECT_EQ(out->my_code.size(), 4u);
  ASSERT_TRUE(out->group);
  EXPECT_EQ(out->group->group_name, "Gruppe 1");
  w.settle();
  const auto info = testing::received(dev, "group_info");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(
      info[0],
      json::parse(R"({"group_name":"Gruppe 1","members":["Dora"],"round":1,"rounds_total":2,"slot":"group-r1-g1"})"));
  sub.pump();
  std::vector<std::size_t> order;  // 0 group_info, 1 presence, 2 cockpit
  for (const auto& e : sub.events) {
    // Any message to a device counts here, not just the group hint, so an unexpected extra one
    // would break the sequence.
    if (std::holds_alternative<event::ToClient>(*e)) order.push_back(0);
    if (const auto* p = std::get_if<event::Presence>(e.get())) {
      EXPECT_EQ(p->label, "Dora");
      EXPECT_TRUE(p->connected);
      order.push_back(1);
    }
    if (std::holds_alternative<event::Cockpit>(*e)) order.push_back(2);
  }
  // Comparing the whole list checks the order and also that each of the three was sent exactly
  // once.
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2}));
  const auto rows = w.writer.applied_of<persist::UpsertParticipant>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].short_code, out->my_code);
}

TEST(EngineJoin, KnownDevicesComeBackWithoutNameChecksAndIgnoreCodes) {
  state::SessionState s("J", {});
  s.name_required = true;
  s.join_as("d", std::string("Dora"), std::nullopt);
  // Away, but the record under this id remains, and that is what makes the device known.
  s.participants["d"].connected = false;
  s.join_as("a", std::string("Anna"), std::nullopt);
  World w(std::move(s));
  // No name, a name in use, an unknown code: all ignored for a known device.
  const auto out = w.join(join_cmd("d", "Anna", {}, "Z999"));
  ASSERT_TRUE(out.has_value());
  // The name sent is ignored rather than used as a new label, so Dora neither becomes Anna nor
  // collides with her.
  EXPECT_EQ(out->label, "Dora");
}

TEST(EngineJoin, AnUnknownCodeWithANameJoinsUnderTheName) {
  World w;
  // Without a name the same code is refused as unknown; with one, the code is passed over.
  const auto out = w.join(join_cmd("d", "Dora", {}, "Z999"));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->label, "Dora");
}

TEST(EngineJoin, VerifiedJoinReplacesTheFormerDeviceBeforeTheNewGetsItsState) {
  state::SessionState s("J", {});
  s.verified = true;
  s.verified_roster = {{"Anna Mueller", 1, "S1"}};
  // The former device is still connected. A join proven by the roster may replace it at once,
  // whereas a rejoin code would be told to wait.
  s.join_as("old", std::string("Anna Mueller"), 1);
  World w(std::move(s));
  auto old_dev = w.device("old");
  // The family name alone and a student id in lower case fit the entry "Anna Mueller" with S1. The
  // label then comes from the roster and not from what was typed.
  const auto out = w.join(join_cmd("new", "mueller", {}, {}, "s1"));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->label, "Anna Mueller");
  w.settle();
  EXPECT_EQ(testing::received(old_dev, "replaced").size(), 1u);
  const auto moves = w.writer.applied_of<persist::RebindClient>();
  ASSERT_EQ(moves.size(), 1u);
  // The record is moved, not made anew, so the store gets a change of device id.
  EXPECT_EQ(moves[0].old_client_id, "old");
}

// Only the guest is refused: people of the list by id or by their roster code, and devices
// the session already knows, still join.
TEST(EngineJoin, AListWithoutGuestsAdmitsItsPeople) {
  state::SessionState s("J", {});
  s.name_required = true;
  s.list_only = true;
  // A roster code leads to participant id 7 and the name Berta, although no record of her exists
  // yet.
  s.course_codes["B204"] = {7, "Berta"};
  s.join_as("known", std::string("Kai"), std::nullopt);
  s.participants["known"].connected = false;
  World w(std::move(s));
  // The same join without the participant id would be a guest with a free name.
  const auto by_id = w.join(join_cmd("a", "Anna", 3));
  ASSERT_TRUE(by_id.has_value());
  EXPECT_EQ(by_id->label, "Anna");
  const auto by_code = w.join(join_cmd("b", std::nullopt, {}, "B204"));
  ASSERT_TRUE(by_code.has_value());
  EXPECT_EQ(by_code->label, "Berta");
  EXPECT_TRUE(w.join(join_cmd("known", "Kai")).has_value());
  // The unknown code is passed over because a name came with it, and the name alone is then not
  // enough for this list.
  const auto guest = w.join(join_cmd("g", "Gast", {}, "Z999"));
  ASSERT_FALSE(guest.has_value());
  EXPECT_EQ(testing::refusal(guest).code, "not_on_list");
}

TEST(EngineJoin, AnonymousModeDropsTheNameSent) {
  state::SessionState s("J", {});
  s.anonymous = true;
  s.allow_guests = true;
  World w(std::move(s));
  const auto out = w.join_named("d", "Dora");
  ASSERT_TRUE(out.has_value());
  // The label is a numbered one made by the session; "Dora" must not show up in the reply.
  EXPECT_EQ(out->label, "Teilnehmer 1");
}

TEST(EngineJoin, LeaveAndRemove) {
  state::SessionState s("J", {});
  s.join_as("d", std::string("Dora"), std::nullopt);
  World w(std::move(s));
  w.clock.now = t0;
  auto dev = w.device("d");
  auto sub = w.subscriber();
  // Nobody has this id. The command is still handled and announced, which the first entry in the
  // list of presences below accounts for.
  w.send(cmd::Leave{"stranger"});
  w.send(cmd::Leave{"d"});
  // The reserved id plenum is no person who could be removed, so the command is refused and emits
  // no presence.
  EXPECT_EQ(w.result([](ResultReply r) {
    return cmd::RemoveParticipant{"plenum", std::move(r)};
  }),
            Result(std::unexpected(state::SessionError(state::SessionError::Code::TransitionNotAllowed))));
  EXPECT_TRUE(w.result([](ResultReply r) { return cmd::RemoveParticipant{"d", std::move(r)}; }).has_value());
  w.settle();
  std::vector<std::pair<std::string, bool>> presence;
  sub.pump();
  for (const auto& e : sub.events)
    if (const auto* p = std::get_if<event::Presence>(e.get())) presence.emplace_back(p->label, p->connected);
  // One entry each for the stranger, whose label is empty, for Dora leaving and for Dora being
  // removed. Removal announces her as gone even though she had already left.
  EXPECT_EQ(presence, (std::vector<std::pair<std::string, bool>>{{"", false}, {"Dora", false}, {"Dora", false}}));
  EXPECT_EQ(testing::received(dev, "removed").size(), 1u);
  EXPECT_EQ(testing::refusal(w.join_named("d", "Dora")).code, "removed");
  // Leaving, removing and the refused return all pass without an operation for the store.
  EXPECT_TRUE(w.writer.applied().empty());
}

}  // namespace
}  // namespace zv::session

namespace zv::session {
namespace {

// The name is filled in by default so that a join is not refused for lacking one. The source comes
// first because it is what these tests vary.
cmd::Join from(std::string source, std::string id, std::optional<std::string> name = std::string("Nu"),
               std::optional<std::string> matrikel = std::nullopt) {
  cmd::Join j = join_cmd(std::move(id), std::move(name), {}, {}, std::move(matrikel));
  j.source = std::move(source);
  return j;
}

TEST(EngineJoin, NewIdentitiesAreBudgetedPerSource) {
  RateLimits limits;
  // Three identities at once and one more per minute, so few joins are enough to reach the edge.
  limits.lan_identities = 3;
  limits.lan_identities_per_min = 1;
  World w(state::SessionState("J", {}), testing::WorldOptions{true, true, limits});
  w.clock.now = t0;
  auto cockpit = w.subscriber();
  const std::string flood = lan_source("10.0.0.1");
  // f0, f1 and f2 use up the whole budget of the address at the starting time.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(w.join(from(flood, "f" + std::to_string(i), "F" + std::to_string(i))).has_value());
  struct Case {
    std::string what, source, id;
    bool admitted;
  };
  // Order matters: the flooding address is already empty when the cases begin. f1 returns without
  // cost because it is known, and the other two sources have budgets of their own.
  const std::vector<Case> cases = {
      {"a fourth invented id from the flooding address", flood, "f3", false},
      {"a device of that address that is already in", flood, "f1", true},
      {"a student from another address", lan_source("10.0.0.2"), "student", true},
      {"a phone through the relay", relay_source("c1"), "phone", true},
  };
  for (const auto& c : cases) {
    const auto out = w.join(from(c.source, c.id, "Name " + c.id));
    EXPECT_EQ(out.has_value(), c.admitted) << c.what;
    if (!c.admitted) {
      EXPECT_EQ(testing::refusal(out).code, "rate_limited") << c.what;
      EXPECT_EQ(testing::refusal(out).message, "Zu viele neue Geräte von dieser Adresse. Bitte kurz warten.");
    }
  }
  // A refused join made nobody, and the budget refills: one more identity a minute.
  auto persons = w.ask<std::vector<PersonEntry>>([](auto tx) { return cmd::People{std::move(tx)}; });
  ASSERT_TRUE(persons);
  // Three from the flood, the student and the phone. The refused f3 left no record.
  EXPECT_EQ(persons->size(), 5u);
  // One minute refills a single identity: f4 spends it and f5 finds nothing left.
  w.clock.now = t0 + 60'000;
  EXPECT_TRUE(w.join(from(flood, "f4", "F4")).has_value());
  EXPECT_FALSE(w.join(from(flood, "f5", "F5")).has_value());
  // The cockpit counts each refused device once, however often it tries again.
  EXPECT_FALSE(w.join(from(flood, "f5", "F5")).has_value());
  // The two are f3 and f5. f5 was refused twice but is one device, so a count of three would be
  // wrong.
  EXPECT_TRUE(cockpit.snapshot_where([](const json& s) { return s["rejected_new_devices"] == 2; }));
  // A later snapshot could correct a wrong count, so none of them may ever have shown more than
  // two.
  for (const auto& snap : cockpit.snapshots()) EXPECT_LE(snap["rejected_new_devices"], 2);
}

// A phone of the hall network has an address of its own and needs a few identities; behind the
// relay one school address carries a whole class; a relay that names no address, one connection.
TEST(EngineJoin, EachPathHasItsOwnIdentityBudget) {
  // The default limits are read rather than written out, so the test follows them when they
  // change.
  const RateLimits figures;
  struct Case {
    std::string what, source;
    double budget;
  };
  for (const auto& c : std::vector<Case>{
           {"an address of the hall network", lan_source("10.0.0.1"), figures.lan_identities},
           {"a school address behind the relay", relayed_address_source("5f3a"), figures.relayed_identities},
           {"a relay connection without an address", relay_source("c1"), figures.relay_identities}}) {
    state::SessionState s("J", {});
    // Raised so that the identity budget is what runs out, and not the number of devices the
    // session takes.
    s.max_devices = 1000;
    World w(std::move(s));
    w.clock.now = t0;
    const auto budget = static_cast<int>(c.budget);
    for (int i = 0; i < budget; ++i)
      ASSERT_TRUE(w.join(from(c.source, "d" + std::to_string(i), "D" + std::to_string(i))).has_value())
          << c.what << " " << i;
    // The clock has not moved since the first join, so nothing has refilled and the next new id
    // must fail.
    EXPECT_EQ(testing::refusal(w.join(from(c.source, "one-more", "More"))).code, "rate_limited") << c.what;
    // Its devices come back without spending anything.
    EXPECT_TRUE(w.join(from(c.source, "d0", "D0")).has_value()) << c.what;
  }
}

TEST(EngineJoin, ARelayConnectionMakesAFewIdentitiesOnly) {
  World w;
  w.clock.now = t0;
  const auto relay = relay_source("c9");
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(w.join(from(relay, "r" + std::to_string(i), "R" + std::to_string(i))).has_value());
  // The default budget of a relay connection is spent after three new devices.
  EXPECT_EQ(testing::refusal(w.join(from(relay, "r3", "R3"))).code, "rate_limited");
  // The same device id is welcome through another connection: the refusal belongs to the source
  // and leaves no mark on the id.
  EXPECT_TRUE(w.join(from(relay_source("c10"), "r3", "R3")).has_value());
}

// The new-device budget of an address that has spent it all: a member who proves their place on
// the course list still gets in, a device inventing an identity or merely picking a name does not.
TEST(EngineJoin, ProvenCourseMembersAreNeverRefusedByTheNewDeviceBudget) {
  RateLimits spent;
  // With a budget of zero the very first new device of the address is refused, so no joins are
  // needed to use it up.
  spent.relayed_identities = 0;
  const auto school = relayed_address_source("5f3a");
  // Enters a code without requiring names or verification, so the guest and the picked name are
  // refused by the budget alone.
  const auto by_code = [](state::SessionState& s) { s.course_codes["B204"] = {7, "Berta"}; };
  const auto verified = [](state::SessionState& s) {
    s.verified = true;
    s.name_required = true;
    s.verified_roster = {{"Anna Schmidt", 1, "1001"}};
  };
  struct Case {
    const char* what;
    std::function<void(state::SessionState&)> setup;
    std::function<cmd::Join()> make;
    bool admitted;
  };
  // The last case sends the right name and participant id 7, but both can be read off a list. Only
  // the code, or the name together with the student id, counts as proof.
  const std::vector<Case> cases = {
      {"a member with their code", by_code, [] { return join_cmd("m1", std::nullopt, {}, "B204"); }, true},
      {"a member with name and student id", verified, [] { return join_cmd("m2", "Schmidt", {}, {}, "1001"); }, true},
      {"a new guest", by_code, [] { return join_cmd("g1", "Gast"); }, false},
      {"a name picked from the list, unproven", by_code, [] { return join_cmd("g2", "Berta", 7); }, false},
  };
  for (const auto& c : cases) {
    state::SessionState s("J", {});
    c.setup(s);
    World w(std::move(s), testing::WorldOptions{true, true, spent});
    w.clock.now = t0;
    auto join = c.make();
    // All four use the school's address, so whoever gets in does so in spite of the spent budget.
    join.source = school;
    const auto out = w.join(std::move(join));
    EXPECT_EQ(out.has_value(), c.admitted) << c.what;
    if (!c.admitted) {
      EXPECT_EQ(testing::refusal(out).code, "rate_limited") << c.what;
    }
  }
}

// A guesser opening a connection of the school per wrong student id is a fresh source each time:
// past the person's guesses the pupil herself still verifies from a connection of her own; past
// the second budget such sources spend, a right id from yet another connection waits, while a
// person nobody guessed at verifies at once.
TEST(EngineJoin, GuessesFromAFreshConnectionEachTimeAreBoundPerPerson) {
  state::SessionState s("J", {});
  s.verified = true;
  s.name_required = true;
  s.verified_roster = {{"Anna Schmidt", 1, "1001"}, {"Ben Schulz", 2, "1002"}};
  World w(std::move(s));
  w.clock.now = t0;
  const auto school = relayed_address_source("5f3a");
  // All share the school as source, but each call has its own device id and its own connection as
  // guesser. Neither a device nor a connection ever fails twice, which leaves the limits on the
  // person as the ones to be hit.
  const auto fresh = [&](int n, std::string name, std::string id) {
    cmd::Join j = from(school, "c" + std::to_string(n), std::move(name), std::move(id));
    j.guesser = relay_source("conn-" + std::to_string(n));
    return j;
  };
  // Taken from the state's own constant. The numbers 99 to 101 used below must stay outside the
  // loops, so twice this budget may not exceed 99.
  const auto budget = static_cast<int>(state::person_guesses);
  // The ids "90", "91" and so on never equal 1001, so each of these is a true failure.
  for (int i = 0; i < budget; ++i)
    ASSERT_EQ(testing::refusal(w.join(fresh(i, "Schmidt", "9" + std::to_string(i)))).code, "verify_failed") << i;
  // The connection is new and has no failure behind it, which is what lets the right id through
  // after the first budget is spent.
  const auto anna = w.join(fresh(99, "Schmidt", "1001"));
  ASSERT_TRUE(anna.has_value()) << "the pupil herself, past the guesses at her, from the same school";
  EXPECT_EQ(anna->label, "Anna Schmidt");
  // Continues the numbering, so these guesses come from new connections as well and spend the
  // second budget.
  for (int i = budget; i < 2 * budget; ++i)
    ASSERT_EQ(testing::refusal(w.join(fresh(i, "Schmidt", "9" + std::to_string(i)))).code, "verify_failed") << i;
  // Name and id are right, and the answer is a lock, not a failed match.
  EXPECT_EQ(testing::refusal(w.join(fresh(100, "Schmidt", "1001"))).code, "verify_locked")
      << "a lucky guess from one more connection";
  // The count is kept per person, so the guesses at Anna cost Ben nothing, even from the same
  // school address.
  const auto ben = w.join(fresh(101, "Schulz", "1002"));
  ASSERT_TRUE(ben.has_value());
  EXPECT_EQ(ben->label, "Ben Schulz");
}

TEST(EngineJoin, FailedVerificationsDoNotLockThePersonsTheyName) {
  state::SessionState s("J", {});
  s.verified = true;
  s.name_required = true;
  // Family names stand first here; elsewhere they stand last. Joining with the family name alone
  // works for both.
  s.verified_roster = {{"Schmidt Anna", 1, "1001"}, {"Schulz Ben", 2, "1002"}, {"Weber Cem", 3, "1003"}};
  World w(std::move(s));
  w.clock.now = t0;
  const auto hostile = lan_source("10.0.0.66");
  // The ids run from x0 to x4 and from x10 to x14. That makes ten devices with one failure each,
  // so no device is locked and each try must report a failed match.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(testing::refusal(w.join(from(hostile, "x" + std::to_string(round * 10 + i), "Sch", "9999"))).code,
                "verify_failed");
  struct Case {
    std::string source, id, name, matrikel;
  };
  // Ben joins from the very address that guessed, so ten failures there do not shut out a pupil
  // who sends the right data.
  for (const auto& c : std::vector<Case>{{lan_source("10.0.0.7"), "anna", "Schmidt", "1001"},
                                         {hostile, "ben", "Schulz", "1002"},
                                         {relay_source("c3"), "cem", "Weber", "1003"}})
    EXPECT_TRUE(w.join(from(c.source, c.id, c.name, c.matrikel)).has_value()) << c.name;
}

// Joins in a wave share the charts of what stands revealed; whatever changes a chart in between
// must reach the next join.
TEST(EngineJoin, AJoinAfterAChangeToTheRevealedChartShowsTheChange) {
  struct Case {
    const char* what;
    std::function<EngineCmd(ResultReply)> change;
  };
  const Case cases[] = {
      {"a hidden term",
       [](ResultReply r) {
         // The term is given in lower case while the answer was "Sonne"; hiding has to match it
         // all the same.
         return cmd::WordcloudHide{"sonne", 5, true, std::move(r)};
       }},
      {"a removed participant",
       [](ResultReply r) {
         // Takes away the author instead of the word, so the chart has to lose her answer.
         return cmd::RemoveParticipant{"anna", std::move(r)};
       }},
  };
  for (const auto& c : cases) {
    state::SessionState s("J", {testing::item(5, "wordcloud")});
    s.items[0].state = state::ItemState::Revealed;
    // The word cloud is both the last question revealed and the one still standing, so that a join
    // is sent its chart.
    s.last_revealed = s.standing = 5;
    s.join_as("anna", std::string("Anna"), {});
    s.participants["anna"].answers[5] = {{"words", {"Sonne"}}};
    s.join_as("ben", std::string("Ben"), {});
    s.participants["ben"].answers[5] = {{"words", {"Mond"}}};
    World w(std::move(s));
    // Joins as a new device and returns the chart from the reply as text, or an empty text if the
    // join was refused or brought no reveal.
    const auto chart_on_join = [&](std::string id) {
      const auto joined = w.join_named(id, id);
      return joined && joined->reveal ? joined->reveal->chart.dump() : std::string();
    };
    const auto before = chart_on_join("c1");
    // The first letter is left out of the search so that the chart may spell the word with a
    // capital or without. An empty text fails here.
    EXPECT_NE(before.find("onne"), std::string::npos) << c.what << before;
    // A second join with nothing changed in between must see the identical chart, whether it is
    // shared or built again.
    EXPECT_EQ(chart_on_join("c2"), before) << c.what;
    ASSERT_EQ(w.result(c.change), Result()) << c.what;
    const auto after = chart_on_join("c3");
    EXPECT_EQ(after.find("onne"), std::string::npos) << c.what << after;
    // An empty text would pass the check for the missing word, so Ben's word must still be there.
    EXPECT_NE(after.find("ond"), std::string::npos) << c.what << after;
  }
}

}  // namespace
}  // namespace zv::session
