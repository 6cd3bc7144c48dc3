// The bytes of the question-and-answer wall per phone at a busy class's pace: 300 phones joined to
// the participant server (a child process with the real engine and the real store writer on a
// file database), 300 posts of 120 characters and 1,500 up-votes in 20 s. Counted are the payload
// bytes of every "qa" message a phone receives while the phase runs.
//
// The row that counts: phones that announce "qa_changes" (today's page) get what changed since
// what they hold. Beside it, in the same run, the bytes of what changed: ten phones of the same
// room without the word (older pages) get every whole view, and each view's items that are new or
// differ from the view before (as JSON text), the ids of those gone and a changed head are added
// up; every phone that shares the wall's view holds exactly those changes. Second row, a run of its
// own: all 300 phones without the word, whole views as before.
//
// Through the relay, the product's path: the host child starts the lesson as the product does
// (`lesson::ProductLesson`: launch, session manager, forwarder, store writer, the relay link with
// the host's own greeting), the teacher switches the wall on (posts to all allowed), and the same
// 300 phones join through a relay process, each sealing its messages and opening the host's.
// Counted are the bytes of the relay's frames that carry a "qa" message (sealed for that phone)
// and, beside them, the bytes of the opened messages; the ten whole-view phones give what
// changed as above. Second row, a run of its own: all 300 phones without the word.
//
//   qa_changes_bench [runs=7] [RELAY_EXE|-]
// Goal: the changes' bytes per phone <= 2x the bytes of what changed, in every run.
//
// Measured 2026-12-28 03:48-04:00 (same machine, load 13-15), the phones announcing today's page's
// capabilities ("nonce_time" among them), 7 runs: hall network what changed 174,434 / 176,764 /
// 182,606, changes 176,858 / 179,189 / 185,029 = 1.01 / 1.01 / 1.01x (ok), whole views 391,476 /
// 399,568 / 402,323; through the relay what changed 173,981 / 176,488 / 182,388, sealed changes
// 236,750 / 240,096 / 247,960 = 1.36 / 1.36 / 1.36x (ok; opened 176,405 / 178,912 / 184,811), whole
// views sealed 523,523 / 535,239 / 538,302; all 300 phones together 3.60 MB/s of changes against
// 8.03 MB/s of whole views through the relay.
//
// Measured 2026-12-28 02:52-03:09 (bench preset, Release, taskset -c 11-14, load average 7-25 from
// other builds; the relayed phones without "nonce_time"), 7 runs, bytes per phone in 20 s (min / median / max), 21
// messages each. Hall network: what changed 173,746 / 176,253 / 182,153; changes 176,170 / 178,677 / 184,576 = 1.01 /
// 1.01 / 1.01x (ok); whole views 390,792 / 400,507 / 402,573. Through the relay (the product's
// lesson): what changed 173,519 / 177,903 / 183,806; the relay's sealed frames of the changes
// 236,137 / 241,982 / 249,854 = 1.36 / 1.36 / 1.36x (ok; opened 175,942 / 180,327 / 186,229, so
// sealing adds 34 %); whole views sealed 522,583 / 533,673 / 539,229 (2.2x the changes). For all
// 300 phones together 3.63 MB/s of changes against 8.01 MB/s of whole views through the relay.
//
// Measured 2026-12-28 00:20-00:28 (bench preset, Release, taskset -c 2-5 of a fifteen-core machine at
// load average 20-45 from other builds), 7 runs, bytes per phone in 20 s (min / median / max): what
// changed 173,532 / 176,953 / 182,164; changes 175,956 / 179,377 / 184,587 = 1.01 / 1.01 / 1.01x
// (ok), 21 messages; whole views 391,002 / 400,651 / 403,032 in 21 messages (2.2x the changes:
// at this pace most of the 100 items of a view change within a second).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <deque>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "lesson_store.hpp"
#include "rt/oneshot.hpp"
#include "rt/runtime.hpp"
#include "server/participant_server.hpp"
#include "session/engine.hpp"
#include "ws_driver.hpp"

using namespace zv::bench::ws;

namespace {

namespace session = zv::session;
using nlohmann::json;

constexpr int kPhones = 300;
constexpr int kWholeViewPhones = 10;  // the reference of what changed, in the row that counts
constexpr auto kPhase = std::chrono::seconds(20);
constexpr int kPosts = 300;
constexpr int kVotes = 1500;
constexpr auto kStep = std::chrono::milliseconds(100);  // 200 steps: 1.5 posts and 7.5 votes each

[[noreturn]] void run_server(int out_fd, const std::string& db_dir) {
  raise_file_limit();
  zv::bench::lesson::LessonDb db(db_dir, 2);
  auto persist = zv::bench::lesson::start_writer(db, std::make_shared<zv::live::WriterFinish>());
  auto lesson = zv::bench::lesson::two_choice_lesson("123456");
  lesson.qa.enabled = true;
  lesson.qa.all_allowed = true;
  serve_participants(out_fd, session::spawn(std::move(lesson), std::move(persist), session::EngineOptions{}));
}

// The host of the relayed rows: the lesson as the product starts it, linked to the relay at
// `relay_port`, its wall switched on by the teacher's command; writes the relay's port when ready.
[[noreturn]] void run_relayed_host(int out_fd, int relay_port, const std::string& dir) {
  raise_file_limit();
  std::optional<zv::bench::lesson::ProductLesson> lesson;
  try {
    lesson.emplace(dir, "123456", fmt::format("http://127.0.0.1:{}", relay_port), bench_key());
  } catch (const std::exception& e) {
    fmt::print(stderr, "bench host: the start failed: {}\n", e.what());
    _exit(2);
  }
  if (!lesson->relay_connected(20s)) _exit(4);
  auto [tx, rx] = zv::rt::oneshot::channel<session::Ack>();
  if (!lesson->engine().send_blocking(session::cmd::QaSet{true, false, true, std::move(tx)}, 2000ms)) _exit(5);
  if (!rx.recv_blocking(5000ms)) _exit(6);
  const auto line = fmt::format("{}\n", relay_port);
  if (write(out_fd, line.data(), line.size()) < 0) _exit(3);
  for (;;) pause();
}

// What a phone shows of the wall, as whole views: the item texts by id and the head.
struct WholeView {
  std::map<std::uint32_t, std::string> items;
  std::string head;
};

WholeView whole_view(const json& d) {
  WholeView v;
  for (const auto& item : d.at("items")) v.items[item.at("id").get<std::uint32_t>()] = item.dump();
  v.head = json{{"enabled", d.value("enabled", false)},
                {"all_allowed", d.value("all_allowed", false)},
                {"attach_allowed", d.value("attach_allowed", false)}}
               .dump();
  return v;
}

// The bytes by which `now` differs from `before`: new or changed items, ids gone, a changed head.
std::uint64_t changed_bytes(const WholeView& before, const WholeView& now) {
  std::uint64_t n = 0;
  for (const auto& [id, text] : now.items)
    if (const auto it = before.items.find(id); it == before.items.end() || it->second != text) n += text.size() + 1;
  for (const auto& [id, text] : before.items)
    if (!now.items.contains(id)) n += std::to_string(id).size() + 1;
  if (now.head != before.head) n += now.head.size();
  return n;
}

struct Phone {
  std::unique_ptr<Ws> ws;
  bool changes = true;
  std::uint64_t bytes = 0;     // of "qa" messages while counting (through the relay: its frames)
  std::uint64_t opened = 0;    // through the relay: the bytes of those messages opened
  std::uint64_t messages = 0;  // "qa" messages while counting
  std::uint64_t changed = 0;   // whole-view phones: the bytes of what changed while counting
  WholeView shown;
};

struct Tally {
  int joined = 0;
  bool counting = false;
};

// Today's page, or one of the same stamps without the wall's changes.
std::string caps_of(const Phone& p) {
  return p.changes ? std::string(kPageCaps) : R"(["media_table","app_1_17","nonce_time"])";
}

// A "qa" message the phone received (`text` as the host wrote it, `n` bytes on the phone's socket).
void took(Phone& p, const std::string& text, std::size_t n, const Tally& t) {
  if (text.find(R"("t":"qa")") == std::string::npos) return;
  if (t.counting) {
    p.bytes += n;
    p.opened += text.size();
    ++p.messages;
  }
  if (!p.changes) {
    const auto now = whole_view(json::parse(text).at("d"));
    if (t.counting) p.changed += changed_bytes(p.shown, now);
    p.shown = now;
  }
}

void shown_at_join(Phone& p, const std::string& state_text) {
  const auto state = json::parse(state_text);
  if (const auto* qa = &state.at("d").at("qa"); qa->is_object()) p.shown = whole_view(*qa);
}

// A phone on the hall network: joins the participant server, then reads.
net::awaitable<void> phone_life(Phone& p, int index, int port, Tally& t) {
  p.ws = co_await open_device(index, port, "127.0.0.1:" + std::to_string(port), "/ws");
  const auto join =
      fmt::format(R"({{"v":2,"t":"join","d":{{"client_id":"p{}","session_code":"123456","name":"P{}","caps":{}}}}})",
                  index, index, caps_of(p));
  co_await p.ws->async_write(net::buffer(join), net::use_awaitable);
  beast::flat_buffer b;
  co_await p.ws->async_read(b, net::use_awaitable);  // state
  shown_at_join(p, beast::buffers_to_string(b.data()));
  b.consume(b.size());
  ++t.joined;
  for (;;) {
    auto [ec, n] = co_await p.ws->async_read(b, use_tuple);
    if (ec) co_return;
    const auto text = beast::buffers_to_string(b.data());
    b.consume(b.size());
    took(p, text, n, t);
  }
}

// A phone through the relay: greets the relay, sends its join sealed, then opens what it reads.
net::awaitable<void> relayed_phone_life(Phone& p, int index, int port, Tally& t) {
  p.ws = co_await open_device(index, port, "127.0.0.1", "/relay");
  const auto hello =
      fmt::format(R"({{"v":2,"t":"hello","d":{{"role":"participant","room":"123456","c":"p{}"}}}})", index);
  co_await p.ws->async_write(net::buffer(hello), net::use_awaitable);
  beast::flat_buffer b;
  co_await p.ws->async_read(b, net::use_awaitable);  // hello_ok
  b.consume(b.size());
  const auto join = sealed_frame(
      fmt::format(R"({{"v":2,"t":"join","d":{{"client_id":"p{}","session_code":"123456","name":"P{}","caps":{}}}}})",
                  index, index, caps_of(p)));
  co_await p.ws->async_write(net::buffer(join), net::use_awaitable);
  bool joined = false;
  for (;;) {
    auto [ec, n] = co_await p.ws->async_read(b, use_tuple);
    if (ec) co_return;
    const auto frame = beast::buffers_to_string(b.data());
    b.consume(b.size());
    const auto text = opened(frame);
    if (!text) continue;
    if (!joined) {
      if (text->find(R"("t":"state")") == std::string::npos) continue;
      shown_at_join(p, *text);
      joined = true;
      ++t.joined;
      continue;
    }
    took(p, *text, n, t);
  }
}

struct Result {
  double changes_per_phone = 0;   // bytes, phones that take changes (0: none in the run)
  double changes_opened = 0;      // through the relay: those messages opened
  double whole_per_phone = 0;     // bytes, whole-view phones
  double changed_per_phone = 0;   // bytes of what changed, as the whole-view phones saw it
  double messages_per_phone = 0;  // of the phones that take changes, else of the others
  int posts = 0, votes = 0;
};

// `relay_exe`: through a relay process of this program to the product's host; none: the hall network.
Result run_phase(int whole_view_phones, const std::string& dir, unsigned seed, const std::string& relay_exe = {}) {
  std::optional<RelayProcess> relay;
  if (!relay_exe.empty()) {
    std::filesystem::create_directories(dir);
    relay = start_relay(relay_exe, dir + "/relay", dir + "/relay.log", kPhones + 100);
  }
  const auto server = relay ? start_child([&](int out_fd) { run_relayed_host(out_fd, relay->port, dir + "/host"); })
                            : start_child([&](int out_fd) { run_server(out_fd, dir); });
  // The relay's messages carry the host's text sealed.
  const auto seal = [&](std::string text) { return relay ? sealed_frame(text) : text; };
  net::io_context io(1);
  std::vector<Phone> phones(kPhones);
  for (int i = 0; i < whole_view_phones; ++i) phones[kPhones - 1 - i].changes = false;
  std::vector<std::unique_ptr<Outbox>> out;
  Tally t;
  for (int i = 0; i < kPhones; ++i)
    net::co_spawn(io,
                  relay ? relayed_phone_life(phones[i], i, server.port, t) : phone_life(phones[i], i, server.port, t),
                  net::detached);
  run_until(
      io, [&] { return t.joined == kPhones; }, 120s);
  if (t.joined != kPhones) throw std::runtime_error("phones did not join");
  for (auto& p : phones) out.push_back(std::make_unique<Outbox>(*p.ws));

  std::mt19937 random(seed);
  Result r;
  const std::string padding(96, 'x');
  t.counting = true;
  const auto start = Clock::now();
  auto next_step = start;
  int step = 0;
  const int steps = static_cast<int>(kPhase / kStep);
  while (Clock::now() - start < kPhase) {
    if (Clock::now() >= next_step && step < steps) {
      // Posts and votes spread evenly over the steps.
      const int posts_due = kPosts * (step + 1) / steps, votes_due = kVotes * (step + 1) / steps;
      for (; r.posts < posts_due; ++r.posts) {
        const int i = static_cast<int>(random() % kPhones);
        out[i]->push(seal(fmt::format(
            R"({{"v":2,"t":"qa_ask","d":{{"text":"Frage {:05} von {:03} {}","reach":"all"}}}})", r.posts, i, padding)));
      }
      for (; r.votes < votes_due; ++r.votes) {
        const int i = static_cast<int>(random() % kPhones);
        const int item = 1 + static_cast<int>(random() % static_cast<unsigned>(std::max(1, r.posts)));
        out[i]->push(seal(fmt::format(R"({{"v":2,"t":"qa_vote","d":{{"id":{},"up":true}}}})", item)));
      }
      ++step;
      next_step += kStep;
    }
    io.run_for(std::chrono::milliseconds(5));
  }
  // The views of the last changes.
  const auto settle = Clock::now();
  while (Clock::now() - settle < 2s) io.run_for(std::chrono::milliseconds(20));
  t.counting = false;
  double changes = 0, changes_opened = 0, whole = 0, changed = 0, messages = 0;
  int n_changes = 0, n_whole = 0;
  for (const auto& p : phones) {
    if (p.changes) {
      changes += static_cast<double>(p.bytes);
      changes_opened += static_cast<double>(p.opened);
      messages += static_cast<double>(p.messages);
      ++n_changes;
    } else {
      whole += static_cast<double>(p.bytes);
      changed += static_cast<double>(p.changed);
      if (n_changes == 0) messages += static_cast<double>(p.messages);
      ++n_whole;
    }
  }
  if (n_changes) {
    r.changes_per_phone = changes / n_changes;
    r.changes_opened = changes_opened / n_changes;
  }
  if (n_whole) {
    r.whole_per_phone = whole / n_whole;
    r.changed_per_phone = changed / n_whole;
  }
  r.messages_per_phone = messages / (n_changes ? n_changes : n_whole);
  for (auto& p : phones) beast::get_lowest_layer(*p.ws).close();
  io.run_for(std::chrono::milliseconds(200));
  kill(server.pid, SIGKILL);
  waitpid(server.pid, nullptr, 0);
  if (relay) {
    kill(relay->pid, SIGTERM);
    waitpid(relay->pid, nullptr, 0);
  }
  return r;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

struct Row {
  std::vector<double> changes, opened, changed, ratio, whole, messages, whole_messages;
  void add(const Result& a, const Result& b) {
    changes.push_back(a.changes_per_phone);
    opened.push_back(a.changes_opened);
    changed.push_back(a.changed_per_phone);
    ratio.push_back(a.changes_per_phone / a.changed_per_phone);
    messages.push_back(a.messages_per_phone);
    whole.push_back(b.whole_per_phone);
    whole_messages.push_back(b.messages_per_phone);
  }
};

void print_row(const char* path, const Row& row, int runs) {
  const auto c = spread(row.changes), w = spread(row.changed), q = spread(row.ratio), f = spread(row.whole);
  fmt::print("{}:\n", path);
  fmt::print("{:<44} {:>10.0f} / {:>10.0f} / {:>10.0f} B per phone (min / median / max of {})\n",
             "what changed (whole-view phones' diffs)", w.min, w.median, w.max, runs);
  fmt::print("{:<44} {:>10.0f} / {:>10.0f} / {:>10.0f} B per phone  {:.2f} / {:.2f} / {:.2f}x  (goal <= 2x) {}\n",
             "qa changes (pages with \"qa_changes\")", c.min, c.median, c.max, q.min, q.median, q.max,
             q.max <= 2 ? "ok" : "OVER");
  if (row.opened.front() != row.changes.front()) {
    const auto o = spread(row.opened);
    fmt::print("{:<44} {:>10.0f} / {:>10.0f} / {:>10.0f} B per phone\n", "  the same opened", o.min, o.median, o.max);
  }
  fmt::print("{:<44} {:>10.0f} / {:>10.0f} / {:>10.0f} B per phone  {:.1f}x the changes (median)\n",
             "whole views (all 300 without the word)", f.min, f.median, f.max, f.median / c.median);
  fmt::print("{:<44} {:>10.2f} / {:>10.2f} MB/s changes / whole views (medians, all {} phones)\n",
             "  to all phones together", c.median * kPhones / 1e6 / static_cast<double>(kPhase.count()),
             f.median * kPhones / 1e6 / static_cast<double>(kPhase.count()), kPhones);
}

}  // namespace

int main(int argc, char** argv) {
  raise_file_limit();
  std::signal(SIGPIPE, SIG_IGN);
  const int runs = argc > 1 ? std::stoi(argv[1]) : 7;
  const std::string relay_exe = argc > 2 && std::string_view(argv[2]) != "-" ? argv[2] : ZV_RELAY_EXE;
  const auto dir = zv::bench::lesson::fresh_dir("qa-changes-bench").string();
  fmt::print("{} phones, {} posts and {} votes in {} s; payload bytes of \"qa\" per phone\n", kPhones, kPosts, kVotes,
             kPhase.count());
  Row lan, relayed;
  for (int run = 0; run < runs; ++run) {
    for (const bool through_relay : {false, true}) {
      const auto exe = through_relay ? relay_exe : std::string();
      const auto tag = std::string(through_relay ? "/relay-" : "/lan-") + std::to_string(run);
      const auto a = run_phase(kWholeViewPhones, dir + tag + "-changes", 7 + run, exe);
      const auto b = run_phase(kPhones, dir + tag + "-whole", 7 + run, exe);
      (through_relay ? relayed : lan).add(a, b);
      fmt::print(
          "run {} {}: changes {:.0f} B ({:.0f} opened) in {:.1f} messages, what changed {:.0f} B ({:.2f}x); "
          "whole views {:.0f} B in {:.1f} messages ({} posts, {} votes sent)\n",
          run + 1, through_relay ? "relay" : "hall", a.changes_per_phone, a.changes_opened, a.messages_per_phone,
          a.changed_per_phone, a.changes_per_phone / a.changed_per_phone, b.whole_per_phone, b.messages_per_phone,
          a.posts, a.votes);
      std::fflush(stdout);
    }
  }
  print_row("hall network (participant server)", lan, runs);
  print_row("through the relay, the product's lesson (bytes of the relay's sealed frames)", relayed, runs);
  std::filesystem::remove_all(dir);
}
