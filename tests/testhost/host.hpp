#pragma once
// The test host's loopback server: the command bridge over HTTP, backend and window events over a
// WebSocket, and the teacher interface's assets.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "app/app.hpp"
#include "run/dispatcher.hpp"

namespace zv::testhost {

class Hub;

// The application handle of the test host: the data directory given on the command line; events go
// to every /events client.
class HostApp : public app::App {
 public:
  HostApp(std::filesystem::path data_dir, boost::asio::io_context& ioc, std::shared_ptr<Hub> hub);
  std::expected<std::filesystem::path, std::string> data_dir() const override;
  // The shipped data: the given folder, else the program's own resolution.
  std::expected<std::filesystem::path, std::string> resource_dir() const override;
  void set_resource_dir(std::filesystem::path dir) { resource_dir_ = std::move(dir); }
  void emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string_view> to) override;

 private:
  std::filesystem::path data_dir_;
  std::filesystem::path resource_dir_;
  boost::asio::io_context& ioc_;
  std::shared_ptr<Hub> hub_;
};

class Server {
 public:
  // Listens on 127.0.0.1:port (0 = a free port). Runs on ioc's thread, which is also the thread
  // that runs synchronous commands.
  Server(boost::asio::io_context& ioc, const run::Dispatcher& dispatcher, std::shared_ptr<Hub> hub,
         unsigned short port);
  unsigned short port() const;
  // GET /media/NAME answers from this folder (none set: every such request is 404).
  void serve_media(std::filesystem::path folder);
  // The teacher interface from a built folder instead of the packed bundle, so that a page can be
  // tried without relinking the host.
  void serve_ui_from(std::filesystem::path folder);
  void start();
  // Stops accepting and closes the event clients.
  void stop();
  // Answers given by their commands but not yet written to their callers.
  std::size_t unsent() const { return unsent_->load(); }

 private:
  void accept();
  boost::asio::io_context& ioc_;
  const run::Dispatcher& dispatcher_;
  std::shared_ptr<Hub> hub_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::filesystem::path media_dir_;
  std::filesystem::path ui_dir_;
  std::shared_ptr<std::atomic<std::size_t>> unsent_ = std::make_shared<std::atomic<std::size_t>>(0);
};

std::shared_ptr<Hub> make_hub();

}  // namespace zv::testhost
