/*
 * Carries messages from the run's other tasks to the relay socket: senders push into two bounded
 * queues, and a single writer coroutine takes batches, seals each message with its pictures, and
 * sends the frames on the socket's strand. A mutex guards the queues, and a waiting writer is
 * woken by the next push or by the closing of the senders. Priority items are taken before normal
 * ones. The writer ends when the senders have closed and the queues are drained, or at the first
 * failed write; it then closes the receiving side, so later pushes are refused.
 */
#include "server/relay_writer.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>
#include <nlohmann/json.hpp>

#include "common/json/plain_form.hpp"
#include "rt/resume.hpp"

namespace zv::server::relay_writer {
namespace {

namespace asio = boost::asio;

// Counts the data URLs' bytes only, not the keys; this is the size that versiegeln compares with
// cache_max.
std::size_t cache_bytes(const media::DataUrlCache& cache) {
  std::size_t n = 0;
  for (const auto& [ref, url] : cache) n += url.size();
  return n;
}

}  // namespace

// The hand-written frame keeps the keys in the sorted order of the JSON writer, so both paths give
// the same text. Any string that needs escaping goes through roh_frame instead.
std::string msg_frame(const std::string& sealed, const std::optional<std::string>& to) {
  using common::json::plain_form::is_plain;
  // Plain strings need no escapes: the frame is written as the JSON writer would write it.
  if (is_plain(sealed) && (!to || is_plain(*to)))
    return to ? R"({"d":{"payload":")" + sealed + R"(","to":")" + *to + R"("},"t":"msg","v":1})"
              : R"({"d":{"payload":")" + sealed + R"("},"t":"msg","v":1})";
  nlohmann::json d = {{"payload", sealed}};
  if (to) d["to"] = *to;
  return roh_frame("msg", d).text;
}

namespace {

// Items sealed at once: enough to spare the socket's strand a turn per message, few enough that
// the first of them goes out soon.
constexpr std::size_t kBatch = 64;

// A frame ready for the socket: a text message or a ping.
struct Wire {
  bool ping = false;
  std::string text;
};

// On the socket's strand: the frames in order, up to the first failure. A batch leaves the
// kernel together: one segment to the relay, one wake-up of its loop, instead of one a frame.
asio::awaitable<boost::system::error_code> send_all(std::shared_ptr<relay_socket::RelaySocket> socket,
                                                    std::vector<Wire> wires) {
  // A single frame has nothing to wait for, so it goes out without holding.
  const bool hold = wires.size() > 1;
  if (hold) socket->hold_writes(true);
  boost::system::error_code ec;
  for (auto& wire : wires) {
    if (wire.ping) {
      ec = co_await socket->ping();
    } else {
      auto write = socket->write_text(std::move(wire.text));
      ec = co_await std::move(write);
    }
    // Leaves the loop instead of returning, so that the hold is lifted after a failure as well.
    if (ec) break;
  }
  if (hold) socket->hold_writes(false);
  co_return ec;
}

asio::awaitable<void> close_socket(std::shared_ptr<relay_socket::RelaySocket> socket) {
  (void)co_await socket->close();
}

}  // namespace

Roh roh_frame(std::string_view t, const nlohmann::json& d) {
  // Sorted keys: "d", "t", "v".
  const nlohmann::json frame = {{"v", 1}, {"t", t}, {"d", d}};
  // Invalid UTF-8 is replaced, where the default handler would throw.
  return Roh{Roh::Art::Text, frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// Adds the item and wakes the waiting taker, if there is one. On Full or Closed nothing is queued.
// The waker is taken out under the lock, so it fires once, and is called after unlocking because
// the resumed taker needs the same mutex.
Push Queues::put(std::deque<Out>& queue, std::size_t capacity, bool closed, Out&& item) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed || receiver_closed_) return Push::Closed;
    if (queue.size() >= capacity) return Push::Full;
    queue.push_back(std::move(item));
    wake = std::exchange(waiting_, nullptr);
  }
  if (wake) wake();
  return Push::Sent;
}

Push Queues::push_priority(Out item) { return put(priority_, priority_capacity_, senders_closed_, std::move(item)); }
Push Queues::push(Out item) { return put(normal_, capacity_, senders_closed_, std::move(item)); }

// Items already queued are still delivered; next_batch reports the end only when nothing is left
// to take.
void Queues::close_senders() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    senders_closed_ = true;
    wake = std::exchange(waiting_, nullptr);
  }
  if (wake) wake();
}

void Queues::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  priority_.clear();
  normal_.clear();
}

// The caller holds the mutex. A Close in the priority queue is swallowed and shuts that queue for
// good: whatever stands behind it is not taken, while normal items still are.
std::optional<Out> Queues::take() {
  while (!priority_done_ && !priority_.empty()) {
    Out item = std::move(priority_.front());
    priority_.pop_front();
    if (const auto* r = std::get_if<Roh>(&item); r && r->art == Roh::Art::Close) {
      priority_done_ = true;
      break;
    }
    return item;
  }
  if (!normal_.empty()) {
    Out item = std::move(normal_.front());
    normal_.pop_front();
    return item;
  }
  return std::nullopt;
}

asio::awaitable<std::optional<Out>> Queues::next() {
  auto batch = co_await next_batch(1);
  if (batch.empty()) co_return std::nullopt;
  co_return std::move(batch.front());
}

// Two thresholds keep a sender from stopping and starting at each item. With a capacity of 400
// there is room below 200 queued items; otherwise the callback is stored, replacing an earlier
// one, and called once when 100 or fewer are left.
bool Queues::has_room(const std::function<void()>& room) {
  std::lock_guard lock(mutex_);
  if (normal_.size() < capacity_ / 2) return true;
  room_ = room;
  return false;
}

// Takes what is there, up to `most`, and waits only if there is nothing; it does not wait for a
// batch to fill. An empty batch means the queues have ended. There is one place for a waiter, so
// one taker at a time.
asio::awaitable<std::vector<Out>> Queues::next_batch(std::size_t most) {
  std::vector<Out> batch;
  for (;;) {
    std::function<void()> room;
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      while (batch.size() < most) {
        auto item = take();
        if (!item) break;
        batch.push_back(std::move(*item));
      }
      if (room_ && normal_.size() <= capacity_ / 4) room = std::exchange(room_, nullptr);
      done = !batch.empty() || senders_closed_ || receiver_closed_;
    }
    if (room) room();
    if (done) co_return batch;
    auto arm = [this](rt::resume::Resumer<> resumer) {
      std::unique_lock lock(mutex_);
      // Looks again under the lock: an item pushed since the check above found no waiter to wake,
      // and would otherwise lie there until the next push. Priority items behind a Close do not
      // count, or the loop would spin without taking them.
      const bool ready = (!priority_done_ && !priority_.empty()) || !normal_.empty() || senders_closed_;
      if (ready) {
        lock.unlock();
        resumer();
        return;
      }
      waiting_ = std::move(resumer);
    };
    auto wait = rt::resume::until(std::move(arm));
    co_await std::move(wait);
  }
}

// Adds the pictures in the form the mode asks for, then seals. Mode 0 embeds them in the text,
// mode 1 adds a table "m", and mode 2 lists uploaded ones under "mf" and puts just the rest into
// "m". Without a spur there are no upload references, so mode 2 is handled like mode 1.
std::string versiegeln(Medien& medien, const Nachricht& m, const crypto::SessionKey& key, const Limits& limits) {
  // The cache is emptied as a whole, and only between messages, so one message can take it beyond
  // the limit.
  if (medien.cache_size > limits.cache_max) {
    medien.cache.clear();
    medien.cache_size = 0;
  }
  const std::size_t entries_before = medien.cache.size();
  const std::string& envelope = m.envelope;
  std::string text;  // the envelope as rewritten; empty while unchanged
  nlohmann::ordered_json object;
  bool parsed = false;
  // Parses at most once, and only if something is to be added, so a message without references is
  // sealed unchanged. It starts from the text with embedded pictures if there is one, which is why
  // that text has to be final before the first call.
  auto as_object = [&]() -> nlohmann::ordered_json& {
    if (!parsed) {
      object = nlohmann::ordered_json::parse(text.empty() ? envelope : text, nullptr, false);
      parsed = true;
    }
    return object;
  };

  auto& spur = medien.spur;
  if (m.modus == 0) {
    text = media::inline_refs(envelope, medien.ordner, medien.cache);
    if (text == envelope) text.clear();
  } else if (m.modus == 1 || !spur) {
    auto table = media::media_table(envelope, medien.ordner, medien.cache);
    if (!table.empty()) as_object()["m"] = table;  // another JSON type: copied, never moved
  } else {
    nlohmann::ordered_json mf = nlohmann::ordered_json::object();
    // References without an upload entry, gathered as text because media_table takes its
    // references from a text: "media/a media/b ".
    std::string inline_list;
    for (const auto& ref : media::refs_in(envelope)) {
      if (auto entry = spur->verweis_mit(medien.ordner, ref, true))
        mf["media/" + ref] = nlohmann::ordered_json::parse(entry->dump());
      else
        inline_list += "media/" + ref + " ";
    }
    auto table =
        inline_list.empty() ? nlohmann::json::object() : media::media_table(inline_list, medien.ordner, medien.cache);
    if (!mf.empty()) as_object()["mf"] = std::move(mf);
    if (!table.empty()) as_object()["m"] = table;
  }
  // Runs in all modes, after the pictures, so it can extend an "mf" that mode 2 has already made.
  // The plain search spares most work when no file is mentioned.
  if (spur && envelope.find("datei/") != std::string::npos) {
    for (const auto& ref : relay_files::datei_refs(envelope)) {
      auto entry = spur->verweis_mit(medien.ordner, ref, false);
      if (!entry) continue;
      auto& obj = as_object();
      if (!obj.contains("mf") || !obj["mf"].is_object()) obj["mf"] = nlohmann::ordered_json::object();
      obj["mf"]["datei/" + ref] = nlohmann::ordered_json::parse(entry->dump());
    }
  }
  // Entries are only added in between, so an equal count means an unchanged size and saves the
  // recount.
  if (medien.cache.size() != entries_before) medien.cache_size = cache_bytes(medien.cache);

  std::string final_text;
  if (parsed && !object.is_discarded())
    final_text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  else
    final_text = text.empty() ? envelope : text;
  std::string sealed = key.seal(final_text);
  // The limit applies to the sealed size, known only now. The fallback seals the envelope as it
  // came, without any of the tables or embedded pictures.
  if (sealed.size() > limits.sealed_max) {
    std::cerr << "Relay: Nachricht mit Bildern zu groß (" << sealed.size() / (1024 * 1024)
              << " MB) — geht ohne eingebettete Bilder" << std::endl;
    sealed = key.seal(envelope);
  }
  return sealed;
}

// Takes the media state by value and returns it at the end, so its cache can outlive this writer.
// Sealing happens on the caller's executor, and only the sending is moved to the socket's strand.
asio::awaitable<Medien> writer(std::shared_ptr<relay_socket::RelaySocket> socket, Medien medien,
                               std::shared_ptr<Queues> queues, crypto::SessionKey key, std::function<void()> ended,
                               Limits limits) {
  bool failed = false;
  for (;;) {
    auto batch = co_await queues->next_batch(kBatch);
    if (batch.empty()) break;
    std::vector<Wire> wires;
    for (auto& item : batch) {
      if (auto* roh = std::get_if<Roh>(&item)) {
        if (roh->art == Roh::Art::Ping) wires.push_back(Wire{true, {}});
        if (roh->art == Roh::Art::Text) wires.push_back(Wire{false, std::move(roh->text)});
        // Raw items are not sealed; a Close from the normal queue adds no frame.
        continue;
      }
      const auto& m = std::get<Nachricht>(item);
      if (medien.spur) {
        // Pictures reported as failed go to every browser embedded in a "media" message of their
        // own, ahead of the next message.
        for (auto& bild : medien.spur->gescheiterte()) {
          nlohmann::json media_msg = {{"v", 1}, {"t", "media"}, {"d", nlohmann::json::object()}};
          media_msg["m"] = {{"media/" + bild.verweis, std::move(bild.data_url)}};
          wires.push_back(Wire{false, msg_frame(key.seal(media_msg.dump()), std::nullopt)});
        }
      }
      wires.push_back(Wire{false, msg_frame(versiegeln(medien, m, key, limits), m.to)});
    }
    // Waiting for the whole batch keeps the frames in order and at most one write outstanding.
    auto sending = asio::co_spawn(socket->executor(), send_all(socket, std::move(wires)), asio::use_awaitable);
    if (co_await std::move(sending)) {
      failed = true;
      break;
    }
  }
  // Done before the close handshake, so that senders are refused while it is still running.
  queues->close_receiver();
  // After a failed write the connection is broken, and no close message is tried.
  if (!failed) {
    auto closing = asio::co_spawn(socket->executor(), close_socket(socket), asio::use_awaitable);
    co_await std::move(closing);
  }
  if (ended) ended();
  co_return medien;
}

}  // namespace zv::server::relay_writer
