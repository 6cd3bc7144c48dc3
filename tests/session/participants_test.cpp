/*
 * Drives a session's record of who is in the room: joining, labels and short codes, coming back by
 * code or by verified name, moving a record to another device, closing the room and removing
 * people. Tests act on a SessionState and then read its maps directly; participants is keyed by
 * client id, so a move shows as the same record under a new key. Code and name checks answer with
 * variants, and the test asks which alternative came back. The current time is an argument in
 * milliseconds, so lock windows are tested without waiting. Generated labels follow the global
 * locale, which the fixture sets before and after its tests.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <cstdio>
#include <string>
#include <tuple>
#include <variant>

#include "common/i18n.hpp"
#include "session/state.hpp"
#include "courses/courses.hpp"

namespace zv::session::state {
namespace {

// GoogleTest builds a new fixture object for each test, so no records or failure counts carry
// over. The locale is not part of that object: TearDown puts "de" back for tests outside this
// fixture, since a test here may switch it.
class Participants : public ::testing::Test {
 protected:
  void SetUp() override { common::i18n::set_locale("de"); }
  void TearDown() override { common::i18n::set_locale("de"); }

  // A person whose device left at `left_ms`.
  Participant& left(const std::string& id, std::optional<std::int64_t> pid, std::uint64_t left_ms = 1000) {
    // The id doubles as the label, so a record that has moved can still be recognised by its
    // label. Callers use the returned reference at once, before a move puts the record under
    // another key.
    s.join_as(id, id, pid);
    auto& p = s.participants.at(id);
    p.connected = false;
    p.left_ms = left_ms;
    return p;
  }

  SessionState s{"J", {}};
};

// Gives the held alternative, or marks the test failed and returns a default T, so that a wrong
// outcome is reported with its index instead of ending the test with an exception. T must be
// default constructible. The reference may point into the argument, so with a temporary it has to
// be read in the same expression.
template <class T, class V>
const T& as(const V& v) {
  EXPECT_TRUE(std::holds_alternative<T>(v)) << "alternative " << v.index();
  static const T empty{};
  return std::holds_alternative<T>(v) ? std::get<T>(v) : empty;
}

// Only a join without a usable name takes a number: "a" gets 1, the blank name of "b" gets 2, and
// "Anna" takes none, so the counter stands at 3. The label is made once, in the locale of that
// moment, which is why "a" stays German after the switch.
TEST_F(Participants, AnonymousAndNamedLabels) {
  EXPECT_EQ(s.join_as("a", std::nullopt, std::nullopt), "Teilnehmer 1");
  EXPECT_EQ(s.join_as("b", std::string("  "), std::nullopt), "Teilnehmer 2");
  EXPECT_EQ(s.join_as("c", std::string("  Anna\t"), std::nullopt), "Anna");
  EXPECT_EQ(s.next_participant_no, 3u);
  common::i18n::set_locale("en");
  EXPECT_EQ(s.join_as("d", std::nullopt, std::nullopt), "Participant 3");
  EXPECT_EQ(s.participants.at("a").label, "Teilnehmer 1");
}

// The existing record wins over what the second join brings: the new name and the id 7 are both
// ignored, and only the connected flag changes.
TEST_F(Participants, JoiningAgainKeepsLabelAndCode) {
  s.join_as("a", std::string("Anna"), std::nullopt);
  auto& record = s.participants.at("a");
  const std::string code = record.short_code;
  record.connected = false;
  EXPECT_EQ(s.join_as("a", std::string("Berta"), 7), "Anna");
  EXPECT_TRUE(record.connected);
  EXPECT_EQ(record.short_code, code);
  EXPECT_FALSE(record.participant_id);
}

TEST_F(Participants, ShortCodes) {
  s.course_codes["K123"] = {7, "Kim"};
  s.join_as("k", std::nullopt, 7);
  EXPECT_EQ(s.participants.at("k").short_code, "K123");
  s.join_as("x", std::nullopt, 8);
  const std::string code = s.participants.at("x").short_code;
  // Stops the test on a wrong length, because the checks below index the first four characters.
  ASSERT_EQ(code.size(), 4u);
  EXPECT_NE(code, "K123");
  EXPECT_NE(std::string("ABCDEFGHJKLMNPQRSTUVWXYZ").find(code[0]), std::string::npos);
  EXPECT_TRUE(std::isdigit(code[1]) && std::isdigit(code[2]) && std::isdigit(code[3])) << code;
}

TEST_F(Participants, NoFreeShortCodeGivesAnEmptyOne) {
  // Takes all 24 * 1000 = 24000 codes the generator can form. The join must still end and succeed,
  // just without a code.
  const std::string letters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  for (const char letter : letters)
    for (int n = 0; n < 1000; ++n) {
      // Letter, three digits and the terminator fill the five bytes exactly, which holds as long
      // as n stays below 1000.
      char code[5];
      std::snprintf(code, sizeof code, "%c%03d", letter, n);
      s.course_codes[code] = {n, "x"};
    }
  EXPECT_EQ(s.join_as("a", std::string("Anna"), std::nullopt), "Anna");
  EXPECT_EQ(s.participants.at("a").short_code, "");
  // An empty code is no code: nobody can take the record by typing nothing.
  EXPECT_TRUE(std::holds_alternative<NotFound>(s.rejoin_by_code("", "b", 0)));
}

// Accepts a label only if it is written as the generator would write it: a known word, one space,
// then a decimal number without sign or leading zero that fits 32 bits. Both languages count
// whatever the locale is, as a room may hold labels from either. 4294967295 is the largest number
// that fits; one more gives no number.
TEST(AnonymousNumbers, OnlyCanonicalLabelsHaveOne) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"Teilnehmer 3", 3u},
      {"Participant 7", 7u},
      {"Teilnehmer 0", 0u},
      {"Teilnehmer 4294967295", 4294967295u},
      {"Teilnehmer 07", std::nullopt},
      {"Teilnehmer +7", std::nullopt},
      {"Teilnehmer -7", std::nullopt},
      {"Gast 3", std::nullopt},
      {"Teilnehmer", std::nullopt},
      {"Teilnehmer  3", std::nullopt},
      {"Herr Teilnehmer 3", std::nullopt},
      {"Teilnehmer 4294967296", std::nullopt},
      {"Teilnehmer 3a", std::nullopt},
      {"Teilnehmer ", std::nullopt},
  };
  for (const auto& [label, number] : cases) EXPECT_EQ(anon_no(label), number) << label;
}

// The counter is rebuilt as the highest canonical number plus one: 3 and 7 give 8, while
// "Teilnehmer 07" does not count. Without such a label it starts at 1, and after 4294967295 it
// wraps to 0.
TEST_F(Participants, NextNumberAfterAResume) {
  struct Case {
    std::vector<std::string> labels;
    std::uint32_t next;
  };
  const std::vector<Case> cases = {
      {{"Teilnehmer 3", "Participant 7", "Teilnehmer 07"}, 8},
      {{"Anna", "Gast 9"}, 1},
      {{}, 1},
      {{"Teilnehmer 4294967295"}, 0},
  };
  for (const auto& c : cases) {
    SessionState t("J", {});
    for (std::size_t i = 0; i < c.labels.size(); ++i) t.join_as("c" + std::to_string(i), c.labels[i], std::nullopt);
    // Overwrites what the joins left in the counter, so the expected value can only come from the
    // labels.
    t.next_participant_no = 99;
    t.restore_next_participant_no();
    EXPECT_EQ(t.next_participant_no, c.next) << c.labels.size();
  }
}

// Umlauts and their two-letter spellings fold to the same base letter, so "Müller" and "Mueller"
// both become "muller". The price is that such a pair is shortened wherever it stands: "Noemi"
// becomes "nomi", and "Aeuel" loses both pairs and becomes "aul". Runs of separators produce no
// empty words, so "--" gives an empty list.
TEST(NameWords, FoldingAndSplitting) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Müller-Lüdenscheidt", {"muller", "ludenscheidt"}},
      {"Mueller", {"muller"}},
      {"  GROSS  Straße ", {"gross", "strasse"}},
      {"Łukasz Ząbek-Øster", {"lukasz", "zabek", "oster"}},
      {"Çelik Şahin Ğür", {"celik", "sahin", "gur"}},
      {"Dvořák Šťastný", {"dvorak", "stastny"}},
      {"Ærø ā", {"æro", "ā"}},  // æ and ā are letters without a listed spelling; ø becomes o
      {"O'Brien 2b", {"o", "brien", "2b"}},
      {"Noemi Boeuf Aeuel", {"nomi", "bouf", "aul"}},
      {"", {}},
      {"--", {}},
  };
  for (const auto& [name, words] : cases) EXPECT_EQ(name_woerter(name), words) << name;
}

// A move has to rename the client id everywhere it is stored, not just in participants: in the
// current groups, the former groups and the author of a question. A place left out would still
// point at a client that no longer exists.
TEST_F(Participants, RejoinByCodeMovesTheRecord) {
  left("old", 5).answers[11] = 1;
  s.participants.at("old").short_code = "B012";
  // "old" stands in both lists, first as a member id and then as a member label. Only the id list
  // is checked after the move.
  s.group_phase = GroupPhase{{Group{"group-r1-g1", "Gruppe 1", {"old", "z"}, {"old", "z"}, std::nullopt}}, {}, 1, 1};
  s.former_groups["group-r0-g1"] = {"old"};
  qa::QaItem post;
  post.id = 1;
  post.client_id = "old";
  s.qa.items.push_back(post);

  // Spaces are dropped and letters raised before the lookup, so " b 012 " finds "B012".
  const auto r = s.rejoin_by_code(" b 012 ", "new", 0);
  EXPECT_EQ(as<Rebound>(r).old_client_id, "old");
  EXPECT_FALSE(as<Rebound>(r).was_connected);
  ASSERT_TRUE(s.participants.contains("new"));
  EXPECT_FALSE(s.participants.contains("old"));
  const auto& moved = s.participants.at("new");
  EXPECT_EQ(moved.client_id, "new");
  EXPECT_TRUE(moved.connected);
  EXPECT_EQ(moved.label, "old");
  EXPECT_EQ(moved.short_code, "B012");
  EXPECT_EQ(moved.participant_id, 5);
  EXPECT_EQ(moved.answers.at(11), 1);
  EXPECT_EQ(s.group_phase->groups[0].member_ids, (std::vector<std::string>{"new", "z"}));
  EXPECT_EQ(s.former_groups.at("group-r0-g1"), (std::vector<std::string>{"new"}));
  EXPECT_EQ(s.qa.items[0].client_id, "new");
}

// Walks through the answers a code can get. The codes of both joined devices are overwritten with
// fixed ones, so a randomly generated code cannot collide with those typed below.
TEST_F(Participants, RejoinByCodeOutcomes) {
  s.course_codes["C555"] = {9, "Carla"};
  s.join_as("busy", std::string("Bea"), std::nullopt);
  s.participants.at("busy").short_code = "D100";
  s.join_as("me", std::string("Me"), std::nullopt);
  s.participants.at("me").short_code = "E200";

  // A course code without a record names the listed person and moves nothing. Asking twice shows
  // that the code is not used up.
  EXPECT_EQ(as<CourseCode>(s.rejoin_by_code("c555", "x", 0)).participant_id, 9);
  EXPECT_EQ(as<CourseCode>(s.rejoin_by_code("c555", "x", 0)).name, "Carla");
  // A connected device keeps its record.
  EXPECT_TRUE(std::holds_alternative<Busy>(s.rejoin_by_code("D100", "x", 0)));
  EXPECT_TRUE(s.participants.contains("busy"));
  // The own code moves nothing and is no failed guess.
  EXPECT_TRUE(std::holds_alternative<NotFound>(s.rejoin_by_code("E200", "me", 0)));
  EXPECT_TRUE(s.participants.contains("me"));
  // By now "x" has had two course code answers and one Busy, so the empty maps show that those are
  // not counted as failures either.
  EXPECT_TRUE(s.code_failures.empty());
  EXPECT_TRUE(s.code_source_failures.empty());
  EXPECT_TRUE(std::holds_alternative<NotFound>(s.rejoin_by_code("Z999", "x", 0)));
  EXPECT_EQ(s.code_failures.at("x").failures, 1u);
}

TEST_F(Participants, PseudoParticipantsCannotBeTakenByCode) {
  // The record has a matching code and no connected device, which would be enough to take over a
  // person's record, yet it must not be found. The values are positional and follow the field
  // order of Participant, so a field inserted there shifts the ones after it.
  s.participants["group-r1-g1"] =
      Participant{"group-r1-g1", "Gruppe 1", {}, "G111", false, {}, false, 0, {}, {}, {}, {}};
  EXPECT_TRUE(std::holds_alternative<NotFound>(s.rejoin_by_code("G111", "x", 0)));
  EXPECT_TRUE(s.participants.contains("group-r1-g1"));
}

TEST_F(Participants, FailedCodesLockTheDevice) {
  // The fifth failure at 500 closes the device until 60500. The wait is given as whole seconds
  // left plus one, so it does not reach zero while the lock holds: 60000 ms left give 61, and 1 ms
  // left gives 1.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(std::holds_alternative<NotFound>(s.rejoin_by_code("Z999", "x", 500)));
  left("old", std::nullopt).short_code = "B012";
  // While locked no code is looked up, not even a right one.
  EXPECT_EQ(as<Locked>(s.rejoin_by_code("B012", "x", 500)).seconds, 61u);
  EXPECT_EQ(as<Locked>(s.rejoin_by_code("B012", "x", 60499)).seconds, 1u);
  EXPECT_TRUE(s.participants.contains("old"));
  // The lock belongs to device "x"; at nearly the same time "y" gets in with the same code.
  EXPECT_TRUE(std::holds_alternative<Rebound>(s.rejoin_by_code("B012", "y", 600)));
}

// Failures are also counted per source, with one limit shared by the "lan:" and "via-relay:"
// sources and another for "relay:".
TEST_F(Participants, FailedCodesLockTheirSourceNotTheRoom) {
  struct Case {
    std::string source;
    std::uint32_t limit;
  };
  for (const auto& c : std::vector<Case>{{"lan:10.0.0.9", lan_source_failures_before_lock},
                                         {"via-relay:5f3a", lan_source_failures_before_lock},
                                         {"relay:c17", relay_source_failures_before_lock}}) {
    SessionState fresh("J", {});
    // Every guess uses a new device id, so no device comes near its own lock and only the source
    // count grows. The window runs from the first failure at 1000, so at 1000 + limit there are
    // 60000 - limit ms left; a limit of 20 would give 59980 / 1000 + 1 = 60 seconds.
    for (std::uint32_t i = 0; i < c.limit; ++i)
      ASSERT_TRUE(
          std::holds_alternative<NotFound>(fresh.rejoin_by_code("Z999", "d" + std::to_string(i), 1000 + i, c.source)))
          << c.source << " " << i;
    Participant old{"old", "Old", {}, "B012", false, {}, false, 0, {}, {}, {}, {}};
    fresh.participants["old"] = old;
    // Fresh ids of that source wait out its window ...
    EXPECT_EQ(as<Locked>(fresh.rejoin_by_code("B012", "fresh", 1000 + c.limit, c.source)).seconds,
              (60000 - c.limit) / 1000 + 1)
        << c.source;
    // ... while the person, from another source, takes her record back at once.
    EXPECT_TRUE(std::holds_alternative<Rebound>(fresh.rejoin_by_code("B012", "mine", 1000 + c.limit, "lan:10.0.0.7")));
  }
}

// Adds a course list to the fixture. Names and student ids must agree on one entry, and the two
// people called Mueller make sure that the surname alone does not decide.
class Verify : public Participants {
 protected:
  void SetUp() override {
    // The override replaces the base version, so without this call the locale would not be set.
    Participants::SetUp();
    // Each entry holds the listed name, the participant id and the student id. "s-2" is in lower
    // case to show that case is ignored when ids are compared.
    s.verified_roster = {{"Anna Mueller", 1, "S1"}, {"Li Bergmann", 2, "s-2"}, {"Bob Mueller", 3, "S3"}};
  }
  // Passes no source, so tests that use it see only the counting per device.
  VerifyResult attempt(const std::string& device, std::string_view name, std::string_view id, std::uint64_t now = 0) {
    return s.verify_person(device, name, id, now);
  }
};

// Each typed word must match a different listed word, in any order, either in full or by a
// beginning of at least three letters. "Mül" folds to "mul" and passes while "Mü" is too short;
// "Li" passes because it is the whole word, "L" does not. Input without any word, or without an
// id, is refused.
TEST_F(Verify, NamesAgainstTheCourseList) {
  struct Case {
    std::string name, student_id;
    std::optional<std::int64_t> verified;
  };
  const std::vector<Case> cases = {
      {"Müller", "S1", 1},
      {"Mül", "S1", 1},
      {"Mü", "S1", std::nullopt},
      {"mueller", " s 1 ", 1},
      {"Anna Müller", "S1", 1},
      {"Müller, Anna", "S1", 1},
      {"Anna Anna", "S1", std::nullopt},  // each listed word serves one typed word
      {"Meier", "S1", std::nullopt},
      {"Müller", "S3", 3},
      {"Müller", "S2", std::nullopt},
      {"Ber", "S-2", 2},
      {"Li", "s-2", 2},
      {"L", "s-2", std::nullopt},
      {"Bergmann-Li", "s-2", 2},
      {"-", "S1", std::nullopt},
      {"Müller", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new session for each case: the seven refused cases would otherwise add up on device "d"
    // and lock it after the fifth.
    SessionState fresh("J", {});
    fresh.verified_roster = s.verified_roster;
    const auto r = fresh.verify_person("d", c.name, c.student_id, 0);
    if (c.verified) {
      EXPECT_EQ(as<Verified>(r).participant_id, *c.verified) << c.name << "/" << c.student_id;
    } else {
      EXPECT_TRUE(std::holds_alternative<NotVerified>(r)) << c.name << "/" << c.student_id;
      // Unusable input such as "-" or an empty id costs an attempt too.
      EXPECT_EQ(fresh.verify_failures.at("d").failures, 1u) << c.name;
    }
  }
}

// A course list keeps names as they were imported: decomposed, or with a zero-width space inside,
// they are still the names a phone types composed.
TEST_F(Verify, ListedNamesInAnotherNormalForm) {
  // The entries hold a combining diaeresis, a zero-width space and, in the last one, a combining
  // diaeresis together with a soft hyphen. If the invisible characters acted as separators,
  // "Schumann" would be listed as "schu" and "mann" and match neither.
  s.verified_roster = {
      {"Jana Mu\u0308ller", 1, "S1"}, {"Ben Schu\u200Bmann", 2, "S2"}, {"Lea Ko\u0308\u00ADnig", 3, "S3"}};
  struct Case {
    std::string name, student_id;
    std::int64_t verified;
  };
  const std::vector<Case> cases = {
      {"Müller", "S1", 1},   {"Mu\u0308ller", "S1", 1},       {"Jana Mül", "S1", 1},
      {"Schumann", "S2", 2}, {"Ben Schu\u200Bmann", "S2", 2}, {"König", "S3", 3},
      {"Koenig", "S3", 3},
  };
  for (const auto& c : cases) {
    SessionState fresh("J", {});
    fresh.verified_roster = s.verified_roster;
    const auto r = fresh.verify_person("d", c.name, c.student_id, 0);
    ASSERT_TRUE(std::holds_alternative<Verified>(r)) << c.name << "/" << c.student_id;
    EXPECT_EQ(as<Verified>(r).participant_id, c.verified) << c.name;
  }
}

// The result carries the full name from the list, not the part that was typed. The first attempt
// leaves one failure on "d", and the later success removes that entry.
TEST_F(Verify, VerifiedGivesTheListedName) {
  const auto r = attempt("d", "Bergmann", "S2");
  EXPECT_TRUE(std::holds_alternative<NotVerified>(r));  // "S2" is not "S-2"
  EXPECT_EQ(as<Verified>(attempt("d", "Bergmann", "S-2")).name, "Li Bergmann");
  EXPECT_FALSE(s.verify_failures.contains("d"));
}

// The lock set at 100 lasts up to but not including 60100: one millisecond earlier there is still
// a second to wait, at 60100 the right answer passes.
TEST_F(Verify, FiveFailuresLockTheDevice) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(std::holds_alternative<NotVerified>(attempt("d", "Nobody", "X", 100)));
  EXPECT_EQ(as<Locked>(attempt("d", "Müller", "S1", 100)).seconds, 61u);
  EXPECT_EQ(as<Locked>(attempt("d", "Müller", "S1", 60099)).seconds, 1u);
  // Other devices are not held up by it.
  EXPECT_TRUE(std::holds_alternative<Verified>(attempt("e", "Müller", "S1", 200)));
  EXPECT_TRUE(std::holds_alternative<Verified>(attempt("d", "Müller", "S1", 60100)));
}

// Failures are booked on the device and the source, not on the listed person. Five devices fail
// once each here, which leaves every device and the shared source below their limits.
TEST_F(Verify, FailuresCostTheirSourceNotThePersonTheyName) {
  // Invented client ids from one address guess at everyone whose name starts with "B" ...
  const std::string school = "lan:10.0.0.9";
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(std::holds_alternative<NotVerified>(
        s.verify_person("g" + std::to_string(i), "B", "G" + std::to_string(i), 0, school)));
  // ... and the person they named still verifies, from another address and from the same one.
  EXPECT_TRUE(std::holds_alternative<Verified>(s.verify_person("li", "Bergmann", "S-2", 0, "lan:10.0.0.7")));
  EXPECT_TRUE(std::holds_alternative<Verified>(s.verify_person("bob", "Mueller", "S3", 0, school)));
}

// The name check has the same source lock as the code check. The later failures do not extend the
// window: it opens with the first one at 1000 and ends at 61000, though others followed it.
TEST_F(Verify, AnAddressFullOfFailuresIsLockedForItsWindow) {
  struct Case {
    std::string source;
    std::uint32_t limit;
  };
  for (const auto& c : std::vector<Case>{{"lan:10.0.0.9", lan_source_failures_before_lock},
                                         {"relay:c17", relay_source_failures_before_lock}}) {
    SessionState fresh("J", {});
    fresh.verified_roster = s.verified_roster;
    for (std::uint32_t i = 0; i < c.limit; ++i)
      ASSERT_TRUE(std::holds_alternative<NotVerified>(
          fresh.verify_person("g" + std::to_string(i), "Nobody", "X", 1000 + i, c.source)))
          << c.source << " " << i;
    // Fresh ids from that source wait out the window, even with the right name and id ...
    EXPECT_EQ(as<Locked>(fresh.verify_person("right", "Müller", "S1", 1000 + c.limit, c.source)).seconds,
              (60000 - c.limit) / 1000 + 1)
        << c.source;
    // ... other sources do not, and the window's end frees the source.
    EXPECT_TRUE(std::holds_alternative<Verified>(fresh.verify_person("other", "Müller", "S1", 1000, "lan:10.0.0.8")));
    EXPECT_TRUE(std::holds_alternative<Verified>(fresh.verify_person("right", "Müller", "S1", 61000, c.source)));
  }
}

// The map has an upper size, so entries must be dropped, but not one that holds a lock. "locked"
// has the oldest entry, from time 0, so dropping simply by age would set it free.
TEST_F(Verify, InventedClientIdsDoNotGrowTheFailureMapWithoutEnd) {
  for (int i = 0; i < 5; ++i) attempt("locked", "Nobody", "X", 0);
  // Runs one time more than the limit allows, on top of the entry for "locked", so entries have to
  // be dropped.
  for (std::size_t i = 0; i <= failure_entries_kept; ++i) attempt("id" + std::to_string(i), "Nobody", "X", 1);
  EXPECT_LE(s.verify_failures.size(), failure_entries_kept);
  EXPECT_TRUE(std::holds_alternative<Locked>(attempt("locked", "Müller", "S1", 2)));
  // However many failures the room has seen, nobody else is shut out.
  EXPECT_TRUE(std::holds_alternative<Verified>(attempt("fresh", "Müller", "S1", 2)));
}

TEST_F(Participants, TakeOverAfterThirtySeconds) {
  left("old", 4, 10000);
  struct Case {
    std::uint64_t now;
    bool too_soon;
  };
  // The wait is 30000 ms from leaving at 10000, so 39999 is too soon and 40000 is not. At 5000 the
  // clock is behind the leaving time; a plain unsigned difference would wrap to a huge value and
  // let the device in.
  for (const auto& c : std::vector<Case>{{10000, true}, {39000, true}, {39999, true}, {40000, false}, {5000, true}})
    EXPECT_EQ(s.take_over_too_soon(4, c.now), c.too_soon) << c.now;
  // Without a leaving time, or without a record for that person, there is nothing to wait for.
  s.participants.at("old").left_ms.reset();
  EXPECT_FALSE(s.take_over_too_soon(4, 10000));
  EXPECT_FALSE(s.take_over_too_soon(99, 10000));
}

// Taking over needs a record whose device has left and a new device that has none yet. On success
// the old client id is returned; the last line has no record for person 4 at all.
TEST_F(Participants, TakeOverMovesOnlyALeftRecord) {
  s.join_as("here", std::string("Here"), 6);
  EXPECT_FALSE(s.take_over(6, "new"));  // its device is connected
  left("old", 4);
  EXPECT_FALSE(s.take_over(4, "here"));  // the device already has a record
  EXPECT_EQ(s.take_over(4, "new"), "old");
  EXPECT_TRUE(s.participants.at("new").connected);
  EXPECT_FALSE(s.participants.contains("old"));
  EXPECT_FALSE(SessionState("J", {}).take_over(4, "new"));
}

// Unlike take_over, this ignores whether the old device is connected and reports that in
// was_connected. Repeating it for the same device gives nothing, since the record is already
// there, as does an unknown person.
TEST_F(Participants, RebindPersonMovesEvenAConnectedRecord) {
  s.join_as("old", std::string("Olga"), 3);
  const auto r = s.rebind_person(3, "new");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->old_client_id, "old");
  EXPECT_TRUE(r->was_connected);
  EXPECT_EQ(s.participants.at("new").label, "Olga");
  EXPECT_FALSE(s.rebind_person(3, "new"));
  EXPECT_FALSE(s.rebind_person(8, "x"));
}

// A closed room still admits those it knows, by client id or by participant id. With "a" holding
// id 5, device "x" gets in with 5 but not with 6 or without an id. An empty closed room refuses
// everyone.
TEST_F(Participants, JoinClosed) {
  struct Case {
    bool closed;
    bool empty;
    std::string client;
    std::optional<std::int64_t> pid;
    bool refused;
  };
  const std::vector<Case> cases = {
      {false, true, "x", std::nullopt, false},
      {true, true, "x", std::nullopt, true},
      {true, false, "a", std::nullopt, false},
      {true, false, "x", 5, false},
      {true, false, "x", 6, true},
      {true, false, "x", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SessionState t("J", {});
    t.join_closed = c.closed;
    if (!c.empty) t.join_as("a", std::string("A"), 5);
    EXPECT_EQ(t.join_closed_for(c.client, c.pid), c.refused) << c.client << c.closed << c.empty;
  }
}

// A name is taken only while another connected person has it. Surrounding spaces and case are
// ignored, but the whole label must match, so "Ann" is free beside "Anna". Berta has left and
// "Gruppe 1" belongs to a group record, so neither blocks a name.
TEST_F(Participants, NameTaken) {
  s.join_as("a", std::string("Anna"), std::nullopt);
  left("b", std::nullopt).label = "Berta";
  s.participants["group-r1-g1"] = Participant{"group-r1-g1", "Gruppe 1", {}, "", true, {}, false, 0, {}, {}, {}, {}};
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"x", " anna ", true},    {"x", "ANNA", true}, {"a", "Anna", false}, {"x", "Berta", false},
      {"x", "Gruppe 1", false}, {"x", "  ", false},  {"x", "Ann", false},
  };
  for (const auto& [client, name, taken] : cases) EXPECT_EQ(s.name_taken(client, name), taken) << name;
}

TEST_F(Participants, RemoveParticipant) {
  s.join_as("a", std::string("Anna"), std::nullopt);
  s.join_as("plenum", std::string("Plenum"), std::nullopt);
  s.tempo.enabled = true;
  s.tempo.vote("a", "slow", 0);
  // The label lists are shorter than the id lists on purpose. In the first group "a" has a label
  // at its position, and both go. In the second "a" is at index 2 while there is only one label,
  // so "Q" must stay.
  s.group_phase = GroupPhase{{Group{"group-r1-g1", "Gruppe 1", {"z", "a", "y"}, {"Zoe", "Anna"}, std::nullopt},
                              Group{"group-r1-g2", "Gruppe 2", {"q", "w", "a"}, {"Q"}, std::nullopt}},
                             {},
                             1,
                             1};
  // The id is listed twice, and both entries have to go.
  s.former_groups["group-r0-g1"] = {"a", "b", "a"};

  const std::string refused = "Übergang im aktuellen Status nicht erlaubt";
  // "plenum" is refused even though a record exists under that id, and the record stays untouched.
  auto plenum = s.remove_participant("plenum");
  ASSERT_FALSE(plenum);
  EXPECT_STREQ(plenum.error().what(), refused.c_str());
  EXPECT_TRUE(s.participants.contains("plenum"));

  EXPECT_EQ(s.remove_participant("a"), "Anna");
  EXPECT_TRUE(s.removed_clients.contains("a"));
  EXPECT_FALSE(s.tempo.votes.contains("a"));
  EXPECT_EQ(s.group_phase->groups[0].member_ids, (std::vector<std::string>{"z", "y"}));
  EXPECT_EQ(s.group_phase->groups[0].member_labels, (std::vector<std::string>{"Zoe"}));
  EXPECT_EQ(s.group_phase->groups[1].member_ids, (std::vector<std::string>{"q", "w"}));
  EXPECT_EQ(s.group_phase->groups[1].member_labels, (std::vector<std::string>{"Q"}));
  EXPECT_EQ(s.former_groups.at("group-r0-g1"), (std::vector<std::string>{"b"}));

  // After a removal the id is unknown, which gives the same error text as the reserved one.
  auto again = s.remove_participant("a");
  ASSERT_FALSE(again);
  EXPECT_STREQ(again.error().what(), refused.c_str());
  EXPECT_FALSE(s.remove_participant("group-x"));
}

// An unknown client is labelled by its own id. Marking it as a guest must not create a record, as
// a plain map access with [] would.
TEST_F(Participants, LookupsOfUnknownClients) {
  s.join_as("a", std::string("Anna"), std::nullopt);
  EXPECT_EQ(s.label_of("a"), "Anna");
  EXPECT_EQ(s.label_of("nobody"), "nobody");
  EXPECT_TRUE(s.is_person("a"));
  EXPECT_FALSE(s.is_person("nobody"));
  s.mark_guest("a", true);
  s.mark_guest("nobody", true);
  EXPECT_TRUE(s.participants.at("a").guest);
  EXPECT_FALSE(s.participants.contains("nobody"));
}

}  // namespace
}  // namespace zv::session::state

namespace zv::session::state {
namespace {

// A join looks codes, names and group records up in a kept index; these are the ways the room
// changes besides a plain join.
TEST_F(Participants, JoinsSeeTheRoomAfterMovesRemovalsAndPlacedRecords) {
  s.join_as("a", std::string("Anna"), std::nullopt);
  s.participants.at("a").connected = false;
  // Read before the move, because afterwards there is no record under "a".
  const std::string code = s.participants.at("a").short_code;
  ASSERT_TRUE(std::holds_alternative<Rebound>(s.rejoin_by_code(code, "a2", 0)));
  EXPECT_TRUE(s.name_taken("x", "ANNA")) << "the moved record keeps its name";
  EXPECT_FALSE(s.name_taken("a2", "anna")) << "the own record does not count";

  ASSERT_TRUE(s.remove_participant("a2").has_value());
  EXPECT_FALSE(s.name_taken("x", "anna"));

  // The [] access creates the record without a join, so nothing announces it to the index; the
  // name lookup has to notice it by itself.
  auto& placed = s.participants["p"];
  placed.client_id = "p";
  placed.label = "Paul";
  placed.connected = true;
  EXPECT_TRUE(s.name_taken("x", "paul")) << "a record placed directly";

  PlaylistItem item;
  item.sq_id = 3;
  item.qtype = "mc_single";
  item.state = ItemState::Revealed;
  // Asked once before the group record exists, so that an answer kept from this call would be
  // wrong for the second one.
  EXPECT_TRUE(s.zaehlt(item));
  s.participants["group-r1-g1"].answers[3] = "a";
  EXPECT_FALSE(s.zaehlt(item)) << "a group record placed directly with an answer";
}

TEST_F(Participants, ThousandsOfJoinsGetDistinctFreeCodes) {
  // Reserves Z100 to Z599 for the course, codes the generator could otherwise hand out.
  for (int n = 0; n < 500; ++n) s.course_codes["Z" + std::to_string(100 + n)] = {n, "Kurs"};
  std::set<std::string> codes;
  for (int n = 0; n < 3000; ++n) {
    const auto id = "d" + std::to_string(n);
    s.join_as(id, std::nullopt, std::nullopt);
    const auto& got = s.participants.at(id).short_code;
    EXPECT_FALSE(s.course_codes.contains(got)) << got;
    EXPECT_TRUE(codes.insert(got).second) << "given twice: " << got;
    // At 999, 1999 and 2999 one earlier person is removed. The code is erased from the set first,
    // while the record still exists; otherwise a permitted reuse would be reported as given twice.
    if (n % 1000 != 999) continue;
    // A removed person's code is free again.
    const auto gone = "d" + std::to_string(n - 500);
    codes.erase(s.participants.at(gone).short_code);
    ASSERT_TRUE(s.remove_participant(gone).has_value());
  }
}

}  // namespace
}  // namespace zv::session::state
