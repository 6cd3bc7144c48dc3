// A lesson suspended through the test host, the host ended, and the lesson continued by a new
// host on the same folder: same code, the devices back under their client ids with their answers
// and their group, the removed device still refused and the list still closed to guests, new
// answers stored, the old rows untouched.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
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
  return json{
      {"v", 2}, {"t", "answer_submit"}, {"d", {{"sq_id", sq_id}, {"submit_id", submit}, {"payload", {{"text", text}}}}}}
      .dump();
}

std::string person_name(int i) { return "Person " + std::to_string(i); }

// Sends a join from the course list and returns the device with the first reply of this type.
std::pair<std::unique_ptr<Device>, json> joined_as(int port, const std::string& id, const std::string& code,
                                                   const std::string& name, std::optional<std::int64_t> participant_id,
                                                   const std::string& reply = "state") {
  auto d = std::make_unique<Device>(static_cast<std::uint16_t>(port), std::map<std::string, std::string>{},
                                    server::testing::another_phone_address());
  if (!d->open()) return {nullptr, nullptr};
  json data{{"client_id", id}, {"session_code", code}, {"name", name}};
  if (participant_id) data["participant_id"] = *participant_id;
  d->send(json{{"v", 2}, {"t", "join"}, {"d", data}}.dump());
  auto first = d->read_until(reply, std::chrono::seconds(10));
  if (!first) return {nullptr, nullptr};
  return {std::move(d), *first};
}

// The refusal code a join of this device gets.
std::string refusal(int port, const std::string& id, const std::string& code, const std::string& name,
                    std::optional<std::int64_t> participant_id) {
  const auto [device, error] = joined_as(port, id, code, name, participant_id, "error");
  return device ? error.at("d").at("code").get<std::string>() : "(no refusal)";
}

// What the join page is told about people who are not on the course list.
json guests_allowed(int port) {
  const auto meta = server::testing::get(static_cast<std::uint16_t>(port), "/meta");
  if (meta.status != 200) return "(status " + std::to_string(meta.status) + ")";
  return json::parse(meta.body).value("allow_guests", json());
}

using Rows = std::map<std::int64_t, std::tuple<std::string, std::string, std::string>>;

// answer id -> (client id, payload, updated_at), of one session question (by its sq_id) or of all.
Rows answer_rows(const fs::path& db_file, std::optional<std::int64_t> sq_id = std::nullopt) {
  SQLite::Database db(db_file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(db,
                      "SELECT a.id, p.client_id, a.payload_json, COALESCE(a.updated_at, '') FROM answers a "
                      "JOIN session_participants p ON p.id = a.session_participant_id "
                      "JOIN session_questions q ON q.id = a.session_question_id "
                      "WHERE ?1 IS NULL OR q.sort_order + 1 = ?1");
  if (sq_id) q.bind(1, *sq_id);
  Rows rows;
  while (q.executeStep())
    rows[q.getColumn(0).getInt64()] = {q.getColumn(1).getString(), q.getColumn(2).getString(),
                                       q.getColumn(3).getString()};
  return rows;
}

void answer_all(std::vector<std::unique_ptr<Device>>& devices, std::int64_t sq_id, const std::string& prefix) {
  for (std::size_t i = 0; i < devices.size(); ++i)
    devices[i]->send(answer(sq_id, prefix + std::to_string(i), prefix + " " + std::to_string(i)));
  for (std::size_t i = 0; i < devices.size(); ++i)
    ASSERT_TRUE(devices[i]->read_until("answer_ack", std::chrono::seconds(10))) << "device " << i;
}

TEST(HostResume, ALessonContinuesInTheNextHost) {
  const auto dir = testing::fresh_dir("host-resume");
  const auto data = dir / "data";
  const auto db_file = data / "zentavio.db";
  std::string code;
  std::int64_t session_id = 0;
  std::vector<std::int64_t> people;  // course participant of device i
  std::map<int, json> group_of;      // device -> its group hint of the running round
  const int removed = kDevices - 1;
  const std::string removed_id = device_id(removed);
  Rows before;
  {
    HostProcess host(ZV_TESTHOST, data);
    const auto course =
        host.ok("course_create", {{"name", "Physik"}, {"semester", "WS"}, {"description", ""}}).get<std::int64_t>();
    for (int i = 0; i < kDevices; ++i)
      people.push_back(
          host.ok("participant_add", {{"courseId", course}, {"name", person_name(i)}}).get<std::int64_t>());
    std::int64_t set_id = 0;
    {
      // Group sets come from earlier lessons of the course; this one places all but the last person.
      SQLite::Database db(db_file.string(), SQLite::OPEN_READWRITE);
      db.setBusyTimeout(5000);
      json rounds = json::array({json::array({json::array(), json::array()})});
      for (int i = 0; i < removed; ++i) rounds[0][i < 5 ? 0 : 1].push_back(people[i]);
      SQLite::Statement insert(db, "INSERT INTO course_group_sets (course_id, rounds_json) VALUES (?1, ?2)");
      insert.bind(1, course);
      insert.bind(2, rounds.dump());
      insert.exec();
      set_id = db.getLastInsertRowid();
    }
    const json input{{"qtype", "open"}, {"title", "Was bleibt?"}, {"options_json", "{}"}};
    const auto q1 = host.ok("question_create", {{"input", input}}).get<std::int64_t>();
    const auto q2 = host.ok("question_create", {{"input", input}}).get<std::int64_t>();
    const auto playlist = host.ok("playlist_create", {{"name", "Stunde"}}).get<std::int64_t>();
    host.ok("playlist_add_questions", {{"playlistId", playlist}, {"questionIds", {q1, q2}}});
    const auto join = host.ok("session_prepare", {{"joinMode", "named"},
                                                  {"courseId", course},
                                                  {"allowGuests", false},
                                                  {"questionIds", {q1, q2}},
                                                  {"playlistId", playlist}});
    code = join.at("code").get<std::string>();
    const int port = join.at("port").get<int>();
    session_id = host.ok("session_current").at("session_id").get<std::int64_t>();

    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < kDevices; ++i) {
      devices.push_back(joined_as(port, device_id(i), code, person_name(i), people[i]).first);
      ASSERT_TRUE(devices.back()) << "device " << i << " did not join";
    }
    EXPECT_EQ(guests_allowed(port), false);
    // The server itself turns a guest away, not only the join page.
    EXPECT_EQ(refusal(port, "guest-1", code, "Gast", std::nullopt), "not_on_list");
    host.ok("session_open_question", {{"sqId", 1}});
    answer_all(devices, 1, "first");
    host.ok("session_close_question", {{"sqId", 1}});

    host.ok("session_remove_participant", {{"clientId", removed_id}});
    EXPECT_TRUE(devices[removed]->read_until("removed", std::chrono::seconds(10)));
    devices.pop_back();

    const auto plan = host.ok("session_groups_from_set", {{"setId", set_id}});
    EXPECT_EQ(plan.at("participants"), removed) << plan;
    host.ok("session_groups_round", {{"round", 1}});
    for (int i = 0; i < removed; ++i) {
      const auto hint = devices[i]->read_until("group_info", std::chrono::seconds(10));
      ASSERT_TRUE(hint) << "device " << i;
      EXPECT_EQ(hint->at("d").at("group_name"), i < 5 ? "Gruppe 1" : "Gruppe 2") << *hint;
      group_of[i] = hint->at("d");
    }

    EXPECT_EQ(host.ok("session_suspend"), json(nullptr));
    EXPECT_EQ(host.ok("session_current"), json(nullptr));
    devices.clear();
    EXPECT_TRUE(host.terminate());
  }
  before = answer_rows(db_file);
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

    // The round still runs: every device is back in its group, and sees its group's answers.
    const auto plan = host.ok("session_groups_plan_current");
    EXPECT_EQ(plan.at("rounds_total"), 1) << plan;
    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < removed; ++i) {
      auto [device, state] = joined_as(port, device_id(i), code, person_name(i), people[i]);
      ASSERT_TRUE(device) << "device " << i << " did not rejoin";
      EXPECT_EQ(state.at("d").at("answered"), json::array()) << device_id(i);
      EXPECT_EQ(state.at("d").value("group", json()), group_of[i]) << device_id(i);
      devices.push_back(std::move(device));
    }
    EXPECT_EQ(refusal(port, removed_id, code, person_name(removed), people[removed]), "removed");
    EXPECT_EQ(guests_allowed(port), false);
    // The server itself turns a guest away, not only the join page.
    EXPECT_EQ(refusal(port, "guest-2", code, "Gast", std::nullopt), "not_on_list");

    // In the round the members answer for their group.
    host.ok("session_open_question", {{"sqId", 2}});
    answer_all(devices, 2, "second");
    std::set<std::string> answered_as;
    for (const auto& [id, row] : answer_rows(db_file, 2)) answered_as.insert(std::get<0>(row));
    EXPECT_EQ(answered_as, (std::set<std::string>{"group-r1-g1", "group-r1-g2"}));

    // Out of the round each device has its own answer of the first lesson again.
    host.ok("session_groups_end");
    devices.clear();
    for (int i = 0; i < removed; ++i) {
      auto [device, state] = joined_as(port, device_id(i), code, person_name(i), people[i]);
      ASSERT_TRUE(device) << "device " << i << " did not rejoin";
      EXPECT_EQ(state.at("d").at("answered"), json::array({1})) << device_id(i);
      devices.push_back(std::move(device));
    }

    EXPECT_EQ(host.ok("session_end"), json(nullptr));
    devices.clear();
    EXPECT_TRUE(host.terminate());
  }
  const auto after = answer_rows(db_file);
  EXPECT_EQ(after.size(), before.size() + 2);
  for (const auto& [id, row] : before) {
    ASSERT_TRUE(after.contains(id));
    EXPECT_EQ(after.at(id), row) << "answer " << id << " changed";
  }
  SQLite::Database db(db_file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement persons(
      db, "SELECT count(*) FROM session_participants WHERE session_id = ?1 AND client_id NOT LIKE 'group-%'");
  persons.bind(1, session_id);
  ASSERT_TRUE(persons.executeStep());
  EXPECT_EQ(persons.getColumn(0).getInt(), kDevices) << "a rejoined device got a second record";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zv::live
