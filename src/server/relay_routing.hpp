#pragma once
// The engine's events routed to the relay's browsers: each server message queued for the writer,
// to one connection or to all, with the pictures in the form the receivers understand.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "rt/broadcast.hpp"
#include "server/relay_host.hpp"
#include "server/relay_writer.hpp"
#include "session/events.hpp"

namespace zv::server::relay_routing {

using relay_host::Exit;
using relay_writer::Bildmodus;

using ConnSet = std::set<std::string, std::less<>>;
using Clients = std::map<std::string, std::string, std::less<>>;  // client id -> connection id

// A server message as the writer queues it: to one connection, or with none to every browser.
relay_writer::Nachricht nachricht(const session::protocol::ServerMsg& msg, std::optional<std::string> to,
                                  Bildmodus modus = 0);

// 0 without "media_table", 2 with "media_table" and "media_files", else 1.
Bildmodus bilder_fuer(const ConnSet& media_table, const ConnSet& media_files, std::string_view connection);

// What one engine event (or receive error) means for the relay; an exit ends the run. Missed
// events are logged and end nothing: the caller resynchronises its devices.
std::optional<Exit> weiterreichen(const rt::broadcast::Received<session::Event>& event, relay_writer::Queues& queues,
                                  const Clients& clients, const ConnSet& media_table, const ConnSet& media_files,
                                  relay_host::CountedQuestions& counted);

// The run's ends: the connection lost (its devices resynchronise on the next), or no longer needed.
Exit lost();
Exit done();
// A message that must not be lost met a full writer queue: logged, and the connection given up.
Exit writer_full();

}  // namespace zv::server::relay_routing
