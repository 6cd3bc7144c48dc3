// A lesson suspended through the test host, the host ended, and the lesson continued by a new
// host on the same folder: same code, the devices back under their client ids with their answers,
// new answers stored, the old rows untouched.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "server/server_harness.hpp"
#include "start_fixture.hpp"
#include "support/testhost_process.hpp"

namespace zv::live {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::testing::Device;
using HostProcess = ::zv::testing::TestHostProcess;

constexpr int kDevices = 10;

std::string device_id(int i) { return "dev-" + std::to_string(i); }

std::string answer(std::int64_t sq_id, const std::string& submit, const std::string& text) {
  return json{{"v", 2},
              {"t", "answer_submit"},
              {"d", {{"sq_id", sq_id}, {"submit_id", submit}, {"payload", {{"text", text}}}}}}
      .dump();
}

// Joins and returns the device with its first state message.
std::pair<std::unique_ptr<Device>, json> joined_with_state(int port, const std::string& id, const std::string& code) {
  auto d = std::make_unique<Device>(static_cast<std::uint16_t>(port));
  if (!d->open()) return {nullptr, nullptr};
  d->join(id, code);
  auto state = d->read_until("state", std::chrono::seconds(10));
  if (!state) return {nullptr, nullptr};
  return {std::move(d), *state};
}

using Rows = std::map<std::int64_t, std::tuple<std::string, std::string, std::string>>;

// answer id -> (client id, payload, updated_at).
Rows answer_rows(const fs::path& db_file) {
  SQLite::Database db(db_file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(db,
                      "SELECT a.id, p.client_id, a.payload_json, COALESCE(a.updated_at, '') FROM answers a "
                      "JOIN session_participants p ON p.id = a.session_participant_id");
  Rows rows;
  while (q.executeStep())
    rows[q.getColumn(0).getInt64()] = {q.getColumn(1).getString(), q.getColumn(2).getString(), q.getColumn(3).getString()};
  return rows;
}

void answer_all(std::vector<std::unique_ptr<Device>>& devices, std::int64_t sq_id, const std::string& prefix) {
  for (int i = 0; i < kDevices; ++i)
    devices[i]->send(answer(sq_id, prefix + std::to_string(i), prefix + " " + std::to_string(i)));
  for (int i = 0; i < kDevices; ++i)
    ASSERT_TRUE(devices[i]->read_until("answer_ack", std::chrono::seconds(10))) << "device " << i;
}

TEST(HostResume, ALessonContinuesInTheNextHost) {
  const auto dir = testing::fresh_dir("host-resume");
  const auto data = dir / "data";
  std::string code;
  std::int64_t session_id = 0;
  Rows before;
  {
    HostProcess host(ZV_TESTHOST, data);
    const json input{{"qtype", "open"}, {"title", "Was bleibt?"}, {"options_json", "{}"}};
    const auto q1 = host.ok("question_create", {{"input", input}}).get<std::int64_t>();
    const auto q2 = host.ok("question_create", {{"input", input}}).get<std::int64_t>();
    const auto playlist = host.ok("playlist_create", {{"name", "Stunde"}}).get<std::int64_t>();
    host.ok("playlist_add_questions", {{"playlistId", playlist}, {"questionIds", {q1, q2}}});
    const auto join = host.ok("session_prepare",
                              {{"joinMode", "anonymous"}, {"questionIds", {q1, q2}}, {"playlistId", playlist}});
    code = join.at("code").get<std::string>();
    const int port = join.at("port").get<int>();
    session_id = host.ok("session_current").at("session_id").get<std::int64_t>();

    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < kDevices; ++i) {
      devices.push_back(joined_with_state(port, device_id(i), code).first);
      ASSERT_TRUE(devices.back()) << "device " << i << " did not join";
    }
    host.ok("session_open_question", {{"sqId", 1}});
    answer_all(devices, 1, "first");

    EXPECT_EQ(host.ok("session_suspend"), json(nullptr));
    EXPECT_EQ(host.ok("session_current"), json(nullptr));
    devices.clear();
    EXPECT_TRUE(host.terminate());
  }
  {
    // The first question stands closed, as after the teacher's close, so the second can open.
    SQLite::Database db((data / "zentavio.db").string(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE session_questions SET closed_at = datetime('now', '+1 second') WHERE opened_at IS NOT NULL");
  }
  before = answer_rows(data / "zentavio.db");
  ASSERT_EQ(before.size(), static_cast<std::size_t>(kDevices));
  {
    HostProcess host(ZV_TESTHOST, data);
    const auto list = host.ok("session_suspended_list");
    ASSERT_EQ(list.size(), 1u) << list;
    EXPECT_EQ(list[0].at("id"), session_id);

    const auto join = host.ok("session_resume", {{"sessionId", session_id}});
    EXPECT_EQ(join.at("code"), code);
    const int port = join.at("port").get<int>();
    EXPECT_EQ(host.ok("session_suspended_list"), json::array());

    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < kDevices; ++i) {
      auto [device, state] = joined_with_state(port, device_id(i), code);
      ASSERT_TRUE(device) << "device " << i << " did not rejoin";
      EXPECT_EQ(state.at("d").at("answered"), json::array({1})) << device_id(i);
      devices.push_back(std::move(device));
    }
    host.ok("session_open_question", {{"sqId", 2}});
    answer_all(devices, 2, "second");

    EXPECT_EQ(host.ok("session_end"), json(nullptr));
    devices.clear();
    EXPECT_TRUE(host.terminate());
  }
  const auto after = answer_rows(data / "zentavio.db");
  EXPECT_EQ(after.size(), static_cast<std::size_t>(2 * kDevices));
  for (const auto& [id, row] : before) {
    ASSERT_TRUE(after.contains(id));
    EXPECT_EQ(after.at(id), row) << "answer " << id << " changed";
  }
  SQLite::Database db((data / "zentavio.db").string(), SQLite::OPEN_READONLY);
  SQLite::Statement people(db, "SELECT count(*) FROM session_participants WHERE session_id = ?1");
  people.bind(1, session_id);
  ASSERT_TRUE(people.executeStep());
  EXPECT_EQ(people.getColumn(0).getInt(), kDevices) << "a rejoined device got a second record";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zv::live
