// Result charts as the engine rebuilds them for every cockpit snapshot and reveal: 500 records with
// answers to a choice, a word-cloud, a scale and an ideas item. Each chart is reported against two
// baselines in the same process: a bare walk of the participant map that finds every answer
// (`answer_count`), and writing the finished chart as text, which every snapshot does anyway.
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "session/result_chart.hpp"
#include "session/state.hpp"
#include "timing.hpp"

namespace {

using namespace zv::bench;
namespace state = zv::session::state;

state::PlaylistItem item(std::int64_t sq_id, const char* qtype, const char* options) {
  state::PlaylistItem i;
  i.sq_id = sq_id;
  i.qtype = qtype;
  i.options = nlohmann::json::parse(options);
  return i;
}

state::SessionState lecture_hall(int people) {
  state::SessionState s("B",
                        {item(1, "mc_multi", R"({"choices":[{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"}],
                                                       "correct":["a","c"]})"),
                         item(2, "wordcloud", R"({"max_terms": 20})"),
                         item(3, "scale", R"({"min":1,"max":5,"statements":[{"id":"s1"},{"id":"s2"},{"id":"s3"}]})"),
                         item(4, "ideas", "{}")});
  const char* words[] = {"Apfel", "Birne", "Kiwi", "Mango", "Zitrone", "Banane", "Traube"};
  for (int i = 0; i < people; ++i) {
    const auto key = "dev-" + std::to_string(i);
    auto& p = s.participants[key];
    p.client_id = key;
    p.answers[1] = {{"choices", i % 3 ? nlohmann::json::array({"a", "c"}) : nlohmann::json::array({"b"})}};
    p.answers[2] = {{"words", {words[i % 7], words[(i / 7) % 7], "  Idee " + std::to_string(i % 50) + "!"}}};
    p.answers[3] = {{"values", {{"s1", 1 + i % 5}, {"s2", 1 + (i / 5) % 5}, {"s3", 3}}}};
    p.answers[4] = {{"ideas", {"Idee " + std::to_string(i), "Noch eine"}}};
  }
  s.hidden_terms[2] = {"kiwi"};
  return s;
}

}  // namespace

int main() {
  constexpr int people = 500;
  constexpr int rounds = 400;
  const auto s = lecture_hall(people);
  std::size_t sink = 0;
  const double walk = seconds(rounds, [&] { sink += s.answer_count(1); });
  const char* names[] = {"choices", "wordcloud", "scale with statements", "ideas"};
  for (std::int64_t id = 1; id <= 4; ++id) {
    const auto chart = s.chart_for(id);
    const double build = seconds(rounds, [&] { sink += s.chart_for(id).size(); });
    const double dump = seconds(rounds, [&] { sink += chart.dump().size(); });
    std::printf("%-22s %8.1f us  walk ratio %6.1f  dump ratio %5.2f\n", names[id - 1], build / rounds * 1e6,
                build / walk, build / dump);
  }
  const double shown = seconds(rounds, [&] { sink += s.chart_public(2).size(); });
  std::printf("%-22s %8.1f us\n", "wordcloud, devices", shown / rounds * 1e6);
  std::printf("bare walk of %d records: %.1f us\n", people, walk / rounds * 1e6);
  return sink == 0;
}
