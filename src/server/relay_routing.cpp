// Routing the engine's events to the relay's browsers.
#include "server/relay_routing.hpp"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

namespace zv::server::relay_routing {
namespace {

namespace proto = session::protocol;
using relay_writer::Nachricht;
using relay_writer::Push;
using EventReceived = rt::broadcast::Received<session::Event>;
using EventItem = rt::broadcast::Item<session::Event>;

const char* const kVollZeile = "Relay: Schreibkanal voll — Geräte werden neu synchronisiert";

}  // namespace

Exit lost() { return Exit{Exit::Kind::Lost, {}}; }
Exit done() { return Exit{Exit::Kind::Done, {}}; }

Exit writer_full() {
  std::cerr << kVollZeile << std::endl;
  return lost();
}

Nachricht nachricht(const proto::ServerMsg& msg, std::optional<std::string> to, Bildmodus modus) {
  return Nachricht{msg.to_envelope_json(), std::move(to), modus};
}

// A connection in media_files but not in media_table still gets 0, because the first test settles
// it.
Bildmodus bilder_fuer(const ConnSet& media_table, const ConnSet& media_files, std::string_view connection) {
  if (!media_table.contains(connection)) return 0;
  return media_files.contains(connection) ? 2 : 1;
}

std::optional<Exit> weiterreichen(const EventReceived& event, relay_writer::Queues& queues, const Clients& clients,
                                  const ConnSet& media_table, const ConnSet& media_files,
                                  relay_host::CountedQuestions& counted) {
  // A closed event channel brings nothing more, so the run ends as done and not as lost.
  if (std::holds_alternative<rt::broadcast::Closed>(event)) return done();
  if (const auto* lag = std::get_if<rt::broadcast::Lagged>(&event)) {
    // The run goes on: its caller has the devices resynchronised.
    std::cerr << "Relay: " << lag->missed << " Ereignisse verpasst — Geräte werden neu synchronisiert" << std::endl;
    return std::nullopt;
  }
  const auto& ev = *std::get<EventItem>(event);
  const proto::ServerMsg* msg = nullptr;
  if (const auto* all = std::get_if<session::event::Broadcast>(&ev)) msg = &all->msg;
  if (const auto* one = std::get_if<session::event::ToClient>(&ev)) msg = &one->msg;
  // Other events have no message for a browser and are passed over.
  if (!msg) return std::nullopt;

  // Each question adds one to the relay's "fragen" statistic: insert reports true only for an
  // sq_id not yet in the shared set, so an open question broadcast again is not counted twice. The
  // lock covers just the set and is released before the push.
  if (const auto* open = std::get_if<proto::QuestionOpen>(&msg->value); open && !open->closed) {
    bool first = false;
    {
      std::lock_guard lock(counted.mutex);
      first = counted.ids.insert(open->sq_id).second;
    }
    if (first) queues.push(relay_writer::roh_frame("stat", {{"fragen", 1}}));
  }
  if (const auto* all = std::get_if<session::event::Broadcast>(&ev)) {
    // The mode every device can show; one device without the media table settles it.
    Bildmodus modus = 2;
    // The smallest mode wins, as one sealed payload goes to all: devices with 2, 1 and 2 give 1,
    // and a 0 stops the loop. Without clients it stays 2.
    for (auto it = clients.begin(); it != clients.end() && modus > 0; ++it)
      modus = std::min(modus, bilder_fuer(media_table, media_files, it->second));
    if (queues.push(Nachricht{all->wire, std::nullopt, modus}) != Push::Sent) return writer_full();
    // The release frame is queued behind the message in the same queue, so the browsers' copy of
    // the session's end leaves first. A suspended session ends the run too, but without a release.
    if (std::holds_alternative<proto::msg::SessionEnd>(msg->value)) {
      queues.push(relay_writer::roh_frame("release", nlohmann::json::object()));
      return done();
    }
    if (std::holds_alternative<proto::msg::SessionSuspended>(msg->value)) return done();
    return std::nullopt;
  }
  const auto& one = std::get<session::event::ToClient>(ev);
  // A client that is not in the map did not join through this relay, so its message is skipped
  // without ending the run.
  const auto it = clients.find(one.client_id);
  if (it == clients.end()) return std::nullopt;
  if (queues.push(Nachricht{one.wire, it->second, bilder_fuer(media_table, media_files, it->second)}) != Push::Sent)
    return writer_full();
  return std::nullopt;
}

}  // namespace zv::server::relay_routing
