/*
 * Runs the group commands against a launched session with real device connections, so a test can
 * compare what a command answers with what the session and the database hold. The dispatcher in
 * bench and the session manager in db work on the same store, which is why a command and a direct
 * query see the same rows. A test calls begin first: join needs the port and code it keeps, and
 * install and member_rows need its session id.
 */
#pragma once
// The group commands against a real launched session.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/live_groups.hpp"
#include "common/i18n.hpp"
#include "live/groups.hpp"
#include "rt/runtime.hpp"
#include "server/server_harness.hpp"
#include "start_fixture.hpp"

namespace zv::live::testing {

namespace asio = boost::asio;
using nlohmann::json;
using server::testing::Device;

// Sets the language for one scope. The destructor goes back to "de", not to the language set
// before, so nesting two of these loses the outer one.
struct Locale {
  explicit Locale(const char* tag) { common::i18n::set_locale(tag); }
  ~Locale() { common::i18n::set_locale("de"); }
};

// A launched session on a port of its own, the group commands bound into a dispatcher, and
// devices that join it.
struct LiveGroups : ::testing::Test {
  LiveGroups() {
    ::zv::commands::live_groups::bind(bench.registry);
    bench.state.store = db.store;
    // An aliasing shared_ptr over an empty owner: it points at db.mgr but owns nothing, so
    // releasing it never deletes the manager. db has to outlive its use.
    bench.state.session_manager = std::shared_ptr<SessionManager>(std::shared_ptr<void>(), &db.mgr);
  }
  // The session's interface events go to the fixture's app: end the session and let its last
  // events arrive before the app goes.
  ~LiveGroups() override {
    devices.clear();
    end_session_on_exit(db.mgr, *db.store);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }

  void begin(const std::string& mode = "anonymous", std::optional<std::int64_t> course = std::nullopt,
             bool probe = false) {
    auto a = db.args({db.open}, mode);
    a.course_id = course;
    a.probe = probe;
    info = db.prepare(a);
    session_id = *db.mgr.active_session_id();
  }
  Device& join(const std::string& client_id, std::optional<std::string> name = std::nullopt,
               std::optional<std::int64_t> participant_id = std::nullopt) {
    // Devices are held by unique_ptr so that the reference returned here stays valid when a later
    // join makes the vector grow.
    auto& d = *devices.emplace_back(std::make_unique<Device>(info.port, std::map<std::string, std::string>{},
                                                             server::testing::another_phone_address()));
    json data{{"client_id", client_id}, {"session_code", info.code}};
    if (name) data["name"] = *name;
    if (participant_id) data["participant_id"] = *participant_id;
    d.send(json{{"v", 2}, {"t", "join"}, {"d", data}}.dump());
    EXPECT_TRUE(d.read_until("state")) << client_id;
    // The writer has the row once the engine has it, a moment later.
    EXPECT_TRUE(testing::eventually([&] {
      return db.one<std::int64_t>("SELECT count(*) FROM session_participants WHERE client_id = ?1", client_id) == 1;
    }));
    return d;
  }
  json install(const People& people, const IndexPlan& plan, std::optional<std::int64_t> set = std::nullopt) {
    // Copies the handle out of the session, so it is used after with_active has returned. The get
    // below blocks until the coroutine is done, which keeps the referenced people and plan alive;
    // it must not run on the rt::io() thread.
    auto persist = db.mgr.with_active([](ActiveSession& s) { return s.persist; });
    return asio::co_spawn(rt::io(), install_plan(*db.store, db.mgr, *persist, session_id, people, 0.5, plan, set),
                          asio::use_future)
        .get();
  }
  zv::testing::Answer call(const std::string& name, const json& args = json::object()) {
    auto a = bench.call(name, args.dump());
    EXPECT_TRUE(a) << name;
    return a.value_or(zv::testing::Answer{});
  }
  // Turns a refusal into one comparable text: a plain string stays as it is, an object becomes
  // "code: message". A command that succeeds gives "(no failure)", so a wrong success shows up in
  // the comparison.
  std::string failure(const std::string& name, const json& args = json::object()) {
    const auto a = call(name, args);
    if (a.ok) return "(no failure)";
    const auto v = a.value();
    return v.is_string() ? v.get<std::string>()
                         : v.at("code").get<std::string>() + ": " + v.at("message").get<std::string>();
  }
  // The client ids of the session's group rows of a round, by group number.
  std::map<std::string, std::vector<std::string>> member_rows(std::int64_t round) {
    // Keyed by the client id of the group's own participant row. The inner joins drop a group
    // without members, so it has no entry here rather than an empty list.
    std::map<std::string, std::vector<std::string>> out;
    db.store->with([&](SQLite::Database& c) {
      store::sql::for_each_row(
          c,
          "SELECT gp.client_id, sp.client_id FROM session_groups g "
          "JOIN session_participants gp ON gp.id = g.group_sp_id "
          "JOIN session_group_members m ON m.group_id = g.id "
          "JOIN session_participants sp ON sp.id = m.session_participant_id "
          "WHERE g.session_id = ?1 AND g.round = ?2 ORDER BY gp.client_id, sp.client_id",
          [&](const SQLite::Statement& r) { out[r.getColumn(0).getString()].push_back(r.getColumn(1).getString()); },
          session_id, round);
    });
    return out;
  }
  std::optional<StoredGroupPlan> plan() {
    // The outer optional says whether a session is active and is dereferenced unchecked, so call
    // this only after begin. The inner one says whether a plan is stored.
    return *db.mgr.with_active([](ActiveSession& s) { return s.groups_plan; });
  }

  // Declared before bench and devices, and so destroyed after them: bench.state refers to the
  // store and manager in here.
  testing::StartDb db{"live-groups"};
  zv::testing::Bench bench;
  JoinInfo info;
  std::int64_t session_id = 0;
  std::vector<std::unique_ptr<Device>> devices;
};

}  // namespace zv::live::testing
