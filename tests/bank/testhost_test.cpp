// One pass through the question bank over the test host's HTTP bridge, as the teacher interface
// drives it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/http_client.hpp"

// POSIX leaves this declaration to the program. It is passed on so that the host inherits the
// environment of the test.
extern char** environ;

namespace zv::bank::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts a separate host process for each test and talks to it only over HTTP. SetUp must have
// read the port from the host before invoke can build a URL.
class BankOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. A directory left over
    // from an earlier run with the same id is removed first, so the host starts with no data.
    dir_ = fs::temp_directory_path() / ("zv-bank-host-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Makes the write end of the pipe the standard output of the child, and the next action closes
    // the read end there, which only the parent uses.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string data = (dir_ / "data").string();
    // Port 0 lets the system pick a free port, so nothing depends on a fixed one. The English
    // locale is needed because the test compares a message text.
    const char* argv[] = {ZV_TESTHOST, "--data-dir", data.c_str(), "--port", "0", "--locale", "en", nullptr};
    // posix_spawn returns the error number itself, so 0 is success. The cast is needed because its
    // signature takes pointers to non-const char.
    ASSERT_EQ(posix_spawn(&pid_, ZV_TESTHOST, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = ::fdopen(out[0], "r");
    char line[256] = {};
    // Waits until the host announces itself. The parent has closed its own write end by now, so if
    // the host ends early the read meets the end of the pipe and returns null instead of blocking.
    ASSERT_NE(std::fgets(line, sizeof line, stdout_), nullptr);
    const std::string first = line;
    const std::string prefix = "listening on http://127.0.0.1:";
    ASSERT_TRUE(first.starts_with(prefix)) << first;
    // The number is followed by the line break, at which stoi stops: "40123\n" gives 40123.
    port_ = std::stoi(first.substr(prefix.size()));
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed halfway. Without this check, kill with the initial pid
    // of -1 would signal every process the user may signal. Waiting for the child afterwards makes
    // sure it has ended before its directory is removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_) std::fclose(stdout_);
    fs::remove_all(dir_);
  }

  // (status, answer) of one command.
  std::pair<long, json> invoke(const std::string& name, const std::string& body) {
    common::http::Request r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(port_) + "/invoke/" + name;
    r.body = body;
    // The answers with status 400 are part of what is tested, so they must come back with their
    // body instead of as a failed fetch.
    r.fail_on_status = false;
    r.timeout = std::chrono::seconds(30);
    auto res = common::http::fetch(r);
    EXPECT_TRUE(res.has_value()) << name;
    // EXPECT_TRUE records the failure but does not stop, so the empty result must not be
    // dereferenced. Status 0 then fails the comparison in the caller as well.
    if (!res) return {0, json()};
    return {res->status, json::parse(res->body)};
  }
  json ok(const std::string& name, const json& args) {
    auto [status, answer] = invoke(name, args.dump());
    EXPECT_EQ(status, 200) << name << ": " << answer.dump();
    return answer;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  int port_ = 0;
};

TEST_F(BankOverHttp, TopicsQuestionsSearchAndScenarios) {
  const auto physik = ok("topic_create", {{"name", "Physik"}}).get<std::int64_t>();
  const auto mechanik =
      ok("topic_create", {{"name", "Mechanik"}, {"parentId", physik}, {"i18nJson", R"({"en":{"name":"Mechanics"}})"}})
          .get<std::int64_t>();
  // i18nJson is JSON inside a JSON string, hence the double escaping. A topic variant takes name,
  // as in the call above, so title is refused.
  auto [refused_status, refused] = invoke("topic_create", R"({"name":"X","i18nJson":"{\"en\":{\"title\":\"X\"}}"})");
  EXPECT_EQ(refused_status, 400);
  EXPECT_EQ(refused["code"], "invalid");
  // Two topics, so the refused one was not created.
  EXPECT_EQ(ok("topics_tree", json::object()).size(), 2u);

  const auto fall = ok("scenario_create",
                       {{"topicId", physik}, {"title", "Fahrradtour"}, {"bodyMd", "Anna fährt."}, {"i18nJson", "{}"}})
                        .get<std::int64_t>();
  const auto id = ok("question_create", {{"input",
                                          {{"topic_id", mechanik},
                                           {"qtype", "numeric"},
                                           {"title", "Geschwindigkeit"},
                                           {"options_json", R"({"answer":5,"tolerance":0.1,"unit":"m/s"})"},
                                           {"scenario_id", fall},
                                           {"i18n_json", R"({"en":{"title":"Velocity"}})"}}}})
                      .get<std::int64_t>();
  const json q = ok("question_get", {{"id", id}});
  EXPECT_EQ(q["scenario_title"], "Fahrradtour");
  EXPECT_EQ(q["has_en"], true);

  // The word occurs only in the English title, and the question lies in the subtopic. A hit
  // therefore needs both the language variants and the recursive filter.
  const json found =
      ok("question_search", {{"filter", {{"query", "veloc"}, {"topic_id", physik}, {"topic_recursive", true}}}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], id);
  EXPECT_EQ(ok("question_search", {{"filter", {{"query", "?!"}}}}).size(), 1u);

  // A repeated key inside the record is refused by the bridge before anything runs.
  auto [dup_status, dup] =
      invoke("question_create", R"({"input":{"qtype":"open","title":"A","title":"B","options_json":"{}"}})");
  EXPECT_EQ(dup_status, 400);
  // This refusal is a bare string, whereas errors from the commands are objects with code and
  // message.
  EXPECT_TRUE(dup.is_string()) << dup.dump();

  auto [missing_status, missing] = invoke("question_get", R"({"id":424242})");
  EXPECT_EQ(missing_status, 400);
  EXPECT_EQ(missing["code"], "not_found");

  EXPECT_EQ(ok("scenario_usage", {{"id", fall}}), json::parse(R"({"questions":1,"playlists":0})"));
  // Called through invoke because ok would report the expected status 400 as a failure.
  auto [used_status, used] = invoke("scenario_delete", json{{"id", fall}}.dump());
  EXPECT_EQ(used_status, 400);
  EXPECT_EQ(used["message"], "The scenario is used by questions or playlists and can only be archived");
  // Moves the one question over to the new version. That leaves the old row without references,
  // and only so can the deletion below succeed.
  ok("scenario_new_version",
     {{"id", fall}, {"title", "Fahrradtour 2"}, {"bodyMd", ""}, {"i18nJson", "{}"}, {"moveRefs", true}});
  ok("scenario_delete", {{"id", fall}});
  // The list for the subtopic includes the scenarios of its ancestors, so the new version in
  // Physik shows up. The old one is gone and not merely archived, or there would be two.
  EXPECT_EQ(ok("scenario_list", {{"topicId", mechanik}, {"includeArchived", true}}).size(), 1u);
}

}  // namespace
}  // namespace zv::bank::testing
