// Messages of the native command bridge.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "commands/registry.hpp"
#include "run/bridge.hpp"

namespace bridge = zv::run::bridge;

TEST(Bridge, ReadsInvokeAndEmitMessages) {
  auto m = bridge::lesen(R"({"kind":"invoke","id":7,"name":"app_version","args":{"a":1}})");
  ASSERT_TRUE(std::holds_alternative<bridge::Invoke>(m));
  const auto& inv = std::get<bridge::Invoke>(m);
  EXPECT_EQ(inv.id, 7);
  EXPECT_EQ(inv.name, "app_version");
  EXPECT_EQ(inv.args, nlohmann::json({{"a", 1}}));
  // Left-out args become an empty object, not null, so a handler can look up keys in either case.
  EXPECT_EQ(std::get<bridge::Invoke>(bridge::lesen(R"({"kind":"invoke","id":1,"name":"x"})")).args,
            nlohmann::json::object());

  auto e = bridge::lesen(R"({"kind":"emit","event":"beamer://zustand","payload":{"x":[1]},"to":"beamer"})");
  ASSERT_TRUE(std::holds_alternative<bridge::Emit>(e));
  EXPECT_EQ(std::get<bridge::Emit>(e).to, "beamer");
  // The inner braces build the array [1], while the outer pair with a string first builds an
  // object.
  EXPECT_EQ(std::get<bridge::Emit>(e).payload, nlohmann::json({{"x", {1}}}));
  // A null target reads as no target at all.
  EXPECT_FALSE(std::get<bridge::Emit>(bridge::lesen(R"({"kind":"emit","event":"a","payload":1,"to":null})")).to);

  auto c = bridge::lesen(R"({"kind":"commands","id":4})");
  ASSERT_TRUE(std::holds_alternative<bridge::Befehle>(c));
  EXPECT_EQ(std::get<bridge::Befehle>(c).id, 4);
}

// Bad input comes back as an Unlesbar value and not as an exception. Ids must be numbers: "1" in
// quotes is refused, not converted.
TEST(Bridge, RefusesMalformedMessages) {
  for (const char* text :
       {"", "[]", "nicht json", R"({"kind":"invoke","name":"x"})", R"({"kind":"invoke","id":"1","name":"x"})",
        R"({"kind":"invoke","id":1,"name":3})", R"({"kind":"emit","payload":1})", R"({"kind":"ping"})", R"({"id":1})",
        R"({"kind":"commands"})", R"({"kind":"commands","id":"4"})"})
    EXPECT_TRUE(std::holds_alternative<bridge::Unlesbar>(bridge::lesen(text))) << text;
}

TEST(Bridge, ScriptsQuoteTextsAsJson) {
  // The result is already JSON and goes into the script as it stands.
  EXPECT_EQ(bridge::antwort_skript(3, true, R"("1.22.0")"),
            R"(window.__zvBridge&&window.__zvBridge.resolve(3,true,"1.22.0");)");
  // Ids are written as plain numbers, 3 without a decimal part and 0.5 with it.
  EXPECT_EQ(bridge::antwort_skript(0.5, false, "{}"), "window.__zvBridge&&window.__zvBridge.resolve(0.5,false,{});");
  // The event name is quoted as JSON, so its own quote turns into \" and the rest stays inside the
  // string literal.
  EXPECT_EQ(bridge::event_skript("a\");alert(1);//", nlohmann::json(nullptr)),
            R"(window.__zvBridge&&window.__zvBridge.event("a\");alert(1);//",null);)");
  EXPECT_EQ(bridge::start_skript("cockpit2"), R"(window.__ZV_WINDOW__="cockpit2";window.__ZV_NATIVE__=true;)");
}

TEST(Bridge, ListsEveryCommandWithItsKindAndWhetherThisBuildBindsIt) {
  auto registry = zv::commands::Registry::standard();
  // Only this command gets a handler, which lets the list show both values of bound.
  registry.set_handler("app_version", [](zv::commands::Invocation) {});
  const auto list = bridge::befehlsliste(registry);
  ASSERT_EQ(list.size(), registry.entries().size());
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& e : list) by_name[e.at("name")] = e;
  // Equal sizes prove that no name occurs twice. This has to come before the lookups below,
  // because operator[] on the map would insert a missing name.
  EXPECT_EQ(by_name.size(), list.size());
  EXPECT_EQ(by_name["app_version"], (nlohmann::json{{"name", "app_version"}, {"kind", "sync"}, {"bound", true}}));
  EXPECT_EQ(by_name["second_window_open"]["bound"], false);
  EXPECT_EQ(by_name["link_check"]["kind"], "async");
  EXPECT_EQ(list.front()["name"], registry.entries().front().name);
}
