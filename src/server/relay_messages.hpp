#pragma once
// The participants' and the relay's messages of one relay run: joins, answers and the wall's
// messages become engine commands, metadata and remote-control requests are answered here, and
// each connection's payloads are paced and taken once.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rt/broadcast.hpp"
#include "server/relay_host.hpp"
#include "server/relay_inbound.hpp"
#include "server/relay_routing.hpp"
#include "server/relay_uploads.hpp"
#include "server/relay_writer.hpp"
#include "session/events.hpp"
#include "session/rate_limit.hpp"

namespace zv::server::relay_messages {

using relay_host::Exit;
using relay_routing::Clients;
using relay_routing::ConnSet;
using RefusalTimes = std::map<std::string, std::chrono::steady_clock::time_point, std::less<>>;

// The remote-control refusal for a connection, at most one per `gap`; records the time it gives one.
std::optional<session::protocol::ServerMsg> fern_abweisen(RefusalTimes& times, const std::string& connection,
                                                          std::chrono::milliseconds gap = std::chrono::seconds(1));

// The clock the connections' limits count in.
std::uint64_t steady_ms();

class Messages {
 public:
  // Hands the events broadcast before the marker was taken to the browsers, so that a join's
  // answer comes after them; an exit ends the run.
  using CatchUp = std::function<std::optional<Exit>(rt::broadcast::Receiver<session::Event>& marker)>;

  Messages(relay_host::Ctx& ctx, boost::asio::any_io_executor ex, std::shared_ptr<relay_writer::Queues> queues,
           CatchUp catch_up);

  boost::asio::awaitable<std::optional<Exit>> on_frame(relay_inbound::Eingang eingang);
  // Tells the relay of joined devices that have done nothing since `options.idle_place`.
  void tell_idle();

  // The joined devices and how each gets pictures, as the events' routing needs them.
  const Clients& clients() const { return clients_; }
  const ConnSet& media_table() const { return media_table_; }
  const ConnSet& media_files() const { return media_files_; }

 private:
  bool admitted(const std::string& connection, const crypto::NonceStamp& stamp,
                const session::protocol::ClientMsg& msg);
  void note_page(const std::string& connection, const std::vector<std::string>& caps);
  bool in_room(const std::string& connection) const;
  void confirm(const std::string& connection);
  void note_active(const std::string& connection);
  std::string source_of(const std::string& connection) const;
  boost::asio::awaitable<bool> send_engine(session::EngineCmd c);
  void answer(const std::string& connection, const session::protocol::ServerMsg& msg);
  std::optional<Exit> must_queue(relay_writer::Out item);
  std::shared_ptr<relay_uploads::Abrufer> abrufer() const;
  boost::asio::awaitable<std::optional<Exit>> on_client(const std::string& connection,
                                                        session::protocol::ClientMsg msg);
  std::optional<session::EngineCmd> on_answer(const std::string& connection, const std::string& client,
                                              session::protocol::client::AnswerSubmit m);
  boost::asio::awaitable<std::optional<Exit>> on_join(const std::string& connection, session::protocol::client::Join j);

  relay_host::Ctx& ctx_;
  boost::asio::any_io_executor ex_;  // the run's strand
  std::shared_ptr<relay_writer::Queues> queues_;
  CatchUp catch_up_;
  std::map<std::string, std::string, std::less<>> peers_;  // connection -> client id
  // The pages the relay turned away, by their own word in their hello: a page retrying a full room
  // counts once.
  std::set<std::string, std::less<>> rejected_pages_;
  Clients clients_;
  ConnSet media_table_;
  ConnSet media_files_;
  RefusalTimes refusals_;
  ConnSet older_pages_;  // connections whose accepted join or login came from an older page
  // Messages that change nothing, per connection: the remote's page asks for the status once a
  // second and after each key, a phone answers each ping.
  session::RateLimiter quiet_;
  // Payloads that change something, per connection, at the engine's pace for a device.
  session::RateLimiter paced_;
  std::map<std::string, std::string, std::less<>> sources_;  // connection -> the relay's digest
  std::set<std::string, std::less<>> confirmed_;             // connections told to the relay
  // When each connection last sent a payload that changes something, and those told to the relay as idle.
  std::map<std::string, std::uint64_t, std::less<>> active_ms_;
  std::set<std::string, std::less<>> idle_told_;
  std::chrono::steady_clock::time_point full_said_{};  // when a full memory was last written to the log
};

}  // namespace zv::server::relay_messages
