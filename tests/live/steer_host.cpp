// Steering a session through the test host: commands over HTTP, the cockpit's states over /events.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "live_fixture.hpp"
#include "server/server_harness.hpp"
#include "support/event_log.hpp"
#include "support/testhost_process.hpp"

namespace zv::live {
namespace {

using nlohmann::json;

// The status of plan item 1 in every "session://state" the host sent, in order, without repeats.
class StatusLog {
 public:
  explicit StatusLog(int port) : events_(port) {}
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    // Only adjacent repeats are dropped: open, open, closed, open would give open, closed, open.
    // The list is rebuilt from the whole event log on each call, so a caller can poll it.
    for (const auto& state : events_.named("session://state"))
      for (const auto& item : state.at("playlist"))
        if (item.at("sq_id") == 1 && (out.empty() || out.back() != item.at("status"))) out.push_back(item.at("status"));
    return out;
  }

 private:
  zv::testing::EventLog events_;
};

TEST(SteerHost, OpenCloseRevealShowInTheCockpitState) {
  const auto dir = testing::fresh_dir("steer-host");
  {
    // Host and log live in an inner scope, so both are destroyed before the data directory is
    // removed at the end.
    zv::testing::TestHostProcess host(ZV_TESTHOST, dir / "data");
    StatusLog log(host.port());
    const json input{
        {"qtype", "mc_single"},
        {"title", "Welche?"},
        {"options_json", R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a"]})"}};
    const auto question = host.ok("question_create", {{"input", input}});
    // Prepare takes the id of the stored question, while the steering commands below address the
    // same question as plan item 1.
    host.ok("session_prepare", {{"joinMode", "anonymous"}, {"questionIds", {question}}});
    // invoke hands back the HTTP status with the body, so a refusal can be inspected. The item has
    // not been opened yet, so revealing it is not a permitted step.
    const auto reveal_early = host.invoke("session_reveal", {{"sqId", 1}});
    EXPECT_EQ(reveal_early.first, 400);
    EXPECT_EQ(reveal_early.second.at("message"), "Übergang im aktuellen Status nicht erlaubt");
    // Snapshots are throttled, so each step waits for its own state before the next one runs.
    const std::vector<std::pair<const char*, const char*>> steps{
        {"session_open_question", "open"}, {"session_close_question", "closed"}, {"session_reveal", "revealed"}};
    for (const auto& [step, status] : steps) {
      EXPECT_EQ(host.ok(step, {{"sqId", 1}}), json(nullptr)) << step;
      EXPECT_TRUE(testing::eventually([&] {
        const auto seen = log.statuses();
        // The last status must match, not just one in the list, so the host has to have reached
        // this step and not moved past it.
        return !seen.empty() && seen.back() == status;
      })) << step
          << " " << json(log.statuses());
    }
    EXPECT_TRUE(host.terminate());
  }
  std::error_code ec;
  // The error_code overload does not throw when removal fails, so leftover files cannot fail the
  // test.
  std::filesystem::remove_all(dir, ec);
}

// Every "session://state" the host sent, in order.
class StateLog {
 public:
  explicit StateLog(int port) : events_(port) {}
  // Take the count before sending a command and pass it to arrives_after, so that states from
  // earlier steps cannot satisfy the match.
  std::size_t count() const { return events_.named("session://state").size(); }
  // Whether a state after the first `after` comes to satisfy `match`.
  bool arrives_after(std::size_t after, const std::function<bool(const json&)>& match) const {
    // With n states counted beforehand, index n is the first new one. Each poll scans from there,
    // and a match in a state that was already superseded still counts.
    return testing::eventually([&] {
      const auto states = events_.named("session://state");
      for (std::size_t i = after; i < states.size(); ++i)
        if (match(states[i])) return true;
      return false;
    });
  }

 private:
  zv::testing::EventLog events_;
};

TEST(SteerHost, DeadlineReviewAndFilesReachAParticipant) {
  const auto dir = testing::fresh_dir("steer-host-files");
  {
    zv::testing::TestHostProcess host(ZV_TESTHOST, dir / "data");
    StateLog states(host.port());
    const json input{{"qtype", "open"}, {"title", "Was bleibt?"}, {"options_json", "{}"}};
    const auto question = host.ok("question_create", {{"input", input}});
    const auto join = host.ok("session_prepare", {{"joinMode", "anonymous"}, {"questionIds", {question}}});
    // The participant connects to the port that session_prepare returned, not to the host's
    // command port.
    server::testing::Device device(static_cast<std::uint16_t>(join.at("port").get<int>()));
    ASSERT_TRUE(device.open());
    device.join("dev-1", join.at("code").get<std::string>());
    // Waiting for the first state makes sure the join is complete before the question opens.
    ASSERT_TRUE(device.read_until("state", std::chrono::seconds(10)));
    host.ok("session_open_question", {{"sqId", 1}});

    auto before = states.count();
    EXPECT_EQ(host.ok("session_set_deadline", {{"timerS", 120}}), json(nullptr));
    const auto deadline = device.read_until("deadline", std::chrono::seconds(10));
    ASSERT_TRUE(deadline);
    // The device's value is kept and sought in the cockpit state, so both sides must carry the
    // same absolute deadline.
    const auto deadline_ms = deadline->at("d").at("deadline_ms");
    ASSERT_TRUE(deadline_ms.is_number_unsigned()) << *deadline;
    // The is_object test comes first because at() on a null active entry would throw instead of
    // letting the poll go on.
    EXPECT_TRUE(states.arrives_after(before, [&](const json& s) {
      return s.at("active").is_object() && s.at("active").at("deadline_ms") == deadline_ms;
    }));

    before = states.count();
    EXPECT_EQ(host.ok("session_set_review", {{"on", true}}), json(nullptr));
    const auto review = device.read_until("review", std::chrono::seconds(10));
    ASSERT_TRUE(review);
    EXPECT_EQ(review->at("d"), (json{{"on", true}}));
    EXPECT_TRUE(states.arrives_after(before, [](const json& s) { return s.at("review") == true; }));

    const std::string pdf = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";
    // The file content travels as base64 inside the JSON arguments, and the returned entry is
    // passed on unchanged to session_send_files.
    const auto entry =
        host.ok("handout_add_bytes", {{"name", "Blatt.pdf"}, {"dataBase64", common::base64::encode(pdf)}});
    before = states.count();
    const json handout{
        {"files", json::array({entry})}, {"text", "Zum Lesen"}, {"groups", json::array()}, {"clients", json::array()}};
    // With both groups and clients empty, the handout still reaches the one joined device.
    EXPECT_EQ(host.ok("session_send_files", handout), 1);
    const auto files = device.read_until("files", std::chrono::seconds(10));
    ASSERT_TRUE(files);
    EXPECT_EQ(files->at("d").at("text"), "Zum Lesen");
    ASSERT_EQ(files->at("d").at("files").size(), 1u);
    // The device gets a relative path built from the stored ref, while the original file name
    // travels separately.
    EXPECT_EQ(files->at("d").at("files")[0].at("path"), "datei/" + entry.at("ref").get<std::string>());
    EXPECT_EQ(files->at("d").at("files")[0].at("name"), "Blatt.pdf");
    EXPECT_TRUE(states.arrives_after(before, [](const json& s) { return s.at("handouts").size() == 1; }));
    EXPECT_TRUE(host.terminate());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace zv::live
