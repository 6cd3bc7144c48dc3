// A participant server for the remote page in the browser: prints "ready PORT CODE", then one line
// "taste NAME" per key press the notifier receives; ends when standard input closes.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "rt/runtime.hpp"
#include "server/fernbedienung.hpp"
#include "server/participant_server.hpp"
#include "session/engine.hpp"

// Stands in for the whole program around the remote: no engine runs here. The handle passed to the
// server only wraps the sender of a command channel that nothing in main reads and an event
// channel that nothing here sends on.
int main() {
  namespace server = zv::server;
  auto commands = zv::rt::mpsc::channel<zv::session::EngineCmd>(8);
  auto [events, first] = zv::rt::broadcast::channel<zv::session::Event>(8);
  zv::session::EngineHandle engine{std::move(commands.sender), events};
  // std::endl flushes each line, so a process reading through a pipe sees the key press at once
  // and not when a buffer fills.
  server::fernbedienung::zugang().melder([](const std::string& taste) { std::cout << "taste " << taste << std::endl; });
  server::fernbedienung::stand_setzen({{"session", true},
                                       {"titel", "Frage 3"},
                                       {"position", "3 / 7"},
                                       {"haupt", "Schließen"},
                                       {"hauptAus", false},
                                       {"vor", true},
                                       {"zurueck", true},
                                       {"aufloesen", false},
                                       {"offen", ""},
                                       {"antworten", 4},
                                       {"teilnehmende", 12}});
  server::StartArgs args;
  args.code = "123456";
  args.media_dir = "/tmp";
  args.mode = "pseudonym";
  server::ServerOptions options;
  // Port 0 lets the system choose a free port, so several runs do not collide; the ready line
  // prints the port from the started handle.
  options.ports = {0};
  auto started = server::start_with(args, engine, options);
  if (!started) return 1;
  std::cout << "ready " << started->port << " " << server::fernbedienung::code_neu() << std::endl;
  std::string line;
  // The text read is thrown away; the loop only blocks main until the input ends.
  while (std::getline(std::cin, line)) {
  }
  // The server stops while the runtime is still up; the runtime goes last.
  started->stop();
  zv::rt::shutdown();
}
