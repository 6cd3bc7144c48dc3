#pragma once
// The per-device views the engine pushes after a change: free-group lists, group hints, the
// question-and-answer wall, per-question scores and the podium. Each runs on the engine task,
// reads the state and hands `ToClient` or `Broadcast` events to a sink: the engine's event sender
// (a send without subscribers is simply dropped), or a handler's own queue, so that the views go
// out in order with the handler's other events and not at all when the handler fails.
#include <cstdint>
#include <functional>
#include <string_view>

#include "rt/broadcast.hpp"
#include "session/events.hpp"
#include "session/protocol.hpp"

namespace zv::session::state {
class SessionState;
}

namespace zv::session::broadcast {

using EventSender = rt::broadcast::Sender<Event>;
using EventSink = std::function<void(Event)>;
// A sink that sends straight on the broadcast.
EventSink to_sender(EventSender& events);

// A participant entry that is connected and a person (neither "plenum" nor a "group-" slot).
bool connected_person(std::string_view client_id, bool connected);

// The free groups as this device sees them: letter groups in group order, its own letter.
protocol::FreeGroups free_groups_for(const state::SessionState& s, std::string_view client_id);

// "free_groups" to every connected person.
void broadcast_free_groups(const state::SessionState& s, const EventSink& emit);
// "group_info" to every member of every group of the group phase, connected or not.
void broadcast_group_info(const state::SessionState& s, const EventSink& emit);
// "qa", the wall as that device sees it, to every connected person; to a device that takes
// changes, what changed since what it holds (nothing when nothing did), which it holds then.
void broadcast_qa(state::SessionState& s, const EventSink& emit);
// "score" for a revealed question to every connected person; nothing for any other question.
void sende_bilanz(const state::SessionState& s, std::int64_t sq_id, const EventSink& emit);
// While a podium is shown: recomputes and stores it, sends "podium" to all devices and
// "podium_mine" to every connected person. The only helper that changes the state.
void podium_neu(state::SessionState& s, const EventSink& emit);

}  // namespace zv::session::broadcast
