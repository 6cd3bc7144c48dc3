/*
 * Pins down the table of commands that the frontend can call: how many there are, how they are
 * spread over subsystems, kinds and managed objects, how names and keys are spelled, and how
 * lookup works. The tests build the standard registry afresh and read its entries; the last one
 * also binds the handlers. A command that is added, removed or reclassified changes the totals
 * here, so the numbers have to be updated along with the table.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "commands/all.hpp"
#include "commands/registry.hpp"

namespace zv::commands {
namespace {

TEST(Registry, CountsPerSubsystemKindAndManagedObject) {
  const auto reg = Registry::standard();
  // 301: a cockpit that opens during a lesson asks for the answers it did not see come in.
  ASSERT_EQ(reg.entries().size(), 301u);

  std::map<int, int> per_subsystem, async_per_subsystem;
  std::map<Kind, int> per_kind;
  std::map<Managed, int> per_object;
  // The managed objects are a set of flags, so an entry counts once for each object it uses and
  // not at all when it uses none. The object totals therefore add up to 346, more than the 301
  // entries.
  for (const auto& e : reg.entries()) {
    ++per_subsystem[e.subsystem];
    ++per_kind[e.kind];
    if (e.kind == Kind::async) ++async_per_subsystem[e.subsystem];
    for (Managed m : kAllManaged)
      if (has(e.managed, m)) ++per_object[m];
  }
  // Whole maps are compared, so an unexpected subsystem fails as well as a wrong count. The counts
  // add up to the 301 entries.
  EXPECT_EQ(per_subsystem, (std::map<int, int>{{1, 6},
                                               {2, 19},
                                               {4, 36},
                                               {5, 36},
                                               {6, 22},
                                               {9, 12},
                                               {10, 68},
                                               {12, 19},
                                               {13, 4},
                                               {15, 22},
                                               {16, 15},
                                               {17, 12},
                                               {18, 24},
                                               {19, 6}}));
  // The commands that show the computer's own address ask the Wi-Fi client, a subprocess: they run
  // on the blocking pool, never on the window's thread.
  EXPECT_EQ(async_per_subsystem, (std::map<int, int>{{2, 3}, {4, 1}, {9, 9}, {10, 62}, {17, 1}, {18, 1}, {19, 4}}));
  // 220 and 81 together make the 301 entries, so there is no room for a third kind.
  EXPECT_EQ(per_kind[Kind::sync], 220);
  // 81: a backup merge runs beside the other commands.
  EXPECT_EQ(per_kind[Kind::async], 81);
  EXPECT_EQ(per_object, (std::map<Managed, int>{{Managed::store, 197},
                                                {Managed::mgr, 74},
                                                // 49: the samples' status and removal read the shipped file.
                                                {Managed::app, 49},
                                                // 13: the content count reads the folder's database too.
                                                {Managed::ordner, 13},
                                                {Managed::dienst, 6},
                                                {Managed::window, 4},
                                                {Managed::ov, 2},
                                                {Managed::st, 1}}));
}

TEST(Registry, NamesAndKeysAreWellFormed) {
  const auto reg = Registry::standard();
  // regex_match has to cover the whole name, so a stray space or hyphen at either end fails too.
  const std::regex snake("[a-z][a-z0-9_]*"), camel("[a-z][a-zA-Z0-9]*");
  std::set<std::string> names;
  for (const auto& e : reg.entries()) {
    EXPECT_TRUE(std::regex_match(e.name, snake)) << e.name;
    EXPECT_TRUE(names.insert(e.name).second) << "duplicate " << e.name;
    // Keys have to be unique within one command; different commands may share a key name.
    std::set<std::string> keys;
    for (const auto& k : e.keys) {
      EXPECT_TRUE(std::regex_match(k.name, camel)) << e.name << " " << k.name;
      EXPECT_TRUE(keys.insert(k.name).second) << e.name << " repeats " << k.name;
    }
  }
}

TEST(Registry, EntriesCarryTheirKeysInOrder) {
  const auto reg = Registry::standard();
  const Entry* prep = reg.find("session_prepare");
  ASSERT_NE(prep, nullptr);
  // An assertion, because the indexes below would run past the end of a shorter list.
  ASSERT_EQ(prep->keys.size(), 16u);
  EXPECT_EQ(prep->keys[1].name, "joinMode");
  EXPECT_EQ(prep->keys[2].name, "questionIds");
  int optional = 0;
  // Each optional key adds one: 14 of 16 are optional, which leaves two that a caller must send.
  for (const auto& k : prep->keys) optional += k.optional;
  EXPECT_EQ(optional, 14);
  // Equality, not a test for single flags: one managed object too many fails as well as a missing
  // one.
  EXPECT_EQ(prep->managed, Managed::app | Managed::window | Managed::store | Managed::mgr);
  EXPECT_EQ(prep->kind, Kind::async);

  const Entry* topic = reg.find("topic_create");
  ASSERT_NE(topic, nullptr);
  ASSERT_EQ(topic->keys.size(), 3u);
  EXPECT_TRUE(topic->keys[0].optional);
  EXPECT_FALSE(topic->keys[1].optional);
  EXPECT_EQ(topic->managed, Managed::store);

  // A command may use no managed object at all; it still belongs to a subsystem.
  const Entry* csv = reg.find("csv_preview");
  ASSERT_NE(csv, nullptr);
  EXPECT_EQ(csv->managed, Managed::none);
  EXPECT_EQ(csv->subsystem, 6);
}

TEST(Registry, LookupIsExact) {
  const auto reg = Registry::standard();
  EXPECT_NE(reg.find("app_version"), nullptr);
  // Lookup neither folds case, trims spaces, completes a shortened name nor takes a hyphen for an
  // underscore. An unknown name gives a null pointer, which callers have to check for.
  for (const char* odd : {"App_version", "app_version ", " app_version", "app_versio", "app-version", ""})
    EXPECT_EQ(reg.find(odd), nullptr) << odd;
}

TEST(Registry, BindAllBindsTheAreasOfThisBuild) {
  auto reg = Registry::standard();
  // The table comes first and the handlers are attached to it afterwards. The names below are a
  // sample from several areas, not the full list.
  ASSERT_NO_THROW(bind_all(reg));
  for (const char* name : {"app_version", "media_store", "media_store_file", "papierkorb_list", "papierkorb_delete",
                           "papierkorb_empty", "papierkorb_frist", "papierkorb_frist_set", "papierkorb_restore",
                           "topics_tree", "question_search", "scenario_new_version", "reachability_start",
                           "reachability_stop", "relay_check", "relay_reserve_days_set", "wifi_ssid", "wifi_networks"})
    EXPECT_TRUE(reg.bound(name)) << name;
}

}  // namespace
}  // namespace zv::commands
