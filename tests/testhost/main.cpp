// zentavio-testhost --data-dir DIR [--port N] [--locale de|en] [--resources DIR] [--datenordner-blick-ms N]
//                   [--ui-dir DIR] [--participant-ports P,P,...]   (0: any free port)
// Runs the backend's start-up without windows and serves the command bridge on loopback, so that
// tests and browsers drive the real backend.
#include <pthread.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "api/server.hpp"
#include "commands/all.hpp"
#include "commands/media.hpp"
#include "media/media.hpp"
#include "host.hpp"
#include "common/i18n.hpp"
#include "common/number_locale.hpp"
#include "live/exit.hpp"
#include "rt/runtime.hpp"
#include "shell/neustart.hpp"
#include "run/startup.hpp"
#include "server/ports.hpp"

namespace {

// Waits for SIGTERM or SIGINT in a thread of its own: a long synchronous command holds the loop
// that would otherwise see the signal. The loop is asked to end once the commands already running
// have answered their callers, as the windowed program ends; past the bound a command still
// running is cut off with the process, and the transaction it holds open never commits.
constexpr auto kAuslauf = std::chrono::minutes(5);

// Ends the loop once no command is running and every answer is written; looks again shortly.
void auslaufen(boost::asio::io_context& ioc, const zv::run::Dispatcher& dispatcher,
               const zv::testhost::Server& server) {
  if (dispatcher.running() == 0 && server.unsent() == 0) return ioc.stop();
  auto timer = std::make_shared<boost::asio::steady_timer>(ioc, std::chrono::milliseconds(20));
  timer->async_wait(
      [timer, &ioc, &dispatcher, &server](const boost::system::error_code&) { auslaufen(ioc, dispatcher, server); });
}

class EndeWaechter {
 public:
  EndeWaechter(sigset_t signale, std::function<void()> anhalten)
      : signale_(signale), thread_([this, anhalten = std::move(anhalten)] { warten(anhalten); }) {}
  ~EndeWaechter() {
    {
      std::lock_guard lock(mutex_);
      fertig_ = true;
    }
    wach_.notify_all();
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  void schleife_beendet() {
    std::lock_guard lock(mutex_);
    schleife_aus_ = true;
    wach_.notify_all();
  }

 private:
  void warten(const std::function<void()>& anhalten) {
    int signal = 0;
    if (sigwait(&signale_, &signal) != 0) return;
    std::unique_lock lock(mutex_);
    if (fertig_) return;
    anhalten();
    if (wach_.wait_for(lock, kAuslauf, [this] { return schleife_aus_ || fertig_; })) return;
    std::fprintf(stderr, "signal %d during a long command: ending without it\n", signal);
    std::_Exit(128 + signal);
  }

  sigset_t signale_;
  std::mutex mutex_;
  std::condition_variable wach_;
  bool schleife_aus_ = false;
  bool fertig_ = false;
  std::thread thread_;
};

int usage() {
  std::cerr << "usage: zentavio-testhost --data-dir DIR [--port N] [--locale de|en] [--resources DIR]"
               " [--datenordner-blick-ms N] [--ui-dir DIR] [--participant-ports P,P,...]\n";
  return 2;
}

// "8712,8713" or "0"; nothing else.
std::optional<std::vector<std::uint16_t>> port_list(std::string_view text) {
  std::vector<std::uint16_t> ports;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto piece = text.substr(0, comma);
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), port);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    ports.push_back(port);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (ports.empty()) return std::nullopt;
  return ports;
}

}  // namespace

int main(int argc, char** argv) {
  zv::shell::neustart::merken(argc, argv);
  // The process locale as the windowed program has it after GTK's start: from the environment,
  // numbers "C". Checks run with LANG=de_DE.UTF-8 so that a number that follows the locale shows.
  std::setlocale(LC_ALL, "");
  zv::common::number_locale::keep_c_numbers();
  zv::run::StartOptions options;
  std::filesystem::path data_dir;
  std::filesystem::path resources;
  std::filesystem::path ui_dir;
  unsigned short port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string_view value = argv[++i];
    if (arg == "--data-dir") {
      data_dir = value;
    } else if (arg == "--ui-dir") {
      ui_dir = value;
    } else if (arg == "--resources") {
      resources = value;
    } else if (arg == "--port") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size()) return usage();
    } else if (arg == "--datenordner-blick-ms") {
      // Shortens the data folder's rhythm (a look every N ms, a save attempt every 10 N ms).
      unsigned ms = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (ec != std::errc() || end != value.data() + value.size() || ms == 0) return usage();
      options.datenordner_blick = std::chrono::milliseconds(ms);
    } else if (arg == "--participant-ports") {
      auto ports = port_list(value);
      if (!ports) return usage();
      zv::server::set_participant_ports(std::move(*ports));
    } else if (arg == "--locale" && (value == "de" || value == "en")) {
      zv::common::i18n::set_locale(value);
    } else {
      return usage();
    }
  }
  if (data_dir.empty()) return usage();
  std::signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread starts, so that only the watcher below takes them.
  sigset_t ende_signale;
  sigemptyset(&ende_signale);
  sigaddset(&ende_signale, SIGTERM);
  sigaddset(&ende_signale, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ende_signale, nullptr);

  boost::asio::io_context ioc;
  auto hub = zv::testhost::make_hub();
  zv::testhost::HostApp app(std::filesystem::absolute(data_dir), ioc, hub);
  if (!resources.empty()) app.set_resource_dir(std::filesystem::absolute(resources));
  zv::commands::AppState state;
  if (auto started = zv::run::start_backend(state, app, options); !started) {
    std::cerr << started.error().message << "\n";
    return 1;
  }
  auto registry = zv::commands::Registry::standard();
  zv::commands::bind_all(registry);
  zv::run::Dispatcher dispatcher(registry, state, app);

  zv::testhost::Server server(ioc, dispatcher, hub, port);
  EndeWaechter waechter(ende_signale, [&] {
    boost::asio::post(ioc, [&] {
      dispatcher.close();
      server.stop();
      auslaufen(ioc, dispatcher, server);
    });
  });
  server.serve_media(zv::media::media_dir(app));
  if (!ui_dir.empty()) server.serve_ui_from(std::filesystem::absolute(ui_dir));
  server.start();
  std::cout << "listening on http://127.0.0.1:" << server.port() << std::endl;
  ioc.run();
  waechter.schleife_beendet();

  if (state.dienst) zv::api::anhalten(*state.dienst);
  // As the program: a lesson whose changes could not all be stored ends with a failure status.
  bool stored = true;
  if (state.session_manager && state.store)
    stored = zv::live::end_session_on_exit(*state.session_manager, *state.store);
  zv::run::stop_backend(state);
  zv::rt::shutdown();
  return stored ? 0 : 1;
}
