#pragma once
// One run of the host connection to the relay: participants' sealed envelopes become engine
// commands, some messages are answered here (metadata, remote control), uploads are fetched from
// the relay's file store (relay_uploads), and the engine's events are routed to the browsers through the writer.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "rt/broadcast.hpp"
#include "server/relay_host.hpp"
#include "server/relay_writer.hpp"
#include "session/events.hpp"

namespace zv::server::relay_bridge {

using relay_host::Exit;
using relay_writer::Bildmodus;

using ConnSet = std::set<std::string, std::less<>>;
using Clients = std::map<std::string, std::string, std::less<>>;  // client id -> connection id
using RefusalTimes = std::map<std::string, std::chrono::steady_clock::time_point, std::less<>>;

struct RunResult {
  Exit exit;
  relay_writer::Medien medien;
};

// Runs until the connection is lost, replaced or no longer needed, on a strand of its own: the
// socket's strand only reads and writes.
boost::asio::awaitable<RunResult> bridge(relay_host::Ctx& ctx, std::shared_ptr<relay_socket::RelaySocket> socket,
                                         relay_writer::Medien medien);

// A server message as the writer queues it: to one connection, or with none to every browser.
relay_writer::Nachricht nachricht(const session::protocol::ServerMsg& msg, std::optional<std::string> to,
                                  Bildmodus modus = 0);

// 0 without "media_table", 2 with "media_table" and "media_files", else 1.
Bildmodus bilder_fuer(const ConnSet& media_table, const ConnSet& media_files, std::string_view connection);

// The remote-control refusal for a connection, at most one per `gap`; records the time it gives one.
std::optional<session::protocol::ServerMsg> fern_abweisen(RefusalTimes& times, const std::string& connection,
                                                          std::chrono::milliseconds gap = std::chrono::seconds(1));

// What one engine event (or receive error) means for the relay; an exit ends the run.
std::optional<Exit> weiterreichen(const rt::broadcast::Received<session::Event>& event, relay_writer::Queues& queues,
                                  const Clients& clients, const ConnSet& media_table, const ConnSet& media_files,
                                  relay_host::CountedQuestions& counted);

}  // namespace zv::server::relay_bridge
