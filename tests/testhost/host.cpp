/*
 * Serves the program's commands, pages, media and events over HTTP and WebSocket on 127.0.0.1.
 * Server accepts connections and gives each one an HttpSession, which reads a request, routes it,
 * writes the answer and only then reads the next. An upgrade on /events hands the socket to an
 * EventSession, which joins the Hub once the handshake succeeds. Events from HostApp::emit and
 * messages from pages both end in Hub::broadcast. Sessions own themselves: each pending operation
 * holds a shared pointer, and a session goes when none is left.
 */
#include "host.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "common/embedded.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/percent.hpp"
#include "common/json/strict.hpp"
#include "media/media.hpp"
#include "run/bridge.hpp"
#include "run/startup.hpp"

namespace zv::testhost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Larger than any command's arguments (an image of 10 MiB is about 14 MiB of Base64).
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

// Invalid UTF-8 is replaced instead of making the serialisation throw.
std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// The dot is part of each suffix, so "a.mjs" does not match ".js" and the order of the table does
// not matter. The comparison is case-sensitive: "A.PNG" gets the fallback type.
std::string_view content_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
  };
  for (const auto& [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace

// ---- WebSocket clients of /events -------------------------------------------------------------

class EventSession;

// The list of sessions has no lock of its own; HostApp::emit therefore posts its broadcast to the
// io_context instead of walking the list on the calling thread.
class Hub {
 public:
  void add(const std::shared_ptr<EventSession>& s) { sessions_.push_back(s); }
  void broadcast(const std::string& text);
  void close_all();

 private:
  // Weak pointers, so that the list does not keep a session alive after its connection has ended.
  std::vector<std::weak_ptr<EventSession>> sessions_;
};

class EventSession : public std::enable_shared_from_this<EventSession> {
 public:
  EventSession(tcp::socket socket, std::shared_ptr<Hub> hub) : ws_(std::move(socket)), hub_(std::move(hub)) {}

  void start(http::request<http::string_body> req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(1024 * 1024);
    // The session joins the hub only after a successful handshake; a broadcast before that would
    // write to a stream that is not open yet.
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->hub_->add(self);
      self->read();
    });
  }

  void send(std::string text) {
    if (closing_) return;
    queue_.push_back(std::move(text));
    // A WebSocket stream allows one write at a time. The first text makes the size 1 and starts
    // the write; a second one makes it 2 and just waits, and the completion of the first write
    // sends it.
    if (queue_.size() == 1) write();
  }

  void close() {
    if (closing_) return;
    // Set before the close begins, so that later texts are dropped and a second call does nothing.
    closing_ = true;
    ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->on_message(beast::buffers_to_string(self->buffer_.data()));
      // The buffer must be emptied after each message, or the next one would be appended to this
      // text.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // {"emit": name, "payload": value, "to": label?} from a page goes to every client, "to" kept.
  void on_message(const std::string& text) {
    auto msg = common::json::parse(text);
    // Text that is no JSON object, or has no string under "emit", is ignored and the connection
    // stays open.
    if (!msg || !msg->is_object()) return;
    auto name = msg->find("emit");
    if (name == msg->end() || !name->is_string()) return;
    // A missing payload goes out as null. The sender is in the hub as well and gets its own event
    // back.
    nlohmann::json out{{"event", *name}, {"payload", msg->value("payload", nlohmann::json())}};
    if (auto to = msg->find("to"); to != msg->end()) out["to"] = *to;
    hub_->broadcast(dump(out));
  }

  void write() {
    ws_.text(true);
    // The front text stays in the queue until its write completes, because the buffer only points
    // to it. Appending to a deque leaves that reference valid.
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        // After a failed write the waiting texts are dropped, as the connection cannot deliver
        // them.
        self->queue_.clear();
        return;
      }
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::shared_ptr<Hub> hub_;
  std::deque<std::string> queue_;
  bool closing_ = false;
};

void Hub::broadcast(const std::string& text) {
  // Entries of ended sessions are removed here, so the list shrinks with the next broadcast and
  // not when a client leaves.
  std::erase_if(sessions_, [](const auto& w) { return w.expired(); });
  for (const auto& w : sessions_)
    if (auto s = w.lock()) s->send(text);
}

void Hub::close_all() {
  for (const auto& w : sessions_)
    if (auto s = w.lock()) s->close();
  sessions_.clear();
}

std::shared_ptr<Hub> make_hub() { return std::make_shared<Hub>(); }

// ---- the application handle -------------------------------------------------------------------

HostApp::HostApp(std::filesystem::path data_dir, asio::io_context& ioc, std::shared_ptr<Hub> hub)
    : data_dir_(std::move(data_dir)), ioc_(ioc), hub_(std::move(hub)) {}

std::expected<std::filesystem::path, std::string> HostApp::data_dir() const { return data_dir_; }

std::expected<std::filesystem::path, std::string> HostApp::resource_dir() const {
  // A folder set on this object wins; otherwise the base class decides.
  if (!resource_dir_.empty()) return resource_dir_;
  return app::App::resource_dir();
}

void HostApp::emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string_view> to) {
  nlohmann::json out{{"event", std::string(event)}, {"payload", payload}};
  if (to) out["to"] = std::string(*to);
  // The text is built on the calling thread, before the post, so the payload reference need not
  // outlive this call. The captured pointer keeps the hub alive until the broadcast has run.
  asio::post(ioc_, [hub = hub_, text = dump(out)] { hub->broadcast(text); });
}

// ---- HTTP -------------------------------------------------------------------------------------

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, const run::Dispatcher& dispatcher, std::shared_ptr<Hub> hub,
              std::filesystem::path media_dir, std::filesystem::path ui_dir,
              std::shared_ptr<std::atomic<std::size_t>> unsent)
      : stream_(std::move(socket)),
        dispatcher_(dispatcher),
        hub_(std::move(hub)),
        media_dir_(std::move(media_dir)),
        ui_dir_(std::move(ui_dir)),
        unsent_(std::move(unsent)) {}

  void read() {
    // A parser serves a single message, so each request gets a new one. buffer_ is kept, since it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    stream_.expires_after(std::chrono::minutes(2));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

 private:
  void on_read(beast::error_code ec) {
    // A client that has finished or gone quiet gets no answer, only the close. An oversized or
    // malformed request is answered first, through refuse.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout) return close();
    if (ec == http::error::body_limit)
      return refuse(http::status::payload_too_large, std::string(tr("Anfrage zu groß", "Request too large")));
    if (ec) return refuse(http::status::bad_request, std::string(tr("Anfrage nicht lesbar", "Request not readable")));
    // An asynchronous command may take as long as it needs; only reads and writes have limits.
    stream_.expires_never();
    auto req = parser_->release();
    if (websocket::is_upgrade(req)) {
      if (req.target() == "/events") {
        // The socket moves to the new session, and this one ends with the return because no
        // operation of its own is pending any more.
        std::make_shared<EventSession>(stream_.release_socket(), hub_)->start(std::move(req));
        return;
      }
      return answer(req, http::status::not_found, "text/plain; charset=utf-8", "not found");
    }
    route(std::move(req));
  }

  void route(http::request<http::string_body> req) {
    std::string_view target = req.target();
    // The query is cut off before matching, so "/commands?x=1" reaches the same branch as
    // "/commands".
    if (auto q = target.find('?'); q != target.npos) target = target.substr(0, q);
    constexpr std::string_view kInvoke = "/invoke/";
    if (target.starts_with(kInvoke)) {
      if (req.method() != http::verb::post) return answer(req, http::status::method_not_allowed, "text/plain", "POST");
      return invoke(std::move(req), common::percent::decoded(target.substr(kInvoke.size())));
    }
    if (req.method() != http::verb::get) return answer(req, http::status::method_not_allowed, "text/plain", "GET");
    if (target == "/commands") return commands(req);
    if (target == "/managed") return managed(req);
    // The media scheme's answer, for pages loaded from the host instead of the shell.
    if (target.starts_with("/media/")) return media(req, target.substr(std::string_view("/media").size()));
    asset(req, common::percent::decoded(target));
  }

  // Runs a command whose answer may come after this function has returned. The callback holds the
  // session and copies of what it needs from the request, and the next request is read only after
  // the answer is written. A connection thus carries one call at a time.
  void invoke(http::request<http::string_body> req, std::string name) {
    app::Window window;
    if (auto it = req.find("X-Window"); it != req.end()) window.label = std::string(it->value());
    auto self = shared_from_this();
    // Both values are taken now because req is gone by the time a late answer is sent.
    const bool keep_alive = req.keep_alive();
    const unsigned version = req.version();
    std::optional<commands::Args> args;
    try {
      args = commands::Args::from_text(req.body());
    } catch (...) {
      // A shortage while reading the arguments fails this call, as the command's own would.
      return answer(req, http::status::bad_request, "application/json", AppError::from_current_exception().to_json());
    }
    run::Call call{name, std::move(*args), std::move(window), [self, keep_alive, version](bool ok, std::string json) {
                     // Counted before the command counts as done, so that the end waits for the write too.
                     self->unsent_->fetch_add(1);
                     // Answers of asynchronous commands arrive on runtime threads.
                     asio::post(self->stream_.get_executor(), [self, ok, keep_alive, version, json = std::move(json)] {
                       self->send(ok ? http::status::ok : http::status::bad_request, "application/json", json,
                                  keep_alive, version, true);
                     });
                   }};
    // A refused dispatch is answered here with 404, so the callback is not needed for it.
    if (!dispatcher_.dispatch(std::move(call)))
      answer(req, http::status::not_found, "text/plain; charset=utf-8", run::not_found_text(name));
  }

  void commands(const http::request<http::string_body>& req) {
    answer(req, http::status::ok, "application/json", dump(run::bridge::befehlsliste(dispatcher_.registry())));
  }

  // The managed objects the start-up placed, as the windowed program reports them in its bridge log.
  void managed(const http::request<http::string_body>& req) {
    answer(req, http::status::ok, "application/json", dump(nlohmann::json(run::managed_objects(dispatcher_.state()))));
  }

  void asset(const http::request<http::string_body>& req, std::string path) {
    while (path.starts_with('/')) path.erase(0, 1);
    // A request for "/" has nothing left once its slashes are stripped and gets the start page.
    if (path.empty()) path = "index.html";
    // A configured folder replaces the embedded pages entirely: a file missing there gives 404,
    // with no second look in the embedded set.
    if (!ui_dir_.empty()) return asset_from_folder(req, path);
    const common::embedded::File* file = common::embedded::find("teacher", path);
    if (!file) return answer(req, http::status::not_found, "text/plain; charset=utf-8", "not found");
    answer(req, http::status::ok, content_type(path), std::string(file->data));
  }

  void asset_from_folder(const http::request<http::string_body>& req, const std::string& path) {
    const std::filesystem::path relative(path);
    // Whole path components are compared, so "a/../b.js" is refused while "a..b.js" counts as an
    // ordinary name.
    const bool inside = std::none_of(relative.begin(), relative.end(), [](const auto& part) { return part == ".."; });
    std::ifstream in(ui_dir_ / relative, std::ios::binary);
    if (!inside || relative.is_absolute() || !in)
      return answer(req, http::status::not_found, "text/plain; charset=utf-8", "not found");
    std::ostringstream body;
    body << in.rdbuf();
    answer(req, http::status::ok, content_type(path), body.str());
  }

  // The path keeps its leading slash: "/media/x" arrives here as "/x". Status and headers come
  // from scheme_answer, so the response is built here and not by send, which sets a content type
  // and "no-store" itself.
  void media(const http::request<http::string_body>& req, std::string_view path) {
    auto found = zv::media::scheme_answer(media_dir_, path);
    auto res =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(found.status), req.version());
    for (const auto& [name, value] : found.headers) res->set(name, value);
    res->keep_alive(req.keep_alive());
    res->body() = std::move(found.body);
    res->prepare_payload();
    stream_.expires_after(std::chrono::minutes(1));
    // async_write keeps only a reference to the response; the shared pointer in the handler holds
    // it until the write is over.
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec || !res->keep_alive()) return self->close();
      self->read();
    });
  }

  void answer(const http::request<http::string_body>& req, http::status status, std::string_view type,
              std::string body) {
    send(status, type, std::move(body), req.keep_alive(), req.version());
  }

  // `counted`: a command's answer, counted in `unsent_` until it is written or the write failed.
  void send(http::status status, std::string_view type, std::string body, bool keep_alive, unsigned version,
            bool counted = false) {
    auto res = std::make_shared<http::response<http::string_body>>(status, version);
    res->set(http::field::content_type, type);
    res->set(http::field::cache_control, "no-store");
    res->keep_alive(keep_alive);
    res->body() = std::move(body);
    res->prepare_payload();
    stream_.expires_after(std::chrono::minutes(1));
    http::async_write(stream_, *res, [self = shared_from_this(), res, counted](beast::error_code ec, std::size_t) {
      // Lowered on failure too; otherwise a client that left early would keep the count above zero
      // for good.
      if (counted) self->unsent_->fetch_sub(1);
      if (ec || !res->keep_alive()) return self->close();
      self->read();
    });
  }

  // Answers a request that cannot be read, then stops reading it.
  void refuse(http::status status, std::string text) {
    // 11 stands for HTTP/1.1. It is fixed because there is no readable request to take the version
    // from.
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    res->set(http::field::content_type, "application/json");
    res->keep_alive(false);
    res->body() = dump(nlohmann::json(std::move(text)));
    res->prepare_payload();
    stream_.expires_after(std::chrono::seconds(10));
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code, std::size_t) { self->drain(); });
  }

  // Lets the client see the answer before the connection goes: stop sending, discard the rest.
  void drain() {
    beast::error_code ignored;
    // Only the sending side ends here. Closing with unread input could make TCP reset the
    // connection, and the client might lose the answer.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // The deadline is set once for the whole draining, so a client that keeps sending is still cut
    // off after ten seconds.
    stream_.expires_after(std::chrono::seconds(10));
    discard_.resize(64 * 1024);
    read_away();
  }
  void read_away() {
    stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->read_away();
    });
  }

  void close() {
    beast::error_code ignored;
    // Errors are ignored, since the other side may already have closed.
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  // Optional so that read can build a new parser in place for each request.
  std::optional<http::request_parser<http::string_body>> parser_;
  std::vector<char> discard_;
  // Only a reference: the dispatcher must outlive each session, including those still waiting for
  // a command.
  const run::Dispatcher& dispatcher_;
  std::shared_ptr<Hub> hub_;
  std::filesystem::path media_dir_;
  std::filesystem::path ui_dir_;
  // Shared with the server and its other sessions, and atomic because command callbacks raise it
  // on runtime threads.
  std::shared_ptr<std::atomic<std::size_t>> unsent_;
};

// ---- listening ----------------------------------------------------------------------------------

Server::Server(asio::io_context& ioc, const run::Dispatcher& dispatcher, std::shared_ptr<Hub> hub, unsigned short port)
    : ioc_(ioc),
      dispatcher_(dispatcher),
      hub_(std::move(hub)),
      acceptor_(ioc, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port)) {}

// Asks the acceptor, so a server made with port 0 reports the port it really got.
unsigned short Server::port() const { return acceptor_.local_endpoint().port(); }

// Each session copies the folders when its connection is accepted; a later change affects new
// connections only.
void Server::serve_media(std::filesystem::path folder) { media_dir_ = std::move(folder); }

void Server::serve_ui_from(std::filesystem::path folder) { ui_dir_ = std::move(folder); }

void Server::start() { accept(); }

// Ends accepting and closes the event clients. HTTP sessions already open are left to finish on
// their own.
void Server::stop() {
  beast::error_code ignored;
  acceptor_.close(ignored);
  hub_->close_all();
}

void Server::accept() {
  // The handler captures the bare this pointer, so the server must stay alive until the pending
  // accept has completed or been cancelled.
  acceptor_.async_accept(ioc_, [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      // Closing the acceptor ends the loop here. After other errors it accepts again, so one
      // failed connection does not stop the server.
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    } else {
      std::make_shared<HttpSession>(std::move(socket), dispatcher_, hub_, media_dir_, ui_dir_, unsent_)->read();
    }
    accept();
  });
}

}  // namespace zv::testhost
