/*
 * The tests drive a QaWall through its public calls with the clock passed in as milliseconds, so
 * every time limit is checked to the exact millisecond without waiting. A post enters through
 * ask_impl, which either refuses with a reason or stores an item under the next id; votes, teacher
 * actions and tags then change that item. Its state is read back directly, through the views for
 * teacher and devices, or through the suspend text. The check for known uploads is shared by the
 * whole process, so the fixture installs its own before each test and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "media/upload.hpp"
#include "support/fresh_upload_register.hpp"
#include "session/qa.hpp"

namespace zv::session::qa {
namespace {

using nlohmann::json;

// Stands in for the 64-digit hash that begins an upload's ref; the digits do not matter here,
// because the fixture's check looks at the name alone.
const std::string hex64(64, 'a');

// The mime stays image/png whatever the ending. Since the cases below accept "pdf" and refuse
// "docx" and "exe" with that same mime, it is the ending in ref and name that decides.
json upload(std::string ext, std::int64_t size = 100) {
  return {{"ref", hex64 + "." + ext}, {"name", "f." + ext}, {"mime", "image/png"}, {"size", size}};
}

// Every upload with a "b" in its name counts as unknown to this computer.
class QaWallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file without a name falls back to the empty string, which holds no "b", and so counts as
    // known.
    set_upload_known([](const json& e) { return e.value("name", "").find('b') == std::string::npos; });
    wall.enabled = true;
    wall.all_allowed = true;
    wall.attach_allowed = true;
  }
  // The check outlives the fixture object. If it stayed set, a later test that relies on the real
  // upload register would get this answer instead.
  void TearDown() override { set_upload_known(nullptr); }

  // Posts and returns the new item's id, or 0 after a failed expectation; 0 is never a real id
  // here, as the first item gets 1. EXPECT is used because gtest's ASSERT macros need a function
  // that returns void. With the default time of 0, one client can post only once this way: a
  // second, different text would fall inside the 3 s limit, so tests with several posts by one
  // author space them out.
  std::uint32_t post(const std::string& client, const std::string& text, QaReach reach = QaReach::All,
                     std::uint64_t now = 0, const std::optional<GroupRef>& group = {}) {
    const auto id = wall.ask_impl(client, "L-" + client, text, reach, group, std::nullopt, now);
    EXPECT_TRUE(id) << (id ? "" : std::string(code(id.error())));
    return id.value_or(0);
  }

  QaWall wall;
};

// Without a test's check the wall asks the process's upload register, where a device's fresh
// upload is entered when it is stored.
TEST(QaWallUploads, AnAttachmentMustBeAnUploadThisComputerStored) {
  // A plain wall without the fixture, so that no test check is installed and the register itself
  // gives the answer.
  QaWall wall;
  wall.enabled = wall.all_allowed = wall.attach_allowed = true;
  const std::string stored(64, 'c'), foreign(64, 'd');
  // The register is keyed by the whole ref, hash and ending, so the entry has to be made before
  // the post that attaches it.
  media::upload::als_bekannt(stored + ".png");
  const auto file = [](const std::string& hash) {
    return json{{"ref", hash + ".png"}, {"name", "foto.png"}, {"mime", "image/png"}, {"size", 2048}};
  };
  EXPECT_TRUE(wall.ask_impl("dev-1", "A", "Mit Bild", QaReach::All, std::nullopt, file(stored), 0));
  // Everything but the hash is valid, and another device posts it, so neither the 3 s limit nor
  // the duplicate check can be what refuses it.
  const auto refused = wall.ask_impl("dev-2", "B", "Fremd", QaReach::All, std::nullopt, file(foreign), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(code(refused.error()), "qa_attach_invalid");
}

// Most refused cases break more than one rule, and the expected code shows which check comes
// first. The order is: wall enabled, attachments allowed, file valid, reach allowed, group
// present, text not empty, text not too long. For example, a switched-off wall with empty text and
// an "exe" file reports qa_disabled, though the text and the file would be refused as well.
TEST_F(QaWallTest, AskChecksInOrderFirstFailureWins) {
  // A null setup leaves the wall with everything allowed.
  struct Case {
    std::string name;
    std::function<void(QaWall&)> setup;
    std::string text;
    QaReach reach;
    bool with_group;
    std::optional<json> file;
    std::string expected;  // refusal code, or "" for success
  };
  // The size limit is 10 * 1024 * 1024 = 10485760 bytes and is itself allowed; one byte more is
  // refused, and so is 0. Blank text counts as empty even when it is made of a no-break space or
  // an em space, but a file makes blank text acceptable. A file with a key beyond the four known
  // ones is refused as a whole.
  const std::vector<Case> cases = {
      {"off beats everything", [](QaWall& w) { w.enabled = false; }, "", QaReach::All, false, upload("exe"),
       "qa_disabled"},
      {"attach off before invalid file", [](QaWall& w) { w.attach_allowed = false; }, "x", QaReach::All, false,
       upload("exe"), "qa_attach_disabled"},
      {"invalid file before reach", [](QaWall& w) { w.all_allowed = false; }, "x", QaReach::All, false, upload("docx"),
       "qa_attach_invalid"},
      {"unknown upload", nullptr, "x", QaReach::All, false,
       json{{"ref", hex64 + ".png"}, {"name", "b.png"}, {"mime", "image/png"}, {"size", 5}}, "qa_attach_invalid"},
      {"file size zero", nullptr, "x", QaReach::All, false, upload("png", 0), "qa_attach_invalid"},
      {"file over 10 MiB", nullptr, "x", QaReach::All, false, upload("png", 10485761), "qa_attach_invalid"},
      {"file of 10 MiB", nullptr, "x", QaReach::All, false, upload("png", 10485760), ""},
      {"pdf file", nullptr, "x", QaReach::All, false, upload("pdf"), ""},
      {"extra key in file", nullptr, "x", QaReach::All, false,
       json{{"ref", hex64 + ".png"}, {"name", "f.png"}, {"mime", "image/png"}, {"size", 5}, {"x", 1}},
       "qa_attach_invalid"},
      {"all disabled before group and text", [](QaWall& w) { w.all_allowed = false; }, "", QaReach::All, false,
       std::nullopt, "qa_all_disabled"},
      {"no group before empty", nullptr, "", QaReach::Group, false, std::nullopt, "qa_no_group"},
      {"empty text", nullptr, " \t\u00a0\u2003 ", QaReach::Teacher, false, std::nullopt, "qa_empty"},
      {"white space with a file", nullptr, "   ", QaReach::All, false, upload("png"), ""},
      {"281 characters", nullptr, std::string(281, 'x'), QaReach::Teacher, false, std::nullopt, "qa_too_long"},
      {"280 umlauts after normalising", nullptr,
       "  " +
           [] {
             // 139 times "ä " gives 278 characters and "ää" makes 280, exactly the limit. With the
             // outer 2 + 3 spaces the raw text has 285, so it passes only if it is trimmed before
             // it is measured. Each "ä" takes two bytes in UTF-8, so it also passes only if
             // characters are counted and not bytes.
             std::string s;
             for (int i = 0; i < 139; ++i) s += "ä ";
             return s + "ää";
           }() +
           "   ",
       QaReach::Teacher, false, std::nullopt, ""},
      {"group post", nullptr, "x", QaReach::Group, true, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new wall for each case: ids start over and the client "c" carries no post time from the
    // case before, which would otherwise end in TooFast at the same 1000 ms.
    QaWall w;
    w.enabled = w.all_allowed = w.attach_allowed = true;
    if (c.setup) c.setup(w);
    const std::optional<GroupRef> group =
        c.with_group ? std::optional(GroupRef{"group-r1-g1", "Gruppe 1"}) : std::nullopt;
    const auto got = w.ask_impl("c", "L", c.text, c.reach, group, c.file, 1000);
    EXPECT_EQ(got ? std::string() : std::string(code(got.error())), c.expected);
    if (got) {
      // next_id holds the last id given out, so after one post it is 1 and not 2.
      const QaItem* item = w.find(*got);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(w.next_id, 1u);
      // The group is stored only for a post to the group.
      EXPECT_EQ(item->group_slot.has_value(), c.reach == QaReach::Group);
    } else {
      // A refused post leaves no trace: no item, and no id used up.
      EXPECT_TRUE(w.items.empty());
      EXPECT_EQ(w.next_id, 0u);
    }
  }
}

TEST_F(QaWallTest, TextIsNormalisedAndDuplicatesReturnTheFirstItem) {
  // Runs of spaces and the line break shrink to one space each and the ends are trimmed, so this
  // text and the plain one below are equal when duplicates are compared.
  const auto first = post("c", "  Warum   ist\n das so? ", QaReach::All, 1000);
  EXPECT_EQ(wall.find(first)->text, "Warum ist das so?");
  // Same post within 3 s: the duplicate check comes before the timing check.
  EXPECT_EQ(post("c", "Warum ist das so?", QaReach::All, 1500), first);
  // The repeated post got the first id back and added nothing.
  EXPECT_EQ(wall.items.size(), 1u);
  // Another text within 3 s is too fast; after 3 s it is accepted.
  EXPECT_EQ(wall.ask_impl("c", "L", "Noch was", QaReach::All, {}, {}, 3999).error(), QaRefusal::TooFast);
  // 4000 - 1000 is exactly 3000 ms, which is enough, while 3999 was 1 ms short. It also shows that
  // the duplicate at 1500 did not restart the interval, since 4000 - 1500 would be only 2500. The
  // id is 2 because neither the duplicate nor the refusal used one up.
  EXPECT_EQ(post("c", "Noch was", QaReach::All, 4000), 2u);
  // Another reach is no duplicate; neither is an answered item.
  EXPECT_EQ(post("c", "Warum ist das so?", QaReach::Teacher, 8000), 3u);
  // Once answered, the first item no longer stands for its text, so the same question may be asked
  // again and gets an id of its own.
  ASSERT_TRUE(wall.act(first, QaAction::Answer));
  EXPECT_EQ(post("c", "Warum ist das so?", QaReach::All, 12000), 4u);
  // A clock that went backwards does not block.
  EXPECT_EQ(post("c", "Zurück", QaReach::All, 100), 5u);
}

// A device holds ten places on the wall at most; an item the teacher answers or hides gives its
// place back, so one participant cannot fill the wall and an honest class never closes it.
TEST_F(QaWallTest, TenPlacesPerDeviceAndAnsweredOrHiddenItemsFreeTheirs) {
  std::vector<std::uint32_t> ids;
  // The posts come 10 s apart, at 10000 to 100000, so the 3 s limit never interferes, and their
  // texts differ so that none is taken for a duplicate.
  for (int i = 0; i < 10; ++i) ids.push_back(post("c", "Frage " + std::to_string(i), QaReach::All, 10000u * (i + 1)));
  std::uint64_t now = 500000;
  EXPECT_EQ(wall.ask_impl("c", "L", "Elf", QaReach::All, {}, {}, now).error(), QaRefusal::TooMany);
  // The same text from another device at the same moment is accepted: places and duplicates are
  // counted per device.
  EXPECT_TRUE(wall.ask_impl("other", "L", "Elf", QaReach::All, {}, {}, now));
  // Each round frees one place, fills it and finds the device full again. The new item is not
  // added to ids, so the second round takes the next of the first ten posts. The clock moves 10 s
  // before each attempt, so the refusal can only be TooMany and not TooFast.
  for (const auto action : {QaAction::Hide, QaAction::Answer}) {
    ASSERT_TRUE(wall.act(ids.back(), action));
    ids.pop_back();
    now += 10000;
    EXPECT_TRUE(wall.ask_impl("c", "L", "Neu " + std::to_string(now), QaReach::All, {}, {}, now));
    now += 10000;
    EXPECT_EQ(wall.ask_impl("c", "L", "Noch " + std::to_string(now), QaReach::All, {}, {}, now).error(),
              QaRefusal::TooMany);
  }
}

// The wall shows at most 1,000 items waiting or open: past it a post is refused with its own
// reason, and the teacher's hiding or answering opens it again.
TEST_F(QaWallTest, AFullWallSaysSoAndReopensAsTheTeacherClearsIt) {
  // 100 devices with 10 items each reach the 1,000 exactly, and each device stays just within its
  // own limit of ten.
  for (int d = 0; d < 100; ++d)
    for (int i = 0; i < 10; ++i)
      ASSERT_TRUE(wall.ask_impl("d" + std::to_string(d), "L", "Frage " + std::to_string(i), QaReach::All, {}, {},
                                10000u * (i + 1)));
  const std::uint64_t now = 1'000'000;
  // This device holds no place yet, so the refusal comes from the wall as a whole and not from the
  // limit per device.
  const auto refused = wall.ask_impl("new", "L", "Meine Frage", QaReach::All, {}, {}, now);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), QaRefusal::WallFull);
  EXPECT_EQ(code(refused.error()), "qa_wall_full");
  // Hiding and answering free one place each. Two further devices therefore get in and the third
  // is refused again. The items stay in the list, so its length is not what is limited.
  ASSERT_TRUE(wall.act(wall.items.front().id, QaAction::Hide));
  ASSERT_TRUE(wall.act(wall.items.back().id, QaAction::Answer));
  EXPECT_TRUE(wall.ask_impl("new", "L", "Meine Frage", QaReach::All, {}, {}, now));
  EXPECT_TRUE(wall.ask_impl("another", "L", "Meine Frage", QaReach::All, {}, {}, now));
  EXPECT_EQ(wall.ask_impl("third", "L", "Meine Frage", QaReach::All, {}, {}, now).error(), QaRefusal::WallFull);
}

TEST_F(QaWallTest, OffensivePostsWaitAndAreFlaggedUnlessForTheTeacher) {
  // A post to the teacher alone is not held back and carries no flag, even with a word that holds
  // up the same text when it is meant for all.
  const auto to_teacher = post("a", "Du Idiot", QaReach::Teacher);
  EXPECT_EQ(wall.find(to_teacher)->status, QaStatus::Open);
  EXPECT_FALSE(wall.find(to_teacher)->flagged);
  const auto to_all = post("b", "Du Idiot", QaReach::All);
  EXPECT_EQ(wall.find(to_all)->status, QaStatus::Pending);
  EXPECT_TRUE(wall.find(to_all)->flagged);
  const auto clean = post("c", "Gute Frage", QaReach::All);
  EXPECT_EQ(wall.find(clean)->status, QaStatus::Open);
  // With moderation on, posts to all wait whatever they say. The flag still tells the two reasons
  // apart: it is set for the wording and stays false when only moderation holds the post. Posts to
  // the teacher stay open here too.
  wall.moderated = true;
  const auto moderated = post("d", "Gute Frage", QaReach::All);
  EXPECT_EQ(wall.find(moderated)->status, QaStatus::Pending);
  EXPECT_FALSE(wall.find(moderated)->flagged);
  EXPECT_EQ(wall.find(post("e", "Privat", QaReach::Teacher))->status, QaStatus::Open);
}

// Some words count only when they stand alone, others from the start of a word whatever follows.
// "idiot2" is no hit because the digit belongs to the word, while "x-idiot-y" is one because the
// hyphens end it; "fuck2" is hit by its beginning. A match inside a word does not count, as
// "Schuhure" shows. Case is ignored, and "ß" and "SS" are treated alike.
TEST(QaAnstoessig, WholeWordsAndPrefixes) {
  const struct {
    const char* text;
    bool offensive;
  } cases[] = {
      {"Idiotie", false},  {"Idioten", false},  {"Vollidioten", true}, {"Scheißtag", true},  {"SCHEISSTAG", true},
      {"fuck2", true},     {"Huren", true},     {"Hurenbock", true},   {"Huri", false},      {"hure", true},
      {"Die Hure.", true}, {"Schuhure", false}, {"du depp!", true},    {"Deppen", false},    {"Fick", true},
      {"Ficki", false},    {"fickende", true},  {"shitstorm", false},  {"SHIT", true},       {"Klassenarsch", false},
      {"Arschloch", true}, {"moronic", true},   {"", false},           {"Alles gut", false}, {"x-idiot-y", true},
      {"idiot2", false},   {"Trottelei", true}, {"Bastarde", true},
  };
  for (const auto& c : cases) EXPECT_EQ(anstoessig(c.text), c.offensive) << c.text;
}

// A vote has three outcomes: true if it changed something, false if it was accepted but changed
// nothing, and an error if it was refused. A refusal is not equal to false, so the comparisons
// below keep the last two apart.
TEST_F(QaWallTest, VotesRulesAndRateLimit) {
  const auto item = post("author", "Frage");
  // The author's own vote changes nothing.
  EXPECT_EQ(wall.vote("author", item, true, 0), false);
  // The same device then repeats, switches sides and switches back. It is in at most one of the
  // two sets at any time, so it never counts twice.
  EXPECT_EQ(wall.vote("v", item, true, 0), true);
  EXPECT_EQ(wall.vote("v", item, true, 0), false);       // already set
  EXPECT_EQ(wall.downvote("v", item, false, 0), false);  // nothing to withdraw
  // A down-vote moves the device from voters to downvoters.
  EXPECT_EQ(wall.downvote("v", item, true, 1), true);
  EXPECT_FALSE(wall.find(item)->voters.contains("v"));
  EXPECT_TRUE(wall.find(item)->downvoters.contains("v"));
  EXPECT_EQ(wall.vote("v", item, true, 2), true);
  EXPECT_TRUE(wall.find(item)->voters.contains("v"));
  EXPECT_FALSE(wall.find(item)->downvoters.contains("v"));

  EXPECT_EQ(wall.vote("v", 99, true, 3).error(), QaRefusal::Unknown);
  // The item's status is open, but a post to the teacher takes no votes. The times 5000 and 10000
  // keep the author clear of the 3 s limit.
  const auto private_item = post("author", "Privat", QaReach::Teacher, 5000);
  EXPECT_EQ(wall.vote("v", private_item, true, 3).error(), QaRefusal::NotOpen);
  const auto answered = post("author", "Beantwortet", QaReach::All, 10000);
  ASSERT_TRUE(wall.act(answered, QaAction::Answer));
  EXPECT_EQ(wall.downvote("v", answered, true, 3).error(), QaRefusal::NotOpen);
  // A switched-off wall refuses even the withdrawal of a vote.
  wall.enabled = false;
  EXPECT_EQ(wall.vote("v", item, false, 3).error(), QaRefusal::Disabled);
}

TEST_F(QaWallTest, TheEleventhVoteActionWithinTenSecondsIsRefused) {
  std::vector<std::uint32_t> ids;
  // Every item comes from a different author, so all eleven can be posted at time 0 with the same
  // text.
  for (int i = 0; i < 11; ++i) ids.push_back(post("a" + std::to_string(i), "Frage"));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(wall.vote("v", ids[i], true, 1000 + i), true);
  // The ten votes were made at 1000 to 1009. At 10999 the first is 9999 ms old and still counts,
  // so this would be the eleventh within the window. The refused attempt is not recorded itself:
  // if it were, the vote at 11000 would still find ten entries, 1001 to 1009 and 10999, and fail.
  EXPECT_EQ(wall.vote("v", ids[10], true, 10999).error(), QaRefusal::TooFast);
  EXPECT_FALSE(wall.find(ids[10])->voters.contains("v"));
  // At 11000 the first action (at 1000) has left the window.
  EXPECT_EQ(wall.vote("v", ids[10], true, 11000), true);
  // Up- and down-votes share the list.
  EXPECT_EQ(wall.downvote("v", ids[0], true, 11000).error(), QaRefusal::TooFast);
}

TEST_F(QaWallTest, DevicesVoteOnlyOnItemsTheySee) {
  const GroupRef g1{"group-r1-g1", "Gruppe 1"};
  // A group post can be voted on only by a device whose current slot is the post's. No slot and
  // another slot get the same refusal.
  const auto item = post("author", "Nur Gruppe 1", QaReach::Group, 0, g1);
  EXPECT_EQ(wall.vote("outsider", item, true, 0).error(), QaRefusal::NotOpen);
  EXPECT_EQ(wall.downvote("outsider", item, true, 0, std::string("group-r1-g2")).error(), QaRefusal::NotOpen);
  EXPECT_EQ(wall.vote("member", item, true, 0, g1.slot), true);

  // An item is hidden once its up-votes minus its down-votes reach -hide_below, so with 1 a single
  // down-vote is enough.
  wall.hide_below = 1;
  const auto open_item = post("author2", "Für alle");
  EXPECT_EQ(wall.downvote("d1", open_item, true, 0), true);
  // Hidden by its down-votes: no other device can push it further.
  EXPECT_EQ(wall.downvote("d2", open_item, true, 0).error(), QaRefusal::NotOpen);
}

TEST_F(QaWallTest, SetTagAndActions) {
  const auto item = post("a", "Frage");
  // Tags go through the same trimming and joining of spaces as posts, before they are stored.
  EXPECT_TRUE(wall.set_tag(item, "  wichtig   heute "));
  EXPECT_EQ(wall.find(item)->tag, "wichtig heute");
  EXPECT_EQ(wall.set_tag(item, std::string(31, 't')).error(), QaRefusal::TooLong);
  EXPECT_EQ(wall.set_tag(99, "x").error(), QaRefusal::Unknown);
  // The length is checked before the item is looked up, so a tag that is too long reports TooLong
  // even for an unknown id.
  EXPECT_EQ(wall.set_tag(99, std::string(31, 't')).error(), QaRefusal::TooLong);
  // An empty tag is valid and removes the old one.
  EXPECT_TRUE(wall.set_tag(item, ""));
  EXPECT_EQ(wall.find(item)->tag, "");

  EXPECT_EQ(wall.act(99, QaAction::Show).error(), QaRefusal::Unknown);
  ASSERT_TRUE(wall.act(item, QaAction::Answer));
  ASSERT_TRUE(wall.act(item, QaAction::Show));
  EXPECT_EQ(wall.find(item)->status, QaStatus::Answered);  // show keeps answered
  EXPECT_EQ(wall.shown, item);
  EXPECT_FALSE(wall.shown_file);
  // Hiding the projected item also ends its projection. Showing it again makes it open, unlike an
  // answered item, which keeps its status.
  ASSERT_TRUE(wall.act(item, QaAction::Hide));
  EXPECT_FALSE(wall.shown);
  ASSERT_TRUE(wall.act(item, QaAction::Show));
  EXPECT_EQ(wall.find(item)->status, QaStatus::Open);
  ASSERT_TRUE(wall.act(item, QaAction::Unshow));
  EXPECT_FALSE(wall.shown);

  // Only pictures can be projected, and a pdf gets the same refusal as an item without a file. The
  // refusal leaves the projection as it was. The empty text is accepted because a file comes with
  // it.
  const auto pdf = wall.ask_impl("p", "L", "", QaReach::All, {}, upload("pdf"), 0).value();
  EXPECT_EQ(wall.act(pdf, QaAction::ShowFile).error(), QaRefusal::Unknown);
  EXPECT_FALSE(wall.shown);
  EXPECT_EQ(wall.act(item, QaAction::ShowFile).error(), QaRefusal::Unknown);  // no file at all
  const auto png = wall.ask_impl("q", "L", "", QaReach::All, {}, upload("png"), 0).value();
  // The status is set by hand because a clean post on an unmoderated wall opens at once.
  // Projecting the file of a waiting item then also opens the item.
  wall.find(png)->status = QaStatus::Pending;
  ASSERT_TRUE(wall.act(png, QaAction::ShowFile));
  EXPECT_EQ(wall.shown, png);
  EXPECT_TRUE(wall.shown_file);
  EXPECT_EQ(wall.find(png)->status, QaStatus::Open);
  ASSERT_TRUE(wall.act(item, QaAction::Approve));  // another item: the projection stays
  EXPECT_EQ(wall.shown, png);
  // Reopening the item that is on show takes it off the projection.
  ASSERT_TRUE(wall.act(png, QaAction::Reopen));
  EXPECT_FALSE(wall.shown);

  // Action names must match exactly, including lower case; an unknown name yields no action.
  EXPECT_EQ(action_from("showfile"), QaAction::ShowFile);
  EXPECT_FALSE(action_from("Show"));
  EXPECT_FALSE(action_from("delete"));
}

// Net votes are c 2, b 1, d 0 and a -1. The teacher sees a first because it is pending, then the
// open items c and b by net votes, and d last because it is answered. Devices get the same order
// without the pending item.
TEST_F(QaWallTest, SortOrderStatusThenNetVotesThenId) {
  const auto a = post("a", "A");
  const auto b = post("b", "B");
  const auto c = post("c", "C");
  const auto d = post("d", "D");
  ASSERT_TRUE(wall.vote("x", c, true, 0));
  ASSERT_TRUE(wall.vote("y", c, true, 0));
  ASSERT_TRUE(wall.vote("x", b, true, 0));
  ASSERT_TRUE(wall.downvote("x", a, true, 0));
  ASSERT_TRUE(wall.act(d, QaAction::Answer));
  wall.find(a)->status = QaStatus::Pending;  // pending comes first in the teacher's view
  std::vector<std::uint32_t> order;
  // The view is kept in a variable because a range-for over an element of a temporary would,
  // before C++23, read it after it is destroyed.
  const json cockpit = wall.cockpit();
  for (const auto& item : cockpit["items"]) order.push_back(item["id"]);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{a, c, b, d}));
  order.clear();
  const json device = wall.public_for("z", std::nullopt);
  for (const auto& item : device["items"]) order.push_back(item["id"]);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{c, b, d}));
}

TEST_F(QaWallTest, PublicForMatrix) {
  const GroupRef g1{"g1", "Gruppe 1"};
  const auto all = post("author", "Alle");
  const auto group = post("author", "Gruppe", QaReach::Group, 5000, g1);
  const auto teacher = post("author", "Lehrer", QaReach::Teacher, 10000);
  const auto pending = post("author", "Pending", QaReach::All, 15000);
  // Status is set directly, as no act call in between is needed to get a waiting or a hidden item.
  wall.find(pending)->status = QaStatus::Pending;
  const auto hidden = post("author", "Hidden", QaReach::All, 20000);
  wall.find(hidden)->status = QaStatus::Hidden;

  const auto ids = [&](const std::string& viewer, std::optional<std::string> slot) {
    std::set<std::uint32_t> out;
    const json view = wall.public_for(viewer, slot);
    for (const auto& item : view["items"]) out.insert(item["id"].get<std::uint32_t>());
    return out;
  };
  using S = std::set<std::uint32_t>;
  // The author also sees the post to the teacher, but the pending and the hidden one are missing
  // even from the author's own view.
  EXPECT_EQ(ids("author", "g1"), (S{all, group, teacher}));
  EXPECT_EQ(ids("author", "g2"), (S{all, teacher}));  // moved to another group: its group post is gone
  EXPECT_EQ(ids("member", "g1"), (S{all, group}));
  EXPECT_EQ(ids("other", "g2"), (S{all}));
  EXPECT_EQ(ids("other", std::nullopt), (S{all}));

  // hide_below 3: 1 up, 4 down hides the item from everybody but its author.
  for (const char* d : {"d1", "d2", "d3", "d4"}) ASSERT_TRUE(wall.downvote(d, all, true, 30000));
  ASSERT_TRUE(wall.vote("u1", all, true, 30000));
  // Set only after the votes. With 3 in force from the start, the third down-vote would bring the
  // item to -3 and hide it, and the fourth would be refused. With all votes in, 1 - 4 = -3 hides
  // it.
  wall.hide_below = 3;
  EXPECT_EQ(ids("other", std::nullopt), S{});
  EXPECT_EQ(ids("author", std::nullopt), (S{all, teacher}));
  const auto below = [&] {
    const json cockpit = wall.cockpit();
    for (const auto& item : cockpit["items"])
      if (item["id"] == all) return item["below"].get<bool>();
    return false;
  };
  EXPECT_TRUE(below());
  // With 2 voters it is visible again (the hidden item takes no new votes, so the flag is set here).
  wall.find(all)->voters.insert("u2");
  EXPECT_EQ(ids("other", std::nullopt), (S{all}));
  EXPECT_FALSE(below());
  // 0 switches hiding off: without its voters the item stands at -4 and is still visible to all.
  wall.hide_below = 0;
  wall.find(all)->voters.clear();
  EXPECT_EQ(ids("other", std::nullopt), (S{all}));

  const json view = wall.public_for("member", std::string("g1"));
  EXPECT_EQ(view["enabled"], true);
  EXPECT_EQ(view["all_allowed"], true);
  EXPECT_EQ(view["attach_allowed"], true);
  const json& first = view["items"][1];  // net -4 sorts after the group post
  // The dump pins exactly what a device learns: counts instead of the voters' ids, and neither
  // client id, time nor status. nlohmann's json sorts object keys, so comparing the text is
  // stable.
  EXPECT_EQ(first.dump(),
            R"({"answered":false,"down":4,"file":null,"group":null,"id":1,"label":"L-author","reach":"all","tag":"",)"
            R"("text":"Alle","votes":0})");
  const json teacher_view = wall.public_for("author", std::nullopt)["items"];
  for (const auto& item : teacher_view) {
    if (item["id"] == teacher) {
      // The label is left out of a post to the teacher, even in its author's own view.
      EXPECT_TRUE(item["label"].is_null());
    }
  }
}

TEST_F(QaWallTest, FileForDevicesAndMine) {
  const auto with_file = wall.ask_impl("a", "L", "Bild", QaReach::All, {}, upload("png", 42), 0).value();
  // Devices get a path under "datei/" made from the ref, and not the ref itself.
  EXPECT_EQ(wall.find(with_file)->file_for_devices(),
            json({{"path", "datei/" + hex64 + ".png"}, {"name", "f.png"}, {"mime", "image/png"}, {"size", 42}}));
  (*wall.find(with_file)->file)["deleted"] = true;
  // Once the file is marked as deleted, devices are told nothing about it, although the entry
  // stays on the item.
  EXPECT_TRUE(wall.find(with_file)->file_for_devices().is_null());
  // Missing keys do not throw: the path ends after the folder and mime and size become null.
  QaItem partial;
  partial.file = json{{"name", "x"}};
  EXPECT_EQ(partial.file_for_devices(),
            json({{"path", "datei/"}, {"name", "x"}, {"mime", nullptr}, {"size", nullptr}}));

  const auto other = post("b", "Andere", QaReach::All, 0);
  const auto own2 = post("a", "Zweite", QaReach::All, 5000);
  ASSERT_TRUE(wall.vote("a", other, true, 6000));
  ASSERT_TRUE(wall.downvote("b", own2, true, 6000));
  // The ids are 1 for the post with the file, 2 for b's and 3 for a's second. Each device gets its
  // own posts and the votes it cast; b's down-vote on item 3 therefore appears for b and not for
  // a.
  EXPECT_EQ(wall.mine("a"), json::parse(R"({"own":[{"id":1,"status":"open"},{"id":3,"status":"open"}],)"
                                        R"("voted":[2],"downvoted":[]})"));
  EXPECT_EQ(wall.mine("b"), json::parse(R"({"own":[{"id":2,"status":"open"}],"voted":[],"downvoted":[3]})"));
}

TEST_F(QaWallTest, CockpitView) {
  const auto item = post("a", "Frage");
  ASSERT_TRUE(wall.act(item, QaAction::Show));
  const json c = wall.cockpit();
  EXPECT_EQ(c["shown"], item);
  EXPECT_EQ(c["shown_file"], false);
  EXPECT_EQ(c["hide_below"], 0);
  EXPECT_EQ(c["moderated"], false);
  // Unlike the devices, the teacher also gets client id, time, status, flag and whether votes have
  // hidden the item.
  EXPECT_EQ(c["items"][0].dump(),
            R"({"at_ms":0,"below":false,"client_id":"a","down":0,"file":null,"flagged":false,"group":null,"id":1,)"
            R"("label":"L-a","reach":"all","status":"open","tag":"","text":"Frage","votes":0})");
  // shown_file has a meaning only while an item is on show, so the view reports false without one,
  // whatever the field holds.
  wall.shown.reset();
  wall.shown_file = true;
  EXPECT_EQ(wall.cockpit()["shown_file"], false);
  EXPECT_TRUE(wall.cockpit()["shown"].is_null());
}

TEST_F(QaWallTest, RebindMovesItemsVotesAndTiming) {
  const auto own = post("old", "Meine", QaReach::All, 1000);
  const auto theirs = post("new", "Deren", QaReach::All, 1000);
  const auto third = post("x", "Dritte", QaReach::All, 1000);
  // These votes are valid when cast, as the two ids are still different devices. Merging them
  // turns the votes on each other's items into votes of an author on an own item, which the wall
  // does not allow.
  ASSERT_TRUE(wall.vote("old", theirs, true, 1000));
  ASSERT_TRUE(wall.downvote("old", third, true, 1000));
  ASSERT_TRUE(wall.vote("new", own, true, 1000));
  wall.rebind("old", "new");
  EXPECT_EQ(wall.find(own)->client_id, "new");
  EXPECT_TRUE(wall.find(own)->voters.empty());     // the author's own vote is dropped
  EXPECT_TRUE(wall.find(theirs)->voters.empty());  // a vote on the new id's own item too
  EXPECT_TRUE(wall.find(third)->downvoters.contains("new"));
  EXPECT_FALSE(wall.takt.contains("old"));
  // The moved timing blocks a post within 3 s of the old device's post.
  EXPECT_EQ(wall.ask_impl("new", "L", "Noch eine", QaReach::All, {}, {}, 2000).error(), QaRefusal::TooFast);
  // An id without any timing must not leave an empty entry behind.
  wall.rebind("nobody", "someone");
  EXPECT_FALSE(wall.takt.contains("someone"));
}

TEST_F(QaWallTest, SuspendJsonRoundTrip) {
  const GroupRef g{"g1", "Gruppe 1"};
  post("a", "Eins", QaReach::Group, 1000, g);
  const auto with_file = wall.ask_impl("b", "L", "Bild", QaReach::All, {}, upload("png"), 1000).value();
  // Cast in reverse alphabetical order, to show below that the voters are written sorted and the
  // text does not depend on who voted first.
  ASSERT_TRUE(wall.vote("zz", with_file, true, 1000));
  ASSERT_TRUE(wall.vote("aa", with_file, true, 1000));
  ASSERT_TRUE(wall.act(with_file, QaAction::ShowFile));
  wall.hide_below = 4;
  const auto text = to_suspend_json(wall).dump();
  // The keys come in a fixed order that is not alphabetical, so the writer's own order is part of
  // the format. An item without a file has no "file" key, whereas a missing group is written as
  // null.
  EXPECT_TRUE(text.starts_with(
      R"({"enabled":true,"moderated":false,"all_allowed":true,"attach_allowed":true,"hide_below":4,"items":[)"
      R"({"id":1,"client_id":"a","label":"L-a","text":"Eins","voters":[],"status":"open","at_ms":1000,"reach":"group",)"
      R"("group_slot":"g1","group_name":"Gruppe 1","downvoters":[],"tag":"","flagged":false},)"));
  EXPECT_NE(text.find(R"("voters":["aa","zz"])"), std::string::npos);
  EXPECT_NE(text.find(R"("group_slot":null,"group_name":null,"file":{)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"(],"next_id":2,"shown":2,"shown_file":true})"));

  // Naming string_view selects the reading from text; the function also takes parsed json, to
  // which a std::string could convert as well.
  const auto back = from_suspend_json(std::string_view(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(to_suspend_json(*back).dump(), text);
  // Timings are not saved, so after a resume the limits start afresh.
  EXPECT_TRUE(back->takt.empty());
}

TEST(QaSuspendJson, DefaultsAndUnreadableValues) {
  // Holds just the required keys plus some unknown ones: unknown keys are ignored, and optional
  // ones take their defaults, such as reach "all" and no hiding by votes.
  const auto minimal = from_suspend_json(std::string_view(
      R"({"enabled":true,"moderated":false,"items":[{"id":4,"client_id":"c","label":"L","text":"T","voters":["v"],)"
      R"("status":"answered","at_ms":9,"extra":1}],"next_id":4,"unknown":{"a":1}})"));
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->all_allowed);
  EXPECT_FALSE(minimal->attach_allowed);
  EXPECT_FALSE(minimal->shown_file);
  EXPECT_EQ(minimal->hide_below, 0u);
  EXPECT_FALSE(minimal->shown);
  ASSERT_EQ(minimal->items.size(), 1u);
  const QaItem& item = minimal->items[0];
  EXPECT_EQ(item.reach, QaReach::All);
  EXPECT_EQ(item.status, QaStatus::Answered);
  EXPECT_FALSE(item.group_slot);
  EXPECT_FALSE(item.file);
  EXPECT_TRUE(item.downvoters.empty());
  EXPECT_EQ(item.tag, "");
  EXPECT_FALSE(item.flagged);
  EXPECT_TRUE(item.voters.contains("v"));

  // The closing brace is left off so that each case can add one more key to an otherwise valid
  // item.
  const std::string item_ok = R"({"id":1,"client_id":"c","label":"L","text":"T","voters":[],"status":"open","at_ms":1)";
  // Each text has one fault that makes the whole state unreadable: a required key missing, a key
  // given twice, a wrong type, a negative number or an unknown name. Repeated keys can be noticed
  // only while reading text, as parsed json keeps one value per key.
  const std::vector<std::string> unreadable = {
      R"({"moderated":false,"items":[],"next_id":0})",
      R"({"enabled":true,"moderated":false,"items":[]})",
      R"({"enabled":true,"enabled":true,"moderated":false,"items":[],"next_id":0})",
      R"({"enabled":1,"moderated":false,"items":[],"next_id":0})",
      R"({"enabled":true,"moderated":false,"items":[],"next_id":-1})",
      R"({"enabled":true,"moderated":false,"items":[],"next_id":0,"hide_below":"3"})",
      R"({"enabled":true,"moderated":false,"items":{},"next_id":0})",
      R"({"enabled":true,"moderated":false,"items":[)" + item_ok + R"(,"status":"open"}],"next_id":1})",
      R"({"enabled":true,"moderated":false,"items":[)" + item_ok + R"(,"reach":"nobody"}],"next_id":1})",
      R"({"enabled":true,"moderated":false,"items":[)" + item_ok + R"(,"file":"x"}],"next_id":1})",
      R"({"enabled":true,"moderated":false,"items":[{"id":1,"client_id":"c","label":"L","text":"T","voters":[1],"status":"open","at_ms":1}],"next_id":1})",
      R"({"enabled":true,"moderated":false,"items":[{"id":1,"client_id":"c","label":"L","text":"T","voters":[],"status":"closed","at_ms":1}],"next_id":1})",
      R"({"enabled":true,"moderated":false,"items":[{"id":1,"client_id":"c","label":"L","text":"T","status":"open","at_ms":1}],"next_id":1})",
      "not json",
  };
  for (const auto& text : unreadable) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(from_suspend_json(std::string_view(text)));
  }
  // A file of null is readable, in contrast to the string refused above.
  EXPECT_TRUE(from_suspend_json(
      std::string_view(R"({"enabled":true,"moderated":false,"items":[)" + item_ok + R"(,"file":null}],"next_id":1})")));
  EXPECT_TRUE(from_suspend_json(json::parse(R"({"enabled":false,"moderated":false,"items":[],"next_id":0})")));
}

}  // namespace
}  // namespace zv::session::qa
