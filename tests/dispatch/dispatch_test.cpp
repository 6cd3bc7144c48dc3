#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <atomic>
#include <expected>
#include <latch>

#include "commands/bind_async.hpp"
#include "commands/system.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"
#include "common/i18n.hpp"

namespace zv::commands {
namespace {

// A structure argument with a strict-reader record.
struct Spalten {
  // Required: {"email":1} is refused with a missing field.
  std::uint32_t name = 0;
  // Optional: without it csv_extract below prints "-", which keeps a missing column apart from
  // column 0.
  std::optional<std::uint32_t> email;
};
// The Tag argument carries only the type and selects this overload for Spalten. The record is a
// static local, built on the first call, so the returned reference stays valid.
const common::json::Record<Spalten>& record_of(common::json::Tag<Spalten>) {
  static const auto r =
      common::json::Record<Spalten>("struct Spalten").required("name", &Spalten::name).field("email", &Spalten::email);
  return r;
}

using nlohmann::json;
using testing::Answer;
using testing::Bench;

// Builds the whole answer text of a refused argument. dump() adds the outer quotes and escapes the
// inner ones, so the result can be compared directly with the raw JSON of an answer.
std::string refused(std::string_view key, std::string_view command, std::string_view tail) {
  return json("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
              "`: " + std::string(tail))
      .dump();
}

// Gives each test a fresh Bench with one function per kind of parameter: integer, optional,
// string, boolean, raw JSON, managed object and structure. No store is placed in it, which the
// test on managed objects relies on.
class Decoding : public ::testing::Test {
 protected:
  void SetUp() override {
    // The argument keys belong to the registry entry, since C++ does not expose a lambda's
    // parameter names. The fingerprint function below calls its second parameter `options`, yet
    // the caller sends `optionsJson`.
    bind(b.registry, "fern_stand", [](std::int64_t stand) { return stand; });
    bind(b.registry, "net_adapter_select", [](std::optional<std::string> name) { return name; });
    bind(b.registry, "qr_svg_for", [](std::string data) { return data; });
    // Returns nothing, which is answered as null.
    bind(b.registry, "second_window_busy", [](bool busy) { (void)busy; });
    bind(b.registry, "question_wertung_fingerabdruck",
         [](const std::string& qtype, const std::string& options, const std::string& body, const json& i18n) {
           return json{{"q", qtype}, {"o", options}, {"b", body}, {"i", i18n}};
         });
    // The store and the session manager come from the program's state, not from the caller's
    // arguments.
    bind(b.registry, "session_groups_plan",
         [](store::Store&, live::SessionManager&, std::optional<std::int32_t> n, std::optional<std::int32_t>,
            std::optional<std::vector<std::int64_t>>, std::optional<json>) { return n; });
    bind(b.registry, "csv_extract", [](std::string text, Spalten map) {
      return text + ":" + std::to_string(map.name) + ":" + (map.email ? std::to_string(*map.email) : "-");
    });
    // Supplies app_version, the command without arguments used in the last cases.
    commands::system::bind_own_commands(b.registry);
  }
  Bench b;
};

TEST_F(Decoding, FollowsTheArgumentRules) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    // The complete JSON text, so a string result includes its quotes.
    std::string answer;
  };
  // The integer cases sit at the edges of 64 bits: -9223372036854775808 is the lowest value that
  // fits, while 18446744073709551615 is refused as out of range, and 5.0 is refused for its type
  // although it is a whole number. Which failing argument is reported follows the entry's order,
  // not the text's: `qtype` wins although `optionsJson` stands first. Columns in structure errors
  // count within that argument alone: {"email":1} has 11 characters, so the missing name is
  // reported at column 11. app_version reads no arguments and therefore accepts an array or an
  // empty body.
  const Case cases[] = {
      {"fern_stand", R"({"stand":5})", true, "5"},
      {"fern_stand", R"({"stand":5,"other":[1,2]})", true, "5"},
      {"fern_stand", R"({"stand":-9223372036854775808})", true, "-9223372036854775808"},
      {"fern_stand", R"({"stand":"5"})", false,
       refused("stand", "fern_stand", R"(invalid type: string "5", expected a 64-bit integer)")},
      {"fern_stand", R"({})", false, refused("stand", "fern_stand", "command fern_stand missing required key stand")},
      {"fern_stand", R"({"Stand":5})", false,
       refused("stand", "fern_stand", "command fern_stand missing required key stand")},
      {"fern_stand", R"({"stand":null})", false,
       refused("stand", "fern_stand", "invalid type: null, expected a 64-bit integer")},
      {"fern_stand", R"({"stand":5.0})", false,
       refused("stand", "fern_stand", "invalid type: floating point `5.0`, expected a 64-bit integer")},
      {"fern_stand", R"({"stand":true})", false,
       refused("stand", "fern_stand", "invalid type: boolean `true`, expected a 64-bit integer")},
      {"fern_stand", R"({"stand":18446744073709551615})", false,
       refused("stand", "fern_stand", "invalid value: integer `18446744073709551615`, expected a 64-bit integer")},
      {"qr_svg_for", R"({"data":5})", false,
       refused("data", "qr_svg_for", "invalid type: integer `5`, expected a string")},
      {"qr_svg_for", R"({"data":"5"})", true, R"("5")"},
      {"second_window_busy", R"({"busy":true})", true, "null"},
      {"second_window_busy", R"({"busy":1})", false,
       refused("busy", "second_window_busy", "invalid type: integer `1`, expected a boolean")},
      {"net_adapter_select", R"({})", true, "null"},
      {"net_adapter_select", R"({"name":null})", true, "null"},
      {"net_adapter_select", R"({"name":"eth0"})", true, R"("eth0")"},
      {"net_adapter_select", R"({"name":7})", false,
       refused("name", "net_adapter_select", "invalid type: integer `7`, expected a string")},
      // the first failing argument is reported, in key order
      {"question_wertung_fingerabdruck", R"({"optionsJson":5,"qtype":true})", false,
       refused("qtype", "question_wertung_fingerabdruck", "invalid type: boolean `true`, expected a string")},
      {"question_wertung_fingerabdruck", R"({"qtype":"mc","bodyMd":"b"})", false,
       refused("optionsJson", "question_wertung_fingerabdruck",
               "command question_wertung_fingerabdruck missing required key optionsJson")},
      {"question_wertung_fingerabdruck", R"({"qtype":"mc","optionsJson":"o","bodyMd":"b","i18nJson":null})", false,
       refused("i18nJson", "question_wertung_fingerabdruck", "invalid type: null, expected a value")},
      {"question_wertung_fingerabdruck", R"({"qtype":"mc","optionsJson":"o","bodyMd":"b","i18nJson":{"en":1}})", true,
       R"({"b":"b","i":{"en":1},"o":"o","q":"mc"})"},
      // structures are read by their record
      {"csv_extract", R"({"text":"t","map":{"name":2}})", true, R"("t:2:-")"},
      {"csv_extract", R"({"text":"t","map":{"name":2,"email":0}})", true, R"("t:2:0")"},
      {"csv_extract", R"({"text":"t","map":{"email":1}})", false,
       refused("map", "csv_extract", "missing field `name` at line 1 column 11")},
      {"csv_extract", R"({"text":"t","map":{"name":2,"spalte":1}})", false,
       refused("map", "csv_extract", "unknown field `spalte`, expected one of `name`, `email` at line 1 column 18")},
      {"csv_extract", R"({"text":"t","map":[1,2,3]})", false,
       refused("map", "csv_extract",
               "invalid length: more than 2 elements, expected struct "
               "Spalten with at most 2 elements at line 1 column 6")},
      // a body that is not an object carries no keys
      {"fern_stand", R"([5])", false,
       refused("stand", "fern_stand",
               "command fern_stand expected a value for key stand but the IPC call used a bytes payload")},
      // text the strict reader refuses is refused with its description
      {"fern_stand", "not json", false,
       refused("stand", "fern_stand",
               "syntax error while parsing value - invalid literal; last read: 'no' at line 1 column 2")},
      {"app_version", R"([5])", true, R"("1.22.0")"},
      {"app_version", R"({"anything":[1,{"x":null}]})", true, R"("1.22.0")"},
      {"app_version", "", true, R"("1.22.0")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto a = b.call(c.command, c.args);
    // An empty result would mean the name was not handled; a refused argument still yields an
    // answer.
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ok, c.ok);
    EXPECT_EQ(a->json, c.answer);
  }
}

TEST_F(Decoding, ManagedObjectsAreDecodedInParameterOrder) {
  // store comes first and was never placed: its refusal wins over the (valid) arguments.
  auto a = b.call("session_groups_plan", R"({"nGroups":"x"})");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  // Only the beginning is compared. It names `store` and not `nGroups`, because decoding stops at
  // the first parameter that fails.
  EXPECT_TRUE(
      a->value().get<std::string>().starts_with("state not managed for field `store` on command `session_groups_plan`"))
      << a->json;
}

TEST(Dispatch, UnknownNamesAreNotHandled) {
  Bench b;
  commands::system::bind_own_commands(b.registry);
  // Names must match exactly: a capital letter or a trailing space makes a different name.
  for (const char* name : {"App_version", "app_version ", "nope", ""}) EXPECT_FALSE(b.start(name)) << name;
  // The name is repeated unchanged, so its trailing space leaves two spaces before "not found".
  EXPECT_EQ(run::not_found_text("App_version "), "Command App_version  not found");
}

TEST(Dispatch, UnboundEntriesAnswerNotAvailable) {
  Bench b;
  for (auto [lang, text] : {std::pair{"de", "Befehl in diesem Build nicht verfügbar: topics_tree"},
                            std::pair{"en", "Command not available in this build: topics_tree"}}) {
    common::i18n::set_locale(lang);
    auto a = b.call("topics_tree");
    // Unlike an unknown name, an entry that exists without a function is handled and gets an
    // answer.
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->json, json({{"code", "invalid"}, {"message", text}}).dump());
  }
  // Later tests compare German texts such as "Eintrag nicht gefunden", so the locale must not stay
  // on English.
  common::i18n::set_locale("de");
}

TEST(Dispatch, ResultsAndFailuresTakeTheirJsonForm) {
  Bench b;
  // A plain string as the error becomes a JSON string, while an AppError becomes an object with
  // code and message.
  bind(b.registry, "fern_status",
       []() -> std::expected<json, std::string> { return std::unexpected("Keine Sitzung"); });
  bind(b.registry, "fern_beenden",
       []() -> std::expected<void, AppError> { return std::unexpected(AppError::not_found()); });
  // An ordered_json keeps its insertion order, so `zeta` must stay before `alpha`; a plain json
  // object would sort them.
  bind(b.registry, "umgebung_vorgaben", [] {
    nlohmann::ordered_json j;
    j["zeta"] = 1;
    j["alpha"] = 2;
    return j;
  });
  // A thrown AppError takes the same form as a returned one.
  bind(b.registry, "dsgvo_info_text", []() -> std::string { throw AppError::io("Platte voll"); });
  // FailureText is answered as a bare string, whereas the runtime_error below gets the code
  // "invalid" with its what() as the message.
  bind(b.registry, "csv_preview", [](std::string) -> int { throw FailureText("kaputt"); });
  bind(b.registry, "import_preview",
       [](std::string, std::string, std::optional<std::string>) -> int { throw std::runtime_error("boom"); });

  // The third member of Answer stays empty here and is not compared.
  const std::pair<const char*, Answer> cases[] = {
      {"fern_status", {false, R"("Keine Sitzung")", {}}},
      {"fern_beenden", {false, R"({"code":"not_found","message":"Eintrag nicht gefunden"})", {}}},
      {"umgebung_vorgaben", {true, R"({"zeta":1,"alpha":2})", {}}},
      {"dsgvo_info_text", {false, R"({"code":"io","message":"Platte voll"})", {}}},
      {"csv_preview", {false, R"("kaputt")", {}}},
      {"import_preview", {false, R"({"code":"invalid","message":"boom"})", {}}},
  };
  // One body serves all the cases. It holds the required arguments of both previews, and the
  // functions without parameters ignore it.
  const std::string args = R"({"text":"t","format":"f"})";
  for (const auto& [name, expected] : cases) {
    auto a = b.call(name, args);
    ASSERT_TRUE(a) << name;
    EXPECT_EQ(a->ok, expected.ok) << name;
    EXPECT_EQ(a->json, expected.json) << name;
  }
}

TEST(Dispatch, SynchronousCommandsRunOnTheCallingThread) {
  Bench b;
  commands::system::bind_own_commands(b.registry);
  auto a = b.call("app_version");
  ASSERT_TRUE(a);
  // The answer carries the id of the thread that gave it.
  EXPECT_EQ(a->thread, std::this_thread::get_id());
}

TEST(Dispatch, AsynchronousCommandsAnswerFromTasksInTheOrderTheyEnd) {
  Bench b;
  std::promise<void> gate;
  // A shared future can be copied, so the bound function holds its own copy and can wait on it
  // from another thread.
  auto opened = gate.get_future().share();
  // Captured by reference in both functions, hence declared outside them, and atomic because they
  // run on different threads.
  std::atomic<int> runs{0};
  // A blocking function (runs on the blocking pool) that waits until the coroutine has answered.
  bind(b.registry, "link_check", [opened, &runs](std::string url) {
    ++runs;
    opened.wait();
    return "slow " + url;
  });
  // A coroutine on the runtime's io_context.
  bind(b.registry, "relay_check", [&runs](std::string url) -> boost::asio::awaitable<std::string> {
    ++runs;
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(5));
    // Suspends the coroutine instead of blocking its thread.
    co_await t.async_wait(boost::asio::use_awaitable);
    co_return "fast " + url;
  });

  std::vector<std::string> order;
  // The two answers arrive on different threads, and both append to `order`.
  std::mutex m;
  std::latch done(2);
  // The order of steps matters. The fast answer is recorded before the gate opens, so the slow one
  // cannot get ahead of it in the list. Counting down comes last, which lets the test read `order`
  // without the lock after done.wait().
  auto record = [&](bool, std::string j) {
    {
      std::lock_guard lock(m);
      order.push_back(j);
    }
    // The text is JSON, so it begins with a quote. Without this answer the gate would stay shut
    // and the test would wait forever.
    if (j.starts_with("\"fast")) gate.set_value();
    done.count_down();
  };
  // Started first but answered last. dispatch() returns while the function is still blocked;
  // otherwise the call that opens the gate would never be made.
  ASSERT_TRUE(b.dispatcher.dispatch({"link_check", Args::from_text(R"({"url":"a"})"), {}, record}));
  ASSERT_TRUE(b.dispatcher.dispatch({"relay_check", Args::from_text(R"({"url":"b"})"), {}, record}));
  done.wait();
  EXPECT_EQ(order, (std::vector<std::string>{R"("fast b")", R"("slow a")"}));

  // A refusal is answered from the task; the function does not run.
  auto refusal = b.call("relay_check", "{}");
  ASSERT_TRUE(refusal);
  EXPECT_FALSE(refusal->ok);
  EXPECT_NE(refusal->thread, std::this_thread::get_id());
  EXPECT_EQ(refusal->json, refused("url", "relay_check", "command relay_check missing required key url"));
  // Still 2 from the calls above, so the refused call never entered the function.
  EXPECT_EQ(runs, 2);
}

TEST(Dispatch, AClosedDispatcherRefusesNewCallsAndCountsTheRunningOnesUntilTheyAnswer) {
  Bench b;
  // Needed because relay_reserve_days takes the store; without it the call would be refused before
  // reaching the gate.
  b.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  // One call on the store, one network look-up that uses none of the program's objects.
  bind(b.registry, "relay_reserve_days", [opened](store::Store&) {
    opened.wait();
    return 7;
  });
  bind(b.registry, "link_check", [opened](std::string url) {
    opened.wait();
    return url;
  });
  commands::system::bind_own_commands(b.registry);
  // start() does not wait for the answer, so both calls are held at the gate while the dispatcher
  // is examined.
  auto stored = b.start("relay_reserve_days");
  auto looked_up = b.start("link_check", R"({"url":"a"})");
  ASSERT_TRUE(stored && looked_up);
  // Two calls are in progress but only the one holding the store counts; the look-up touches no
  // program object.
  EXPECT_EQ(b.dispatcher.running(), 1u);

  b.dispatcher.close();
  auto refusal = b.call("app_version");
  // A closed dispatcher still answers, with a refusal, even for a synchronous command.
  ASSERT_TRUE(refusal);
  EXPECT_FALSE(refusal->ok);
  EXPECT_EQ(json::parse(refusal->json).at("message"), "ZentaVio wird beendet");
  // The refused call was not added to the count, and closing did not drop the running one.
  EXPECT_EQ(b.dispatcher.running(), 1u);

  // The calls that ran before the close still answer, and then count no more.
  gate.set_value();
  EXPECT_EQ(stored->get().json, "7");
  EXPECT_EQ(looked_up->get().json, R"("a")");
  // The answer can reach get() before the count goes down, so this polls for up to one second (200
  // times 5 ms).
  for (int i = 0; i < 200 && b.dispatcher.running() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(b.dispatcher.running(), 0u);
}

TEST(Dispatch, AnAnswerChannelAnswersOnce) {
  std::vector<std::pair<bool, std::string>> got;
  // Copies share one state: the rejection through `copy` marks `r` as answered, and the later
  // resolve has no effect. Only the first answer reaches the callback.
  Responder r([&](bool ok, std::string j) { got.emplace_back(ok, std::move(j)); });
  Responder copy = r;
  EXPECT_FALSE(r.answered());
  copy.reject("\"first\"");
  r.resolve("1");
  EXPECT_TRUE(r.answered());
  EXPECT_EQ(got, (std::vector<std::pair<bool, std::string>>{{false, "\"first\""}}));
}

TEST(Binding, RefusesFunctionsThatDoNotFitTheEntry) {
  auto reg = Registry::standard();
  // A misfit is reported when binding, not at the first call. Refused here are an unknown name,
  // too many parameters, an optional for a required key, and a plain string for an optional key.
  EXPECT_THROW(bind(reg, "no_such_command", [] {}), std::logic_error);
  EXPECT_THROW(bind(reg, "fern_stand", [](std::int64_t, std::int64_t) {}), std::logic_error);
  EXPECT_THROW(bind(reg, "fern_stand", [](std::optional<std::int64_t>) {}), std::logic_error);
  EXPECT_THROW(bind(reg, "net_adapter_select", [](std::string) {}), std::logic_error);
  // The entry asks for the store, so leaving it out is refused, and so is adding an object the
  // entry does not name.
  EXPECT_THROW(bind(reg, "papierkorb_list", [] {}), std::logic_error);
  EXPECT_THROW(bind(reg, "papierkorb_list", [](store::Store&, app::App&) {}), std::logic_error);
  // app_version is a synchronous entry and cannot take a coroutine.
  EXPECT_THROW(bind(reg, "app_version", []() -> boost::asio::awaitable<void> { co_return; }), std::logic_error);
  // A shared pointer to the store is accepted as well as a reference. That this succeeds also
  // shows that the refused attempts above left the entry unbound.
  bind(reg, "papierkorb_list", [](const std::shared_ptr<store::Store>&) {});
  // The signature would fit; it is refused because the entry already has a function. This check
  // therefore has to follow the successful binding.
  EXPECT_THROW(bind(reg, "papierkorb_list", [](store::Store&) {}), std::logic_error);
}

}  // namespace
}  // namespace zv::commands
