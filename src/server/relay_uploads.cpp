// Uploads through the relay: fetching a message's files from the relay's file store on the blocking
// pool, one fetch at a time per gate, before the message goes to the engine.
#include "server/relay_uploads.hpp"

#include <vector>

#include "rt/resume.hpp"
#include "rt/runtime.hpp"
#include "server/relay_routing.hpp"

namespace zv::server::relay_uploads {
namespace {

namespace asio = boost::asio;

// Runs f on the blocking pool; the caller's coroutine resumes on its own executor.
template <class R, class F>
asio::awaitable<std::optional<R>> blocking(F f) {
  // Shared by the coroutine and the pool's job, which writes it before resuming the coroutine. It
  // stays empty if f throws.
  auto slot = std::make_shared<std::optional<R>>();
  auto arm = [slot, f = std::move(f)](rt::resume::Resumer<> resumer) mutable {
    rt::post_blocking([slot, f = std::move(f), resumer = std::move(resumer)]() mutable {
      // An exception must not leave the pool's thread, nor skip the resume below, or the coroutine
      // would wait forever.
      try {
        slot->emplace(f());
      } catch (...) {
      }
      resumer();
    });
  };
  auto wait = rt::resume::until(std::move(arm));
  co_await std::move(wait);
  co_return std::move(*slot);
}

}  // namespace

namespace proto = session::protocol;
using relay_routing::nachricht;

bool has_text_up(const nlohmann::json& entry) {
  const auto it = entry.find("up");
  return it != entry.end() && it->is_string();
}

// The entry as fetched and stored, or the failure's reason.
asio::awaitable<std::expected<nlohmann::json, std::string>> Abrufer::fetch(const relay_files::DateiAbruf& abruf,
                                                                           const nlohmann::json& entry) {
  // The gate is held until the pool's job is over. A throwing job comes back as an empty result,
  // so the release is still reached. The entry needs a text "up"; answer_with_uploads tests this
  // with has_text_up before it calls.
  co_await gate->acquire();
  const std::string id = entry["up"].get<std::string>();
  // The job gets its own copies, as it runs on another thread.
  auto job = [abruf, id, entry] { return abruf.holen(id, entry); };
  auto fetched = blocking<std::expected<nlohmann::json, std::string>>(std::move(job));
  auto got = co_await std::move(fetched);
  gate->release();
  // An empty outer result means the job threw; otherwise the inner one carries the entry or
  // holen's own reason.
  if (!got) co_return std::unexpected(std::string("failed"));
  co_return std::move(*got);
}

std::optional<relay_files::DateiAbruf> Abrufer::abruf() const {
  return relay_files::DateiAbruf::neu(address, room, token, key, media_dir, limits);
}

asio::awaitable<void> answer_with_uploads(std::shared_ptr<Abrufer> a, std::string connection, std::string client_id,
                                          proto::client::AnswerSubmit m) {
  std::optional<std::string> reason;
  const auto abruf = a->abruf();
  if (!abruf) {
    reason = "failed";
  } else {
    // Pointers into the payload, so fetched entries replace the old ones in place. They stay valid
    // because nothing is added to or removed from the payload meanwhile.
    std::vector<nlohmann::json*> slots;
    if (auto it = m.payload.find("file"); it != m.payload.end() && it->is_object()) slots.push_back(&*it);
    if (auto it = m.payload.find("more_files"); it != m.payload.end() && it->is_array())
      for (auto& e : *it)
        if (e.is_object()) slots.push_back(&e);
    // The first failure ends the loop. With three uploads and the second failing, the first is
    // replaced by its stored entry, the other two keep theirs as sent, and the connection gets one
    // rejection.
    for (auto* slot : slots) {
      if (!has_text_up(*slot)) continue;
      auto got = co_await a->fetch(*abruf, *slot);
      if (!got) {
        reason = got.error();
        break;
      }
      *slot = std::move(*got);
    }
  }
  // Sent ahead of the answer, while the message's fields have not yet been moved away.
  if (reason) a->queues->push(nachricht(proto::msg::UploadRejected{m.sq_id, *reason}, connection));
  session::EngineCmd answer = session::cmd::Answer{
      client_id, m.sq_id,          std::move(m.submit_id), std::move(m.payload), m.client_time_taken_s,
      m.order,   m.order_malformed};
  auto sent = a->engine.send(std::move(answer));
  co_await std::move(sent);
}

asio::awaitable<void> question_with_upload(std::shared_ptr<Abrufer> a, std::string connection, std::string client_id,
                                           proto::client::QaAsk m) {
  const auto abruf = a->abruf();
  // Starting out as a failure lets a missing abruf take the same path as a failed fetch. The
  // caller must pass a question that has a file, as it is dereferenced unchecked.
  std::expected<nlohmann::json, std::string> got = std::unexpected(std::string("failed"));
  if (abruf) got = co_await a->fetch(*abruf, *m.file);
  if (!got) {
    proto::msg::QaReply reply;
    // The reason is prefixed, so "failed" reaches the page as "qa_file_failed".
    reply.reason = "qa_file_" + got.error();
    a->queues->push(nachricht(reply, connection));
    co_return;
  }
  session::EngineCmd ask = session::cmd::QaAsk{client_id, std::move(m.text), std::move(*got), m.reach};
  auto sent = a->engine.send(std::move(ask));
  co_await std::move(sent);
}

}  // namespace zv::server::relay_uploads
