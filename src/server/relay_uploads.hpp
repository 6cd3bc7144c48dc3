#pragma once
// Uploads through the relay: a participant's answer files and wall question file are fetched from the
// relay's file store on a task of their own, then handed to the engine with the message.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "rt/mpsc.hpp"
#include "server/crypto.hpp"
#include "server/relay_files.hpp"
#include "server/relay_host.hpp"
#include "server/relay_writer.hpp"
#include "session/engine_cmd.hpp"
#include "session/protocol.hpp"

namespace zv::server::relay_uploads {

// Whether the file entry names an upload in the relay's store ("up").
bool has_text_up(const nlohmann::json& entry);

// What an upload fetch task needs; it may outlive the run that started it.
struct Abrufer {
  std::string address;
  std::string room;
  std::optional<std::string> token;
  crypto::SessionKey key;
  std::filesystem::path media_dir;
  relay_files::Limits limits;
  std::shared_ptr<relay_host::FetchGate> gate;
  rt::mpsc::Sender<session::EngineCmd> engine;
  std::shared_ptr<relay_writer::Queues> queues;

  // The entry as fetched and stored, or the failure's reason.
  boost::asio::awaitable<std::expected<nlohmann::json, std::string>> fetch(const relay_files::DateiAbruf& abruf,
                                                                           const nlohmann::json& entry);
  std::optional<relay_files::DateiAbruf> abruf() const;
};

// Fetches the answer's files, then sends the answer to the engine; a failed fetch is told to the
// connection and the answer goes on with the files fetched before it.
boost::asio::awaitable<void> answer_with_uploads(std::shared_ptr<Abrufer> a, std::string connection,
                                                 std::string client_id, session::protocol::client::AnswerSubmit m);
// Fetches the wall question's file, then sends the question to the engine; a failed fetch is told
// to the connection instead and the question is not asked.
boost::asio::awaitable<void> question_with_upload(std::shared_ptr<Abrufer> a, std::string connection,
                                                  std::string client_id, session::protocol::client::QaAsk m);

}  // namespace zv::server::relay_uploads
