#include "server/relay_writer.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <iostream>
#include <nlohmann/json.hpp>

#include "rt/resume.hpp"

namespace zv::server::relay_writer {
namespace {

namespace asio = boost::asio;

std::size_t cache_bytes(const media::DataUrlCache& cache) {
  std::size_t n = 0;
  for (const auto& [ref, url] : cache) n += url.size();
  return n;
}

std::string msg_frame(const std::string& sealed, const std::optional<std::string>& to) {
  nlohmann::json d = {{"payload", sealed}};
  if (to) d["to"] = *to;
  return roh_frame("msg", d).text;
}

}  // namespace

Roh roh_frame(std::string_view t, const nlohmann::json& d) {
  // Sorted keys: "d", "t", "v".
  const nlohmann::json frame = {{"v", 1}, {"t", t}, {"d", d}};
  return Roh{Roh::Art::Text, frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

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
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (auto item = take()) co_return item;
      if (senders_closed_ || receiver_closed_) co_return std::nullopt;
    }
    auto arm = [this](rt::resume::Resumer<> resumer) {
      std::unique_lock lock(mutex_);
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

std::string versiegeln(Medien& medien, const Nachricht& m, const crypto::SessionKey& key, const Limits& limits) {
  if (medien.cache_size > limits.cache_max) {
    medien.cache.clear();
    medien.cache_size = 0;
  }
  const std::size_t entries_before = medien.cache.size();
  const std::string& envelope = m.envelope;
  std::string text;  // the envelope as rewritten; empty while unchanged
  nlohmann::ordered_json object;
  bool parsed = false;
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
    if (!table.empty()) as_object()["m"] = std::move(table);
  } else {
    nlohmann::ordered_json mf = nlohmann::ordered_json::object();
    std::string inline_list;
    for (const auto& ref : media::refs_in(envelope)) {
      if (auto entry = spur->verweis_mit(medien.ordner, ref, true))
        mf["media/" + ref] = nlohmann::ordered_json::parse(entry->dump());
      else
        inline_list += "media/" + ref + " ";
    }
    auto table = inline_list.empty() ? nlohmann::json::object()
                                     : media::media_table(inline_list, medien.ordner, medien.cache);
    if (!mf.empty()) as_object()["mf"] = std::move(mf);
    if (!table.empty()) as_object()["m"] = std::move(table);
  }
  if (spur && envelope.find("datei/") != std::string::npos) {
    for (const auto& ref : relay_files::datei_refs(envelope)) {
      auto entry = spur->verweis_mit(medien.ordner, ref, false);
      if (!entry) continue;
      auto& obj = as_object();
      if (!obj.contains("mf") || !obj["mf"].is_object()) obj["mf"] = nlohmann::ordered_json::object();
      obj["mf"]["datei/" + ref] = nlohmann::ordered_json::parse(entry->dump());
    }
  }
  if (medien.cache.size() != entries_before) medien.cache_size = cache_bytes(medien.cache);

  std::string final_text;
  if (parsed && !object.is_discarded())
    final_text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  else
    final_text = text.empty() ? envelope : text;
  std::string sealed = key.seal(final_text);
  if (sealed.size() > limits.sealed_max) {
    std::cerr << "Relay: Nachricht mit Bildern zu groß (" << sealed.size() / (1024 * 1024)
              << " MB) — geht ohne eingebettete Bilder" << std::endl;
    sealed = key.seal(envelope);
  }
  return sealed;
}

asio::awaitable<Medien> writer(std::shared_ptr<relay_socket::RelaySocket> socket, Medien medien,
                               std::shared_ptr<Queues> queues, crypto::SessionKey key, std::function<void()> ended,
                               Limits limits) {
  bool failed = false;
  for (;;) {
    auto item = co_await queues->next();
    if (!item) break;
    boost::system::error_code ec;
    if (auto* roh = std::get_if<Roh>(&*item)) {
      if (roh->art == Roh::Art::Ping)
        ec = co_await socket->ping();
      else if (roh->art == Roh::Art::Text)
      {
        auto write = socket->write_text(std::move(roh->text));
        ec = co_await std::move(write);
      }
    } else {
      const auto& m = std::get<Nachricht>(*item);
      if (medien.spur) {
        for (auto& bild : medien.spur->gescheiterte()) {
          nlohmann::json media_msg = {{"v", 1}, {"t", "media"}, {"d", nlohmann::json::object()}};
          media_msg["m"] = {{"media/" + bild.verweis, std::move(bild.data_url)}};
          auto write = socket->write_text(msg_frame(key.seal(media_msg.dump()), std::nullopt));
          ec = co_await std::move(write);
          if (ec) break;
        }
      }
      if (!ec) {
        auto write = socket->write_text(msg_frame(versiegeln(medien, m, key, limits), m.to));
        ec = co_await std::move(write);
      }
    }
    if (ec) {
      failed = true;
      break;
    }
  }
  queues->close_receiver();
  if (!failed) (void)co_await socket->close();
  if (ended) ended();
  co_return medien;
}

}  // namespace zv::server::relay_writer
