/*
 * Opens the session's room on the relay and keeps it served. The addresses are derived from the
 * given URL, the calling thread waits for the host connection, and a connection that succeeds is
 * handed to a supervisor coroutine on the runtime. A room code that is already taken is replaced,
 * and the database, the engine and the local server all take the new code before the next attempt.
 * Key and host token are settled before the first attempt and stay the same across codes. Because
 * relay_hosten blocks, it must not be called on a runtime thread.
 */
#include "live/relay_launch.hpp"

#include <algorithm>
#include <cctype>

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "live/relay_reserve.hpp"
#include "rt/runtime.hpp"
#include "app/app.hpp"
#include "server/crypto.hpp"
#include "server/fernbedienung.hpp"
#include "server/replay_window.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::live {

namespace {

namespace asio = boost::asio;
namespace relay_host = server::relay_host;
using Attempt = std::expected<relay_host::Connection, relay_host::RelayError>;

constexpr int kNeueCodesHoechstens = 3;
// Applies separately to handing the command to the engine and to waiting for its answer, so one
// code change can block for up to 20 seconds.
constexpr auto kEngineWartezeit = std::chrono::seconds(10);

std::string tr_now(std::string_view de, std::string_view en) {
  return std::string(common::i18n::tr_in(common::i18n::locale(), de, en));
}

std::string_view ohne_schraegstriche(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// Waits on this (non-runtime) thread for a coroutine run on the runtime.
Attempt warten_auf(asio::awaitable<Attempt> a) {
  // The handler writes to this promise by reference, so the frame has to stay until get() returns.
  // An exception from the coroutine comes out of get() on the calling thread.
  std::promise<Attempt> p;
  auto f = p.get_future();
  asio::co_spawn(rt::io(), std::move(a), [&p](std::exception_ptr e, Attempt v) {
    if (e)
      p.set_exception(e);
    else
      p.set_value(std::move(v));
  });
  return f.get();
}

// A setting that cannot be read yields no value instead of stopping the start; the connection is
// then attempted without a number of days.
std::optional<std::uint32_t> reserve_tage(store::Store& store) {
  try {
    const auto days = store.with([](SQLite::Database& db) { return relay_reserve_tage(db); });
    return static_cast<std::uint32_t>(days);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string neuer_code() {
  const auto n = server::fernbedienung::zufall_unter(1'000'000);
  std::string code = std::to_string(n);
  // Pads with leading zeros to six characters, so 42 becomes 000042.
  return std::string(6 - code.size(), '0') + code;
}

// The engine takes the new code and shows it in a new cockpit snapshot; a closed engine is ignored.
void code_an_engine(session::EngineHandle& engine, const std::string& code) {
  auto [tx, rx] = rt::oneshot::channel<session::Ack>();
  if (!engine.send_blocking(session::EngineCmd(session::cmd::SetJoinCode{code, std::move(tx)}),
                            std::chrono::duration_cast<std::chrono::milliseconds>(kEngineWartezeit)))
    return;
  (void)rx.recv_blocking(std::chrono::duration_cast<std::chrono::milliseconds>(kEngineWartezeit));
}

// Moves the metadata and media references out of start, so it can run once per start and belongs
// after the last retry.
TaskHandle supervisor_starten(RelayStart& start, const RelayAdressen& adressen, relay_host::Connection connection,
                              const server::crypto::SessionKey& key, relay_host::HostAuth auth) {
  relay_host::Ctx ctx{.address = adressen.host,
                      .room = start.code,
                      .meta = std::move(start.meta),
                      .media_dir = start.media_dir,
                      .media_refs = std::move(start.media_refs),
                      .auth = std::move(auth),
                      .engine = start.engine,
                      .key = key,
                      .options = start.options};
  auto memory = server::replay_window::for_session(key, session::now_ms());
  ctx.nonces = std::move(memory.window);
  ctx.older_nonces = std::move(memory.older_pages);
  // Taken before ctx is moved into the coroutine, as the returned handle needs it to request the
  // stop later.
  auto stop = ctx.stop;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  server::relay_writer::Medien medien;
  medien.ordner = start.media_dir;
  // The flag is set when the coroutine ends in any way, also by an exception, which is dropped
  // here. Without that, whoever polls the handle would wait for a task that is long gone.
  asio::co_spawn(rt::io(), relay_host::supervise(std::move(ctx), std::move(connection), std::move(medien)),
                 [finished](std::exception_ptr) { finished->store(true); });
  return TaskHandle{[stop] { stop->request(); }, [finished] { return finished->load(); }};
}

}  // namespace

RelayAdressen relay_adressen(std::string_view relay_url) {
  RelayAdressen a;
  // Trailing slashes go because paths beginning with a slash are appended to both bases, and a
  // double slash would result.
  a.basis = std::string(ohne_schraegstriche(common::text::trim(relay_url)));
  std::string ws;
  if (a.basis.starts_with("https://"))
    ws = "wss://" + a.basis.substr(8);
  else if (a.basis.starts_with("http://"))
    ws = "ws://" + a.basis.substr(7);
  else
    ws = "wss://" + a.basis;
  // The WebSocket scheme follows the web scheme, https to wss and http to ws; an address with no
  // scheme is taken as wss.
  a.ws_basis = std::string(ohne_schraegstriche(ws));
  a.host = a.ws_basis + "/relay?role=host";
  return a;
}

// True when phones would load their page over plain http from another device. The scheme and host
// are compared in lower case, and an address without the http scheme returns false at once.
bool relay_without_tls(std::string_view relay_url) {
  const auto base = common::text::trim(relay_url);
  constexpr std::string_view scheme = "http://";
  if (base.size() < scheme.size()) return false;
  std::string head(base.substr(0, scheme.size()));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  if (head != scheme) return false;
  auto rest = base.substr(scheme.size());
  // Cuts the address down to its host: first everything from the path, query or fragment on, then
  // user data up to the last @, then the port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host;
  if (rest.starts_with('[')) {
    // An IPv6 host keeps its brackets, since its own colons would otherwise be taken for the start
    // of a port. With no closing bracket, find gives npos, the length wraps to 0 and the empty
    // host counts as not loopback.
    host = std::string(rest.substr(0, rest.find(']') + 1));
  } else {
    host = std::string(rest.substr(0, rest.find(':')));
  }
  // For the 127 range the rest must be digits and dots, so a domain name that merely begins with
  // 127. does not pass as this device.
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  // What browsers count as this device itself, where plain http still is a secure context.
  const bool loopback = host == "localhost" || host.ends_with(".localhost") || host == "[::1]" ||
                        (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos);
  return !loopback;
}

std::string relay_without_tls_text() {
  return tr_now(
      "Achtung: Das Relay ist nur über http:// erreichbar. Telefone laden ihre Seite dann ohne sichere "
      "Verbindung, können nicht verschlüsseln und zeigen statt der Session einen Hinweis. Bieten Sie das Relay "
      "mit Zertifikat über https:// an.",
      "Warning: the relay is only reachable over http://. Phones then load their page without a secure "
      "connection, cannot encrypt and show a notice instead of the session. Please serve the relay with a "
      "certificate over https://.");
}

// The detail is appended in brackets untranslated, as the relay or the connection reported it.
std::string relay_start_fehler(RelayFehlerArt art, std::string_view detail) {
  const auto text =
      art == RelayFehlerArt::Abgelehnt
          ? tr_now("Das Relay hat die Session abgelehnt. Bitte versuchen Sie es in einem Augenblick noch einmal.",
                   "The relay rejected the session. Please try again in a moment.")
          : tr_now(
                "Das Relay ist nicht erreichbar. Bitte prüfen Sie die Internetverbindung oder wählen Sie auf der "
                "Seite „Verbindung“ einen Zugangsweg im WLAN.",
                "The relay cannot be reached. Please check your internet connection or choose a Wi-Fi access "
                "path on the “Connection” page.");
  return text + " (" + std::string(detail) + ")";
}

// The reason is filled for a replaced host and for a refusal, which passes on the relay's own
// code. A plain loss of connection has a null reason, like the connected state, so listeners must
// read the connected field first.
nlohmann::json relay_status_payload(const relay_host::Status& status) {
  using Kind = relay_host::Status::Kind;
  switch (status.kind) {
    case Kind::Connected: return {{"connected", true}, {"reason", nullptr}};
    case Kind::Replaced: return {{"connected", false}, {"reason", "replaced"}};
    case Kind::Refused: return {{"connected", false}, {"reason", status.code}};
    case Kind::Disconnected: break;
  }
  return {{"connected", false}, {"reason", nullptr}};
}

// The callback keeps a reference to app, which therefore has to outlive the supervisor. The flag
// is stored before the event goes out, so a listener that reacts by reading it finds the new
// value.
std::function<void(const relay_host::Status&)> relay_status_melder(app::App& app,
                                                                   std::shared_ptr<std::atomic<bool>> connected) {
  return [&app, connected = std::move(connected)](const relay_host::Status& status) {
    connected->store(status.kind == relay_host::Status::Kind::Connected);
    app.emit("session://relay", relay_status_payload(status));
  };
}

// On a taken code the caller's server handle is replaced as well, so addresses read from it before
// the call may no longer hold. Throws AppError when the relay refuses for another reason, cannot
// be reached or the retries run out.
RelayLinks relay_hosten(RelayStart start, server::ServerHandle& server) {
  const auto adressen = relay_adressen(start.relay_url);

  // Remembered because a session that brings its own key must keep its code: for it a taken room
  // is an error and no new code is drawn.
  const bool key_given = start.key.has_value();
  std::optional<server::crypto::SessionKey> decoded;
  if (start.key) decoded = server::crypto::SessionKey::from_b64(*start.key);
  const auto key = decoded ? *decoded : server::crypto::SessionKey::random();
  const auto host_token =
      start.host_token ? *start.host_token : common::base64::encode_url(server::crypto::random_bytes(32));

  relay_host::HostAuth auth{host_token, reserve_tage(*start.store),
                            start.app ? relay_status_melder(*start.app, start.connected) : nullptr};

  int neue_codes = 0;
  for (;;) {
    auto attempt = warten_auf(
        relay_host::connect_host_with(adressen.host, start.code, auth.host_token, auth.reserve_days, start.options));
    if (attempt) {
      const auto key_text = key.to_b64();
      RelayLinks links;
      links.code = start.code;
      // The key stands behind the #, a part of the address that browsers do not send with the
      // request, so opening the link does not hand it to the relay.
      links.join_url = adressen.basis + "/j/" + start.code + "#k=" + key_text;
      links.key = key_text;
      links.host_token = host_token;
      links.without_tls = relay_without_tls(adressen.basis);
      // Comes last because it moves auth and parts of start; the links above are filled from
      // values that are still intact.
      links.task = supervisor_starten(start, adressen, std::move(*attempt), key, std::move(auth));
      return links;
    }
    const auto& error = attempt.error();
    const bool refused = error.kind == relay_host::RelayError::Kind::Refused;
    // With a limit of three new codes there are at most four attempts: the original code and three
    // replacements.
    if (!(refused && error.text == "room_taken" && !key_given && neue_codes < kNeueCodesHoechstens))
      throw AppError::invalid(
          relay_start_fehler(refused ? RelayFehlerArt::Abgelehnt : RelayFehlerArt::Unerreichbar, error.text));

    ++neue_codes;
    start.code = neuer_code();
    // The session row gets the new code first, then the engine, and the old server is stopped
    // before its successor starts with that code. Skipping one of them would leave two codes in
    // use for the same session.
    start.store->with([&](SQLite::Database& db) {
      store::sql::execute(db, "UPDATE sessions SET join_code = ?2 WHERE id = ?1", start.session_id, start.code);
    });
    code_an_engine(start.engine, start.code);
    server.stop();
    server = start.restart_server(start.code);
  }
}

}  // namespace zv::live
