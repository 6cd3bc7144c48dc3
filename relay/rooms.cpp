/*
 * Keeps the live rooms and moves frames between each room's one host and its browsers. Connection
 * text enters through on_text, which goes by the peer's state: a first frame is taken as a
 * greeting, and later frames are routed or dropped. A browser's payload passes the size, rate and
 * byte limits before it reaches the host; a host's payload goes to one browser or to all. The
 * public methods lock mutex_, which is not recursive, so the private ones rely on it being held
 * and must not call back into public ones. Rooms hold peers weakly, and a room's browser map and
 * its two counters have to change together.
 */
#include "rooms.hpp"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common/json/plain_form.hpp"
#include "common/json/strict.hpp"
#include "tokens.hpp"

namespace zv::relay::rooms {
namespace {

// selftest_visit stores the time of the visit; sweep_locked forgets an id once more than 86400
// seconds have passed since then.
constexpr std::int64_t kSelftestSeconds = 24 * 3600;
constexpr std::size_t kSelftestMax = 100000;
// The longest word a page may name itself by in its hello (its own is ten characters).
constexpr std::size_t kPageWordLimit = 64;

// Gives null for a non-object as well as for a missing key, so callers can probe any parsed frame
// without checking its shape first. The pointer leads into `d` and is valid only as long as `d`
// is.
const nlohmann::json* member(const nlohmann::json& d, const char* key) {
  if (!d.is_object()) return nullptr;
  const auto it = d.find(key);
  return it == d.end() ? nullptr : &*it;
}

// A member of another type reads the same as a missing one: null.
const std::string* text_member(const nlohmann::json& d, const char* key) {
  const auto* v = member(d, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

void log(std::string_view line) { std::cerr << "relay: " << line << std::endl; }

namespace plain_form = common::json::plain_form;

// For pacing by bytes. Unlike clock_, which gives seconds since the epoch, this clock never runs
// backwards when the system time is set.
std::uint64_t steady_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Messages, thousands a second in a full room, in the forms their senders write them: read and
// written without a JSON tree when their strings are plain. Any other text is parsed as a frame.
constexpr std::array<std::string_view, 2> kBrowserMessage = {R"({"v":2,"t":"msg","d":{"payload":")", R"("}})"};
// The pieces are the fixed text around the strings: two pieces enclose one string, three enclose
// two. on_text reads the payload at index 0 and the addressee at index 1, so the order of the
// pieces matters.
constexpr std::array<std::string_view, 2> kHostMessageToAll = {R"({"d":{"payload":")", R"("},"t":"msg","v":1})"};
constexpr std::array<std::string_view, 3> kHostMessageToOne = {R"({"d":{"payload":")", R"(","to":")",
                                                               R"("},"t":"msg","v":1})"};

// Of browsers waiting for their host's proof, oldest first: the oldest that has sent nothing since
// its hello, else the oldest. A phone sends its sealed join at once, a device that knows only the
// room code sends nothing: hellos topped up however fast go before a phone that has sent its join.
std::deque<std::weak_ptr<Peer>>::iterator first_to_go(std::deque<std::weak_ptr<Peer>>& waiting) {
  // Expired entries do not count as silent. The deque must not be empty, since the caller
  // dereferences the result. With 300, 0 and 0 bytes sent, the second entry goes; with 300 and 20,
  // the first.
  const auto silent = std::find_if(waiting.begin(), waiting.end(), [](const std::weak_ptr<Peer>& w) {
    const auto p = w.lock();
    return p && p->sent_unconfirmed == 0;
  });
  return silent == waiting.end() ? waiting.begin() : silent;
}

}  // namespace

// The hand-built text and the frame() fallback must stay the same message: keys in sorted order,
// as the JSON library writes them, and version 1. Strings that are not plain take the fallback,
// where the library escapes them.
Shared message_to_host(std::string_view cid, std::string_view payload) {
  if (plain_form::is_plain(cid) && plain_form::is_plain(payload))
    return std::make_shared<const std::string>(std::string(R"({"d":{"from":")")
                                                   .append(cid)
                                                   .append(R"(","payload":")")
                                                   .append(payload)
                                                   .append(R"("},"t":"msg","v":1})"));
  return frame("msg", {{"from", cid}, {"payload", payload}});
}

Shared message_to_browser(std::string_view payload) {
  if (plain_form::is_plain(payload))
    return std::make_shared<const std::string>(
        std::string(R"({"d":{"payload":")").append(payload).append(R"("},"t":"msg","v":1})"));
  return frame("msg", {{"payload", payload}});
}

// The result is immutable and shared, so one buffer can sit in the queues of many peers at once.
Shared frame(std::string_view t, const nlohmann::json& d) {
  nlohmann::json f = nlohmann::json::object();
  f["v"] = 1;
  f["t"] = t;
  f["d"] = d;
  return std::make_shared<const std::string>(common::json::dump(f));
}

Shared error_frame(std::string_view code) { return frame("error", {{"code", code}}); }

namespace {
// The host's word that a browser was turned away, with the page it came from when known.
Shared rejected(const Peer& browser) {
  nlohmann::json d = {{"cid", browser.cid}};
  if (!browser.page.empty()) d["c"] = browser.page;
  return frame("peer_rejected", d);
}
}  // namespace

// Holds `book` and `store` by reference, so both must outlive the relay. `room_limit` is the
// ceiling for each room: a host can ask for less, not for more.
Relay::Relay(std::size_t room_limit, reservations::Book& book, file_store::Store& store, Clock clock)
    : room_limit_(room_limit), book_(book), store_(store), clock_(std::move(clock)) {}

// The error is queued before finish(), which sends the queue and then closes. Done makes on_text
// ignore whatever still arrives. This does not take a browser out of its room; for one that has
// joined, use drop_browser, which also corrects the counters.
void Relay::refuse(Peer& peer, std::string_view code) {
  peer.send(error_frame(code));
  peer.state = PeerState::Done;
  peer.finish();
}

void Relay::on_text(const std::shared_ptr<Peer>& peer, std::string_view text) {
  const std::lock_guard lock(mutex_);
  if (peer->state == PeerState::Done) return;
  if (peer->state == PeerState::Joined && !peer->is_host) return browser_frame(peer, text);
  if (peer->state == PeerState::Joined) {
    // Tried on the raw text first, so that common host messages need no parse. A text that fits
    // neither form falls through to the parser and can still be a valid message there.
    if (const auto to_all = plain_form::match(text, kHostMessageToAll))
      return host_message(peer, (*to_all)[0], nullptr);
    if (const auto to_one = plain_form::match(text, kHostMessageToOne)) {
      const std::string to((*to_one)[1]);
      return host_message(peer, (*to_one)[0], &to);
    }
  }
  // Spent before parsing, so a malformed host greeting counts too. With kHostHellosPerWindow at
  // 20, the 21st greeting of a window is refused.
  if (peer->state == PeerState::Greeting && peer->is_host && !host_hello_allowed(peer->address))
    return refuse(*peer, "rate_limited");

  const auto parsed = common::json::parse(text, {.max_depth = 16});
  const auto* t = parsed ? text_member(*parsed, "t") : nullptr;
  // Stands in for a missing "d", so host_frame always has something to refer to. It is JSON null,
  // in which member() finds nothing; a "release" needs no "d" and still works.
  static const nlohmann::json none;
  const auto* d = parsed ? member(*parsed, "d") : nullptr;
  // Hellos to a live room spend their address's budget only when they come to nothing.
  if (peer->state == PeerState::Greeting && !peer->is_host && !(t && *t == "hello" && live_room(d)) &&
      !stray_hello_allowed(peer->address))
    return refuse(*peer, "rate_limited");
  if (peer->state == PeerState::Greeting) {
    if (!t || *t != "hello" || !d) return refuse(*peer, "bad_hello");
    return peer->is_host ? host_hello(peer, *d) : browser_hello(peer, *d);
  }
  // Only a joined host gets this far. A frame of its that does not parse or has no "t" is ignored,
  // and the connection stays open.
  if (t) host_frame(peer, *t, d ? *d : none);
}

// Every refusal comes before rooms_ is changed, so a failed greeting leaves a running room, its
// host and its browsers as they were.
void Relay::host_hello(const std::shared_ptr<Peer>& peer, const nlohmann::json& d) {
  const auto* role = text_member(d, "role");
  const auto* room = text_member(d, "room");
  const auto* token = text_member(d, "host_token");
  if (!role || *role != "host" || !room || !file_store::valid_room(*room) || !token || token->empty() ||
      token->size() > 512)
    return refuse(*peer, "bad_hello");

  int days = 1;
  // An unsigned value is capped at 1000 before the cast, because one above the signed range would
  // turn negative: 2^64-1 reaches clamp_days as 1000. Without a whole number the reservation is
  // asked for one day.
  if (const auto* v = member(d, "reserve_days"); v && v->is_number_integer())
    days = reservations::clamp_days(v->is_number_unsigned()
                                        ? static_cast<long long>(std::min<std::uint64_t>(v->get<std::uint64_t>(), 1000))
                                        : v->get<long long>());
  const auto live = rooms_.find(*room);
  // A host that greets again for its own live room from the same address adds no room. At 50 live
  // rooms it can still reconnect, while a greeting for a 51st is refused.
  const bool hosted_here =
      live != rooms_.end() && live->second.host.lock() && live->second.host_address == peer->address;
  if (!hosted_here && live_rooms_of(peer->address) >= kLiveRoomsPerAddress) {
    log("host hello for room " + *room + " refused: too many rooms from one address");
    return refuse(*peer, "too_many_rooms");
  }
  const auto digest = tokens::digest(*token);
  // Asked last, so a greeting refused for its form or for its address's room count never reaches
  // the book.
  if (book_.claim(*room, digest, days, clock_()) == reservations::Claim::Taken) {
    log("room " + *room + " refused to another host");
    return refuse(*peer, "room_taken");
  }

  Room& r = rooms_[*room];
  // The old host is marked Done here and replaced below. When its connection closes later,
  // on_closed sees that the room's host is another peer and leaves the room alone. Its browsers
  // are told to go as well, and greet the new host afresh.
  if (auto old = r.host.lock(); old && old != peer) {
    old->send(error_frame("replaced"));
    old->state = PeerState::Done;
    old->finish();
    drop_browsers(r);
    log("room " + *room + " taken over by its host");
  }
  r.host = peer;
  r.host_address = peer->address;
  // Derived from the room's name under the relay's secret: the same digests after the host
  // reconnects, so its budgets carry over.
  if (r.source_key.empty()) r.source_key = tokens::keyed_digest(source_secret_, *room);
  const auto* confirms = member(d, "confirms");
  // Absent or not a boolean means false: browsers then hold a place from their hello on.
  r.confirms = confirms && confirms->is_boolean() && confirms->get<bool>();
  r.limit = room_limit_;
  // With room_limit_ at 500, a wish for 30 gives 30 and one for 9000 gives 500. Zero, a negative
  // number or no number keeps 500.
  if (const auto* m = member(d, "max_participants"); m && m->is_number_unsigned() && m->get<std::uint64_t>() > 0)
    r.limit = static_cast<std::size_t>(std::min<std::uint64_t>(m->get<std::uint64_t>(), room_limit_));
  peer->room = *room;
  peer->state = PeerState::Joined;
  peer->proved();
  peer->send(frame("hello_ok", {{"files", store_.usable()}, {"max_participants", r.limit}}));
  log("room " + *room + " host connected");
}

// The cid is given out before the check for a full room, because the host's "peer_rejected" names
// it. next_cid_ runs across all rooms, so no two connections share a cid. The new browser enters
// the map and the counters only after the last possible refusal.
void Relay::browser_hello(const std::shared_ptr<Peer>& peer, const nlohmann::json& d) {
  const auto* role = text_member(d, "role");
  const auto* room = text_member(d, "room");
  peer->greeted = true;  // a hello to a live room: it comes to something, or counts
  if (!role || *role != "participant" || !room || !file_store::valid_room(*room)) {
    count_if_nothing(*peer);
    return refuse(*peer, "bad_hello");
  }
  const auto it = rooms_.find(*room);
  std::shared_ptr<Peer> host = it == rooms_.end() ? nullptr : it->second.host.lock();
  if (!host || host->state != PeerState::Joined) return refuse(*peer, "no_host");
  Room& r = it->second;
  peer->cid = std::to_string(++next_cid_);
  if (const auto* page = text_member(d, "c"); page && page->size() <= kPageWordLimit) peer->page = *page;
  // free_idle_place closes a browser when it succeeds, so it must be asked only when the room is
  // full. At 30 of 30 with one marked idle, that one goes and the newcomer continues; with none
  // idle the newcomer is refused.
  if (r.confirmed >= r.limit && !free_idle_place(r)) {
    host->send(rejected(*peer));
    count_if_nothing(*peer);
    return refuse(*peer, "room_full");
  }
  // A whole class may be on its way in at once: as many may wait as the room holds.
  if (r.confirms && r.unconfirmed >= std::max(kUnconfirmedPerRoom, r.limit)) drop_oldest_unconfirmed(r);
  // The relay keeps only the digest; the token itself goes out once, in the "hello_ok" below. Its
  // entry carries the browser's confirmed state, and access() refuses it until that is true.
  const auto up = tokens::fresh();
  peer->up_digest = tokens::digest(up);
  peer->room = *room;
  peer->state = PeerState::Joined;
  peer->confirmed = !r.confirms;
  up_tokens_[peer->up_digest] = UpToken{*room, 0, peer->confirmed};
  r.browsers[peer->cid] = peer;
  if (peer->confirmed) {
    ++r.confirmed;
    peer->proved();
  }
  if (r.confirms) {
    ++r.unconfirmed;
    // Confirmed and departed browsers stay in the deque until someone clears it.
    // drop_oldest_unconfirmed does so only when too many wait, which may never happen in a room
    // that confirms quickly; so from 1000 entries on, each arrival clears it too.
    if (r.arrivals.size() >= 2 * kUnconfirmedPerRoom)
      std::erase_if(r.arrivals, [](const std::weak_ptr<Peer>& w) {
        const auto p = w.lock();
        return !p || p->confirmed || p->state != PeerState::Joined;
      });
    r.arrivals.push_back(peer);
  }
  // The only place that fills unproven_: browsers that greeted before their address had spent its
  // budget are not held to the smaller number.
  if (hellos_spent(peer->address)) hold_unproven(peer);
  // Before any of the browser's messages, to a host that speaks of its browsers: where it comes
  // from, as a digest only this room uses.
  if (r.confirms)
    host->send(frame("peer_join", {{"cid", peer->cid}, {"src", tokens::keyed_digest(r.source_key, peer->address)}}));
  peer->send(frame("hello_ok", {{"files", store_.usable()}, {"up", up}}));
}

// Counts within one second of clock_: 50 messages pass, the 51st is answered with an error, and
// the rest of that second is dropped silently. The count starts anew with the next second, so 50
// late in one second and 50 early in the next all pass.
bool Relay::browser_within_rate(Peer& peer) {
  const auto now = clock_();
  if (peer.rate_second != now) {
    peer.rate_second = now;
    peer.rate_count = 0;
    peer.rate_told = false;
  }
  if (++peer.rate_count <= kBrowserMessagesPerSecond) return true;
  if (!peer.rate_told) peer.send(error_frame("rate_limited"));
  peer.rate_told = true;
  return false;
}

// Size, count and bytes are checked on the raw text, so a flood is turned away before any parsing.
// A frame dropped here leaves the connection open.
void Relay::browser_frame(const std::shared_ptr<Peer>& peer, std::string_view text) {
  if (text.size() > kBrowserSoftLimit) return peer->send(error_frame("too_large"));
  if (!browser_within_rate(*peer)) return;
  // Paced by bytes too: copies of a large frame would otherwise fill the host's link, and the
  // class's answers behind them would be dropped when its queue is full.
  if (!frame_bytes_.take_command(peer->cid, steady_ms(), static_cast<double>(text.size()))) return;
  // Matches one exact spelling. Other key orders, spaces or escapes go through the parser below
  // and end in the same to_host call.
  if (const auto plain = plain_form::match(text, kBrowserMessage)) return to_host(*peer, (*plain)[0]);
  const auto parsed = common::json::parse(text, {.max_depth = 16});
  if (!parsed) return;
  const auto* t = text_member(*parsed, "t");
  const auto* d = member(*parsed, "d");
  const auto* payload = d ? text_member(*d, "payload") : nullptr;
  if (!t || *t != "msg" || !payload) return;
  to_host(*peer, *payload);
}

// Nothing is kept for later: without a joined host the payload is lost. This may drop the browser
// from its room, which erases the room's weak pointer; the caller's shared pointer keeps the peer
// alive meanwhile.
void Relay::to_host(Peer& browser, std::string_view payload) {
  const auto it = rooms_.find(browser.room);
  if (it == rooms_.end()) return;
  auto host = it->second.host.lock();
  if (!host || host->state != PeerState::Joined) return;
  // A host that does not confirm: a first message is all the proof there is.
  if (!it->second.confirms) prove(browser);
  if (!browser.confirmed) {
    // The sum also tells first_to_go that this browser has spoken. The limit is 65536 bytes in
    // total: after 40000, a payload of 30000 makes 70000, so it is not forwarded and the browser
    // is closed.
    browser.sent_unconfirmed += payload.size();
    if (browser.sent_unconfirmed > kUnconfirmedBytes) return drop_browser(it->second, browser, "rate_limited");
  }
  // The host's queue is full: the browser's message goes, the host stays. One that has not proved
  // the key goes with it.
  if (host->backlog.load() + payload.size() > kQueueLimit) {
    if (!browser.confirmed) return drop_browser(it->second, browser, "rate_limited");
    return;
  }
  host->send(message_to_host(browser.cid, payload));
}

void Relay::host_message(const std::shared_ptr<Peer>& peer, std::string_view payload, const std::string* to) {
  const auto it = rooms_.find(peer->room);
  if (it == rooms_.end() || it->second.host.lock() != peer) return;
  Room& r = it->second;
  const auto out = message_to_browser(payload);
  // An addressee that has left gets nothing, and the return below is essential: without it a
  // message meant for one browser would go on to all.
  if (to) {
    const auto b = r.browsers.find(*to);
    if (b != r.browsers.end())
      if (auto browser = b->second.lock()) browser->send(out);
    return;
  }
  // One shared buffer for every browser of the room.
  for (auto& [cid, weak] : r.browsers)
    if (auto browser = weak.lock()) browser->send(out);
}

// Acts only for the peer that is the room's host now. Unknown types are ignored. Messages arrive
// here when their text did not fit the quick forms in on_text.
void Relay::host_frame(const std::shared_ptr<Peer>& peer, const std::string& t, const nlohmann::json& d) {
  const auto it = rooms_.find(peer->room);
  if (it == rooms_.end() || it->second.host.lock() != peer) return;
  Room& r = it->second;
  if (t == "msg") {
    if (const auto* payload = text_member(d, "payload")) host_message(peer, *payload, text_member(d, "to"));
  } else if (t == "peer_ok") {
    if (const auto* cid = text_member(d, "cid")) confirm(r, *cid);
  } else if (t == "peer_idle") {
    if (const auto* cid = text_member(d, "cid")) mark_idle(r, *cid);
  } else if (t == "stat") {
    if (const auto* n = member(d, "fragen"); n && n->is_number_unsigned())
      r.questions += std::min<std::uint64_t>(n->get<std::uint64_t>(), 1000);
  } else if (t == "release") {
    const std::string room = peer->room;
    log("room " + room + " released after " + std::to_string(r.questions) + " questions");
    book_.release(room);
    store_.remove_room(room);
    // `r` refers into rooms_, so the entry is erased last. With the room gone, on_closed finds
    // nothing when this host's connection closes and does not report it to the book as having
    // left.
    drop_browsers(r);
    // The tokens end at once here, without the grace period that on_closed gives them.
    for (auto u = up_tokens_.begin(); u != up_tokens_.end();)
      u = u->second.room == room ? up_tokens_.erase(u) : std::next(u);
    peer->state = PeerState::Done;
    peer->finish();
    rooms_.erase(it);
  }
}

// Turns a waiting browser into one that holds a place. For one already confirmed it only clears
// the idle mark. The flag and both counters change together, because drop_browser and on_closed
// choose the counter to lower by the flag.
void Relay::confirm(Room& room, const std::string& cid) {
  const auto b = room.browsers.find(cid);
  if (b == room.browsers.end()) return;
  const auto browser = b->second.lock();
  if (!browser || browser->state != PeerState::Joined) return;
  // A browser its host marked idle that acts again keeps its place.
  browser->idle_since = 0;
  if (browser->confirmed) return;
  // The room may have filled since this browser's hello, so the limit is checked again. Being
  // unconfirmed itself, it cannot be the idle one that is closed.
  if (room.confirmed >= room.limit && !free_idle_place(room)) {
    if (auto host = room.host.lock()) host->send(rejected(*browser));
    return drop_browser(room, *browser, "room_full");
  }
  browser->confirmed = true;
  browser->proved();
  prove(*browser);
  --room.unconfirmed;
  ++room.confirmed;
  // From here on access() accepts the browser's upload token.
  if (const auto u = up_tokens_.find(browser->up_digest); u != up_tokens_.end()) u->second.confirmed = true;
}

// Marks are running numbers, not times, and a repeated mark keeps the first. If A gets 1 and B
// gets 2, marking A again changes nothing and A goes first; once confirm clears A, its next mark
// is 3 and B goes first.
void Relay::mark_idle(Room& room, const std::string& cid) {
  const auto b = room.browsers.find(cid);
  if (b == room.browsers.end()) return;
  const auto browser = b->second.lock();
  if (browser && browser->confirmed && browser->idle_since == 0) browser->idle_since = ++idle_marks_;
}

// The choice is made before anything is closed, since drop_browser erases from the map being
// walked. `longest` keeps the peer alive through that.
bool Relay::free_idle_place(Room& room) {
  std::shared_ptr<Peer> longest;
  for (const auto& [cid, weak] : room.browsers) {
    const auto p = weak.lock();
    if (p && p->confirmed && p->idle_since != 0 && (!longest || p->idle_since < longest->idle_since)) longest = p;
  }
  if (!longest) return false;
  drop_browser(room, *longest, "room_full");
  return true;
}

// The peer must still be in this room's map: its counter is lowered without a check and would wrap
// below zero. Erasing it first means on_closed later finds no entry and does not lower the counter
// or tell the host a second time.
void Relay::drop_browser(Room& room, Peer& peer, std::string_view code) {
  room.browsers.erase(peer.cid);
  --(peer.confirmed ? room.confirmed : room.unconfirmed);
  count_if_nothing(peer);
  refuse(peer, code);
  if (auto host = room.host.lock(); host && host->state == PeerState::Joined)
    host->send(frame("peer_leave", {{"cid", peer.cid}}));
}

void Relay::drop_oldest_unconfirmed(Room& room) {
  // Cleared first, so that first_to_go chooses only among browsers still waiting.
  std::erase_if(room.arrivals, [](const std::weak_ptr<Peer>& w) {
    const auto p = w.lock();
    return !p || p->confirmed || p->state != PeerState::Joined;
  });
  if (room.arrivals.empty()) return;
  const auto it = first_to_go(room.arrivals);
  const auto oldest = it->lock();
  room.arrivals.erase(it);
  if (oldest) drop_browser(room, *oldest, "hello_timeout");
}

void Relay::drop_browsers(Room& room) {
  const auto gone = frame("host_gone", nlohmann::json::object());
  // Emptying the map and zeroing both counters together keeps the room consistent for a host that
  // takes it over. The later on_closed of each browser finds no entry and lowers nothing.
  auto browsers = std::move(room.browsers);
  room.browsers.clear();
  room.arrivals.clear();
  room.confirmed = room.unconfirmed = 0;
  for (auto& [cid, weak] : browsers)
    if (auto browser = weak.lock()) {
      browser->send(gone);
      browser->state = PeerState::Done;
      browser->finish();
    }
}

// Runs for connections the relay closed as well as for those that went by themselves, so each step
// has to cope with a peer already taken out of its room.
void Relay::on_closed(const std::shared_ptr<Peer>& peer) {
  const std::lock_guard lock(mutex_);
  count_if_nothing(*peer);
  // The token outlives its connection, so an upload can still finish. Closed at second 1000, it is
  // accepted up to 1599 and refused from 1600.
  if (!peer->up_digest.empty())
    if (auto u = up_tokens_.find(peer->up_digest); u != up_tokens_.end())
      u->second.expires = clock_() + kUpTokenGraceSeconds;
  const auto it = rooms_.find(peer->room);
  peer->state = PeerState::Done;
  if (it == rooms_.end()) return;
  Room& r = it->second;
  if (peer->is_host) {
    // A host that was replaced: the room now belongs to its successor.
    if (r.host.lock() != peer) return;
    book_.host_left(peer->room, clock_());
    drop_browsers(r);
    log("room " + peer->room + " host left");
    rooms_.erase(it);
    return;
  }
  const auto b = r.browsers.find(peer->cid);
  if (b == r.browsers.end() || b->second.lock() != peer) return;
  r.browsers.erase(b);
  --(peer->confirmed ? r.confirmed : r.unconfirmed);
  if (auto host = r.host.lock(); host && host->state == PeerState::Joined)
    host->send(frame("peer_leave", {{"cid", peer->cid}}));
}

// A peer still greeting is refused; hosts and finished peers are left alone. A joined browser
// without proof counts against its address. It is then closed if unconfirmed, but in a room whose
// host does not confirm it stays, being confirmed from its hello.
void Relay::on_hello_timeout(const std::shared_ptr<Peer>& peer) {
  const std::lock_guard lock(mutex_);
  if (peer->state == PeerState::Greeting) return refuse(*peer, "hello_timeout");
  if (peer->is_host || peer->state != PeerState::Joined) return;
  count_if_nothing(*peer);
  // A browser whose host could open nothing it sent by now holds no place.
  if (peer->confirmed) return;
  const auto it = rooms_.find(peer->room);
  if (it == rooms_.end()) return;
  const auto b = it->second.browsers.find(peer->cid);
  if (b != it->second.browsers.end() && b->second.lock() == peer) drop_browser(it->second, *peer, "hello_timeout");
}

namespace {

// Looks at `proven`, not `confirmed`: where the host does not confirm, a browser is confirmed at
// its hello but proven only by its first message.
bool proven_or_gone(const std::weak_ptr<Peer>& w) {
  const auto p = w.lock();
  return !p || p->proven || p->state != PeerState::Joined;
}

template <class Map>
bool within_window(Map& windows, const std::string& address, std::int64_t now, int limit) {
  // A new address starts at zero and so opens a fresh window at once. Calls over the limit still
  // count but do not extend the window: started at second 100, it gives way to a new one at 160.
  auto& w = windows[address];
  if (now - w.start >= kHelloWindowSeconds) w = {now, 0};
  return ++w.count <= limit;
}

}  // namespace

// Asking spends one hello, which is why on_text puts it last in its condition, behind the test for
// a live room.
bool Relay::stray_hello_allowed(const std::string& address) {
  return within_window(stray_hellos_, address, clock_(), kStrayHellosPerWindow);
}

void Relay::prove(Peer& peer) { peer.proven = true; }

// Refusal, drop, timeout and close can all report the same browser; came_to_nothing makes its
// hello count once. The result of within_window is not needed, as hellos_spent reads the count
// later.
void Relay::count_if_nothing(Peer& peer) {
  if (peer.is_host || !peer.greeted || peer.proven || peer.came_to_nothing) return;
  peer.came_to_nothing = true;
  within_window(hellos_, peer.address, clock_(), kHellosPerWindow);
}

// Only reads: it neither counts a hello nor creates an entry for the address.
bool Relay::hellos_spent(const std::string& address) {
  const auto it = hellos_.find(address);
  return it != hellos_.end() && clock_() - it->second.start < kHelloWindowSeconds &&
         it->second.count >= kHellosPerWindow;
}

void Relay::hold_unproven(const std::shared_ptr<Peer>& peer) {
  auto& waiting = unproven_[peer->address];
  std::erase_if(waiting, proven_or_gone);
  // With 64 waiting, one goes and the newcomer makes 64 again. The one closed may be in another
  // room than the newcomer, so its own room is looked up and its entry compared before
  // drop_browser touches that room's counters.
  while (waiting.size() >= kUnprovenWhenSpent) {
    const auto it = first_to_go(waiting);
    const auto oldest = it->lock();
    waiting.erase(it);
    if (!oldest) continue;
    const auto room = rooms_.find(oldest->room);
    if (room == rooms_.end()) continue;
    const auto b = room->second.browsers.find(oldest->cid);
    if (b != room->second.browsers.end() && b->second.lock() == oldest)
      drop_browser(room->second, *oldest, "rate_limited");
  }
  waiting.push_back(peer);
}

bool Relay::live_room(const nlohmann::json* d) const {
  const auto* room = d ? text_member(*d, "room") : nullptr;
  if (!room) return false;
  const auto it = rooms_.find(*room);
  const auto host = it == rooms_.end() ? nullptr : it->second.host.lock();
  return host && host->state == PeerState::Joined;
}

bool Relay::host_hello_allowed(const std::string& address) {
  return within_window(host_hellos_, address, clock_(), kHostHellosPerWindow);
}

// Counts by walking all rooms; one whose host connection no longer exists does not count.
std::size_t Relay::live_rooms_of(const std::string& address) const {
  std::size_t n = 0;
  for (const auto& [name, room] : rooms_)
    if (room.host_address == address && !room.host.expired()) ++n;
  return n;
}

// An empty header gives None, and anything else that does not fit gives WrongToken. The digest is
// computed before locking, so hashing does not hold up the rooms. An upload token counts only for
// its own room, once its browser is confirmed and while it has not expired.
Access Relay::access(const std::string& room, std::string_view authorization) const {
  constexpr std::string_view bearer = "Bearer ";
  if (authorization.empty()) return Access::None;
  if (!authorization.starts_with(bearer) || authorization.size() == bearer.size() || authorization.size() > 600)
    return Access::WrongToken;
  const auto digest = tokens::digest(authorization.substr(bearer.size()));
  const std::lock_guard lock(mutex_);
  if (book_.held_by(room, digest)) return Access::Host;
  const auto u = up_tokens_.find(digest);
  if (u != up_tokens_.end() && u->second.room == room && u->second.confirmed &&
      (u->second.expires == 0 || u->second.expires > clock_()))
    return Access::Up;
  return Access::WrongToken;
}

void Relay::selftest_visit(const std::string& id) {
  const std::lock_guard lock(mutex_);
  // At the limit, old entries are swept first; if that frees nothing, all visits are forgotten to
  // keep the map bounded. The lock is already held, hence sweep_locked and not sweep.
  if (selftests_.size() >= kSelftestMax) sweep_locked();
  if (selftests_.size() >= kSelftestMax) selftests_.clear();
  selftests_[id] = clock_();
}

bool Relay::selftest_seen(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  return selftests_.contains(id);
}

void Relay::sweep() {
  const std::lock_guard lock(mutex_);
  sweep_locked();
}

// Only the book is told: rooms and connections stay as they are.
void Relay::all_hosts_left() {
  const std::lock_guard lock(mutex_);
  book_.all_hosts_left(clock_());
}

void Relay::sweep_locked() {
  const auto now = clock_();
  for (const auto& room : book_.expire(now)) {
    // Files stay while the room's host is still connected, even though its reservation has run
    // out.
    if (auto it = rooms_.find(room); it != rooms_.end() && !it->second.host.expired()) continue;
    store_.remove_room(room);
    log("room " + room + " reservation ended");
  }
  std::erase_if(up_tokens_, [&](const auto& e) { return e.second.expires != 0 && e.second.expires <= now; });
  std::erase_if(selftests_, [&](const auto& e) { return now - e.second > kSelftestSeconds; });
  // The same test as in within_window: an entry removed here would have been reset by its
  // address's next hello anyway, so sweeping changes no budget.
  std::erase_if(hellos_, [&](const auto& e) { return now - e.second.start >= kHelloWindowSeconds; });
  for (auto it = unproven_.begin(); it != unproven_.end();) {
    std::erase_if(it->second, proven_or_gone);
    it = it->second.empty() ? unproven_.erase(it) : std::next(it);
  }
  std::erase_if(stray_hellos_, [&](const auto& e) { return now - e.second.start >= kHelloWindowSeconds; });
  std::erase_if(host_hellos_, [&](const auto& e) { return now - e.second.start >= kHelloWindowSeconds; });
}

// Counts browsers still waiting for confirmation too; an unknown room gives 0.
std::size_t Relay::browsers_in(const std::string& room) const {
  const std::lock_guard lock(mutex_);
  const auto it = rooms_.find(room);
  return it == rooms_.end() ? 0 : it->second.browsers.size();
}

}  // namespace zv::relay::rooms
