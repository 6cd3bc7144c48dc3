// The participant wire protocol on its hot paths: decoding one "answer_submit" and encoding the
// "state" of a 60-item session with wall and pace votes. Each is reported as a ratio to
// nlohmann::json::parse and dump of the same texts, run in the same process (goal: at most 1).
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "session/protocol.hpp"
#include "session/qa.hpp"
#include "session/tempo.hpp"
#include "timing.hpp"

namespace {

using namespace zv::bench;
namespace protocol = zv::session::protocol;

// One device's view, that of dev-1, who also wrote a wall post and cast the pace vote. Question 60
// is active and 1 to 59 are answered, which makes the 60 items.
protocol::StateSync sixty_item_state() {
  zv::session::qa::QaWall wall;
  wall.enabled = wall.all_allowed = true;
  // Each post comes from a device of its own, and the "²" puts multi-byte UTF-8 into the text to
  // encode.
  for (int i = 0; i < 60; ++i)
    (void)wall.ask_impl("dev-" + std::to_string(i), "Teilnehmer " + std::to_string(i),
                        "Warum ist die Ableitung von x² gleich 2x? Frage " + std::to_string(i),
                        zv::session::qa::QaReach::All, std::nullopt, std::nullopt, 1000);
  zv::session::tempo::Tempo tempo;
  tempo.set_enabled(true);
  tempo.vote("dev-1", "slow", 1000);

  protocol::StateSync s;
  s.label = "Teilnehmer 1";
  s.phase = "active";
  protocol::QuestionOpen q;
  q.sq_id = 60;
  q.qtype = "mc_single";
  q.title = "Ableitung";
  q.body_md = "Welche Ableitung hat $x^2$?";
  q.options = nlohmann::json::parse(R"({"choices":[{"id":"a","text":"2x"},{"id":"b","text":"x"}]})");
  q.server_now_ms = 1700000000000;
  q.lang = "de";
  s.active = q;
  for (int i = 1; i < 60; ++i) s.answered.push_back(i);
  s.server_now_ms = 1700000000000;
  s.lang = "de";
  s.my_code = "B012";
  s.qa = wall.public_for("dev-1", std::nullopt);
  // Read at 2000, after the vote cast at 1000.
  s.tempo = tempo.for_device("dev-1", 2000);
  s.run = 42;
  return s;
}

}  // namespace

int main() {
  constexpr int rounds = 200000;
  const std::string answer =
      R"({"v":2,"t":"answer_submit","d":{"sq_id":17,"submit_id":"4f1c2b7e-9a0d-4c61-8d7e-1b2a3c4d5e6f",)"
      R"("payload":{"choice":"b","confidence":"sure"},"client_time_taken_s":12.5}})";
  // Collects something from each result so that the measured work has a visible use; the exit code
  // depends on it.
  std::size_t sink = 0;
  // Adds 1 for each message that decodes, while the baseline below adds the object's 3 top-level
  // keys per round.
  const double ours_decode = seconds(rounds, [&] { sink += protocol::parse_client_envelope_str(answer).has_value(); });
  const double base_decode = seconds(rounds, [&] { sink += nlohmann::json::parse(answer).size(); });

  const protocol::ServerMsg state = sixty_item_state();
  const std::string text = state.to_envelope_json();
  // Parsed from our own output and outside the timing, so the baseline measures only dump on the
  // same content.
  const nlohmann::json tree = nlohmann::json::parse(text);
  constexpr int encode_rounds = 20000;
  const double ours_encode = seconds(encode_rounds, [&] { sink += state.to_envelope_json().size(); });
  const double base_encode = seconds(encode_rounds, [&] { sink += tree.dump().size(); });

  // Times are totals, so each is divided by its own round count: 0.2 s over 200,000 rounds is 1000
  // ns. The ratio needs no division because both sides ran equally often.
  std::printf("decode answer_submit: %.0f ns, nlohmann parse %.0f ns, ratio %.2f\n", ours_decode / rounds * 1e9,
              base_decode / rounds * 1e9, ours_decode / base_decode);
  std::printf("encode state (%zu bytes): %.0f ns, nlohmann dump %.0f ns, ratio %.2f\n", text.size(),
              ours_encode / encode_rounds * 1e9, base_encode / encode_rounds * 1e9, ours_encode / base_encode);
  return sink == 0;
}
