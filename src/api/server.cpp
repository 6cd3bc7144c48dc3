/*
 * Runs the HTTP server of the local API and starts or stops it so that it matches the access
 * settings. Under the reconcile lock, abgleichen compares the wanted state with the current Lauf,
 * binds a port and spawns two coroutines, one accepting and one watching for the stop. Both share
 * a Bedienung with the connection coroutines, which read requests in turn, ask the routes, send
 * table work to the blocking pool and write the answers. The strand guards the stop flag and the
 * set of connections. A stop travels through the watch channel, and its end shows when the last
 * owner releases the Bedienung.
 */
#include "api/server.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <set>

#include "api/routes.hpp"
#include "rt/close_on_exec.hpp"
#include "rt/memory.hpp"
#include "rt/oneshot.hpp"
#include "rt/resume.hpp"
#include "rt/runtime.hpp"
#include "rt/watch.hpp"
#include "server/adapters.hpp"
#include "server/door.hpp"
#include "server/ports.hpp"

namespace zv::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

// The controlling end of a running server, kept in the Dienst's slot. The coroutines hold the
// Bedienung instead, so taking this record out of the slot frees nothing a connection still uses.
// `port` and `im_netz` are the values it was bound with.
struct Lauf {
  rt::watch::Sender<bool> stop;
  rt::oneshot::Receiver<bool> ende;  // ready once the serve task has wound down
  std::uint16_t port = 0;
  bool im_netz = false;
};

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kKopfGrenze = 16 * 1024;
// No route reads a request body; the limit bounds what is read and dropped.
constexpr std::uint64_t kInhaltGrenze = 64 * 1024;
constexpr auto kStoppWarten = std::chrono::seconds(3);
// Tables built at once: each holds its whole answer in memory, so a further request waits outside
// (503 with Retry-After) instead of growing the program by another answer.
constexpr std::size_t kTabellenZugleich = 2;

struct Verbindung {
  beast::tcp_stream* stream = nullptr;
  bool wartet = true;  // between requests: may be closed at a stop
};

// One server's listener and connections; everything runs on one strand. The serve task ends when
// this record goes, which closes `ende`.
struct Bedienung {
  Bedienung(Zustand z, tcp::acceptor a, Strand s, rt::watch::Receiver<bool> stop_rx, rt::oneshot::Sender<bool> ende_tx,
            std::chrono::milliseconds leerlauf_, server::door::Rules regeln)
      : zustand(std::move(z)),
        acceptor(std::make_shared<tcp::acceptor>(std::move(a))),
        tuer(std::make_shared<server::door::Door>(regeln)),
        strand(std::move(s)),
        stop(std::move(stop_rx)),
        ende(std::move(ende_tx)),
        leerlauf(leerlauf_) {}
  Zustand zustand;
  std::shared_ptr<tcp::acceptor> acceptor;
  std::shared_ptr<server::door::Door> tuer;
  Strand strand;
  rt::watch::Receiver<bool> stop;
  rt::oneshot::Sender<bool> ende;
  std::chrono::milliseconds leerlauf;
  bool stoppt = false;
  // Points at entries inside the frames of the connection coroutines; each takes its own out
  // before its frame goes. Touched on the strand only.
  std::set<Verbindung*> verbindungen;
  std::atomic<std::size_t> tabellen_im_bau = 0;
};

// Holds one of the places for tables being built while it lives.
class Bauplatz {
 public:
  explicit Bauplatz(std::atomic<std::size_t>& zaehler) : zaehler_(zaehler) {
    // fetch_add returns the count before the addition: with two places, callers that see 0 or 1
    // get one, and a third sees 2 and takes its addition back. Reading first and adding later
    // would let two callers claim the last place.
    frei_ = zaehler_.fetch_add(1) < kTabellenZugleich;
    if (!frei_) zaehler_.fetch_sub(1);
  }
  ~Bauplatz() {
    if (frei_) zaehler_.fetch_sub(1);
  }
  // A copy would give the same place back twice.
  Bauplatz(const Bauplatz&) = delete;
  Bauplatz& operator=(const Bauplatz&) = delete;
  bool frei() const { return frei_; }

 private:
  std::atomic<std::size_t>& zaehler_;
  bool frei_ = false;
};

asio::awaitable<Antwort> auf_blockierendem_pool(Auftrag auftrag) {
  std::optional<Antwort> out;
  auto arm = [&](rt::resume::Resumer<> weiter) {
    // The job refers to `out` and `auftrag` in this coroutine's frame, which stays alive because
    // the coroutine is suspended until `weiter` is called.
    rt::post_blocking([&out, &auftrag, weiter = std::move(weiter)] {
      out = routes::tabelle_ausfuehren(auftrag);
      // A large table grows this pool thread's own heap, which the allocator keeps otherwise: the
      // program would stay gigabytes large after a few queries.
      rt::give_back_free_memory();
      // Must stay the last step: once resumed, the coroutine may finish and destroy what the
      // references point to.
      weiter();
    });
  };
  auto warten = rt::resume::until(std::move(arm));
  co_await std::move(warten);
  co_return std::move(*out);
}

// The answer's body moves into the response: a large table is not held twice.
asio::awaitable<bool> schreiben(beast::tcp_stream& stream, Antwort& a, unsigned version, bool head, bool keep,
                                std::chrono::milliseconds grenze) {
  http::response<http::string_body> res{static_cast<http::status>(a.status), version};
  for (const auto& [name, value] : a.kopf) res.set(name, value);
  res.keep_alive(keep);
  if (head) {
    // A HEAD answer states the length the body would have, but the body itself is not sent.
    res.content_length(a.body.size());
  } else {
    res.body() = std::move(a.body);
    // A 204 answer must not carry a Content-Length, which prepare_payload would add.
    if (a.status != 204) res.prepare_payload();
  }
  // One deadline for the whole write, so a client that stops reading cannot hold the answer in
  // memory for longer.
  stream.expires_after(grenze);
  http::response_serializer<http::string_body> sr{res};
  if (head) {
    auto [ec, n] = co_await http::async_write_header(stream, sr, use_tuple);
    // True only if the write succeeded and the connection is to stay open; the caller's loop goes
    // on or ends by it.
    co_return !ec && keep;
  }
  auto [ec, n] = co_await http::async_write(stream, sr, use_tuple);
  co_return !ec && keep;
}

Kopfzeilen kopfzeilen_von(const http::fields& fields) {
  Kopfzeilen out;
  // Repeated headers stay separate entries, which the count of Host headers in beantworten relies
  // on.
  for (const auto& f : fields) out.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return out;
}

asio::awaitable<void> verbindung(tcp::socket socket, std::shared_ptr<Bedienung> b, server::door::Pass platz) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  // Before its first request and while it waits for a next one the door may close it for a newcomer.
  const auto [lebt, schliessen] = server::door::closer(stream.socket());
  Verbindung eintrag{&stream, true};
  b->verbindungen.insert(&eintrag);
  // Writing may take ten times the idle limit, since a table can be large: 50 seconds for an idle
  // limit of 5.
  const auto schreibgrenze = b->leerlauf * 10;
  // A connection whose coroutine starts only after the stop skips the loop and is closed without
  // reading.
  for (bool weiter = !b->stoppt, erste = true; weiter; erste = false) {
    eintrag.wartet = true;
    http::request_parser<http::empty_body> kopf;
    kopf.header_limit(kKopfGrenze);
    kopf.body_limit(kInhaltGrenze);
    // The first request has to arrive within the shorter of two limits; later ones get the plain
    // idle limit.
    stream.expires_after(erste ? std::min(b->leerlauf, platz.first_request()) : b->leerlauf);
    if (erste)
      platz.unproven(schliessen);
    else
      platz.idle(schliessen);
    auto [kopf_ec, n] = co_await http::async_read_header(stream, buffer, kopf, use_tuple);
    // From here until the next wait neither the door nor a stop may cut the connection off: busy()
    // tells the door, and the cleared flag makes the stop pass over it.
    platz.busy();
    eintrag.wartet = false;
    if (kopf_ec) {
      std::optional<Antwort> antwort;
      // Only the two size errors get an answer, sent as HTTP/1.1 because the header was not read
      // to its end. A timeout, a closed connection or a malformed request ends the loop silently.
      if (kopf_ec == http::error::header_limit) antwort = routes::zu_grosse_kopfzeilen();
      if (kopf_ec == http::error::body_limit) antwort = routes::zu_grosser_inhalt();
      if (antwort) {
        routes::cors(*antwort, "");
        co_await schreiben(stream, *antwort, 11, false, false, schreibgrenze);
      }
      break;
    }
    // A declared length above the limit is refused before the body is read. A chunked body
    // declares none and runs into the limit of the read below.
    if (kopf.content_length() && *kopf.content_length() > kInhaltGrenze) {
      auto antwort = routes::zu_grosser_inhalt();
      routes::cors(antwort, "");
      co_await schreiben(stream, antwort, kopf.get().version(), false, false, schreibgrenze);
      break;
    }
    // A body is read and dropped, so that the next request on the connection stays in step.
    http::request_parser<http::string_body> ganz(std::move(kopf));
    ganz.body_limit(kInhaltGrenze);
    auto [inhalt_ec, m] = co_await http::async_read(stream, buffer, ganz, use_tuple);
    if (inhalt_ec) {
      if (inhalt_ec == http::error::body_limit) {
        auto antwort = routes::zu_grosser_inhalt();
        routes::cors(antwort, "");
        co_await schreiben(stream, antwort, 11, false, false, schreibgrenze);
      }
      break;
    }
    const auto req = ganz.release();
    routes::Anfrage anfrage{std::string(req.method_string()), std::string(req.target()), kopfzeilen_von(req)};
    auto ergebnis = routes::beantworten(b->zustand, anfrage, b->zustand.dienst->betrieb.uhr());
    Antwort antwort;
    if (auto* auftrag = std::get_if<Auftrag>(&ergebnis)) {
      // Declared in the condition, the place is held across the co_await until the table is built
      // or the job is refused. Inside this statement the name hides the door's pass.
      if (Bauplatz platz(b->tabellen_im_bau); platz.frei()) {
        auto arbeit = auf_blockierendem_pool(std::move(*auftrag));
        antwort = co_await std::move(arbeit);
      } else {
        antwort = routes::ausgelastet();
      }
    } else {
      antwort = std::move(std::get<Antwort>(ergebnis));
    }
    // Refusals get the headers too: without them a browser hides status and message from the
    // page's script.
    routes::cors(antwort, anfrage.methode);
    const bool head = req.method() == http::verb::head;
    // A refused request (no key, a wrong one, too many) closes its connection: a caller without a
    // key holds no descriptor while it waits.
    const bool behalten = req.keep_alive() && !b->stoppt && antwort.status < 400;
    weiter = co_await schreiben(stream, antwort, req.version(), head, behalten, schreibgrenze);
  }
  // Has to happen before the coroutine returns, or a later stop would follow a pointer into a
  // frame that is gone.
  b->verbindungen.erase(&eintrag);
  beast::error_code ec;
  // Tells the client that nothing more follows; an error is ignored because the other side may
  // have closed already.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> annehmen(std::shared_ptr<Bedienung> b) {
  auto bedienen = [b](tcp::socket socket, server::door::Pass platz) {
    // The coroutine takes `b` as a shared pointer, so each open connection keeps the Bedienung
    // alive, and the end of the server waits for it.
    asio::co_spawn(b->strand, verbindung(std::move(socket), b, std::move(platz)), asio::detached);
  };
  auto schleife = server::door::accept_loop(
      b->acceptor, b->tuer, [s = b->strand] { return asio::any_io_executor(s); }, bedienen, [b] { return b->stoppt; });
  co_await std::move(schleife);
}

// A stop signal that turns true, or whose sender is released, ends the serve task: no new
// connections, waiting ones closed, running requests answered without keep-alive.
asio::awaitable<void> stopp_beobachten(std::shared_ptr<Bedienung> b) {
  for (;;) {
    if (!co_await b->stop.changed()) break;
    if (b->stop.borrow()) break;
  }
  // Flag, acceptor and set belong to the strand, so the change is posted there as one step.
  // Cancelling ends the pending read of waiting connections; busy ones see `stoppt` when they
  // decide on keep-alive.
  asio::post(b->strand, [b] {
    b->stoppt = true;
    beast::error_code ec;
    b->acceptor->close(ec);
    for (auto* v : b->verbindungen)
      if (v->wartet) v->stream->cancel();
  });
}

// The first port in the given order that can be listened on wins; none if all fail or the list is
// empty.
std::optional<tcp::acceptor> binden(const std::vector<std::uint16_t>& ports, bool im_netz, const Strand& strand) {
  for (const auto port : ports) {
    try {
      tcp::acceptor a(strand);
      // Without `im_netz` the listener is bound to loopback, so other computers cannot connect at
      // all; with it, to every IPv4 interface.
      const tcp::endpoint ep(im_netz ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(), port);
      rt::listen_close_on_exec(a, ep);
      return a;
    } catch (const std::exception&) {
      // taken or refused: the next port
    }
  }
  return std::nullopt;
}

std::string rechnername(const Dienst& dienst) {
  if (dienst.betrieb.rechnername) return *dienst.betrieb.rechnername;
  char name[HOST_NAME_MAX + 1] = {};
  // A truncated name need not be terminated, so the last byte of the zeroed buffer is kept out of
  // reach. On failure the name is empty, and host_erlaubt then admits no computer name.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The stop itself; the caller holds the reconcile lock.
void anhalten_gesperrt(Dienst& dienst, std::chrono::milliseconds warten = kStoppWarten) {
  // The slot is emptied first and the wait happens outside mit_lauf, so status already reports the
  // server as stopped while connections wind down.
  auto lauf = dienst.mit_lauf([](std::shared_ptr<Lauf>& slot) { return std::exchange(slot, nullptr); });
  if (!lauf) return;
  lauf->stop.send(true);
  // Returns when the last owner of the Bedienung is gone, at the latest after `warten`; a request
  // still running then goes on by itself.
  lauf->ende.recv_blocking(warten);
}

}  // namespace

nlohmann::ordered_json als_json(const Status& s) {
  // An empty optional becomes null, so every member is present in each reply.
  auto optional = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json j;
  j["gesperrt"] = s.gesperrt;
  j["aktiv"] = s.aktiv;
  j["im_netz"] = s.im_netz;
  j["laeuft"] = s.laeuft;
  j["adressen"] = s.adressen;
  j["hat_schluessel"] = s.hat_schluessel;
  j["gueltig_bis"] = optional(s.gueltig_bis);
  j["abgelaufen"] = s.abgelaufen;
  j["anonym"] = s.anonym;
  j["nutzer_anonym"] = s.nutzer_anonym;
  j["beispiele"] = s.beispiele;
  j["mindestgroesse"] = s.mindestgroesse;
  j["rundung"] = rundung_name(s.rundung);
  j["abrufe"] = s.abrufe;
  j["letzter_zugriff"] = optional(s.letzter_zugriff);
  j["fehler"] = optional(s.fehler);
  return j;
}

void abgleichen(const std::shared_ptr<Dienst>& dienst, app::App* app) {
  std::lock_guard serialisiert(dienst->abgleich_mutex());
  const Zugang z = dienst->zugang();
  // Three outcomes: none when no server runs, true when it is bound as the settings want, false
  // when `im_netz` has changed since.
  const auto laeuft = dienst->mit_lauf([&](const std::shared_ptr<Lauf>& lauf) -> std::optional<bool> {
    if (!lauf) return std::nullopt;
    return lauf->im_netz == z.im_netz;
  });
  if (!soll_laufen(z)) {
    anhalten_gesperrt(*dienst);
    // Being switched off is no failure, so an earlier port error is cleared.
    dienst->fehler_setzen(std::nullopt);
    return;
  }
  // Other settings need no restart, because each request takes a fresh snapshot from the Dienst.
  if (laeuft && *laeuft) return;
  // The old listener has to go before binding, or it would still occupy its port and the new one
  // would move to another.
  anhalten_gesperrt(*dienst);

  auto strand = asio::make_strand(rt::io());
  auto acceptor = binden(dienst->betrieb.ports, z.im_netz, strand);
  if (!acceptor) {
    dienst->fehler_setzen(server::no_free_port(dienst->betrieb.ports));
    return;
  }
  dienst->fehler_setzen(std::nullopt);
  // Asked from the socket, not taken from the list, so that a listed port 0 would yield the number
  // the system chose.
  const auto port = acceptor->local_endpoint().port();
  auto [stop_tx, stop_rx] = rt::watch::channel<bool>(false);
  auto [ende_tx, ende_rx] = rt::oneshot::channel<bool>();
  auto bedienung = std::make_shared<Bedienung>(Zustand{app, dienst, rechnername(*dienst)}, std::move(*acceptor), strand,
                                               std::move(stop_rx), std::move(ende_tx), dienst->betrieb.leerlauf,
                                               server::door::Rules{.per_address = dienst->betrieb.offen_je_adresse,
                                                                   .first_request = dienst->betrieb.erste_anfrage,
                                                                   .share = server::door::kApiShare});
  asio::co_spawn(strand, annehmen(bedienung), asio::detached);
  asio::co_spawn(strand, stopp_beobachten(bedienung), asio::detached);
  // From here on only the coroutines own the record, so `ende` closes as soon as the last of them
  // finishes.
  bedienung.reset();
  auto lauf = std::make_shared<Lauf>(Lauf{std::move(stop_tx), std::move(ende_rx), port, z.im_netz});
  auto vorher = dienst->mit_lauf([&](std::shared_ptr<Lauf>& slot) { return std::exchange(slot, std::move(lauf)); });
  // A run still found in the slot is told to stop, without waiting for it.
  if (vorher) vorher->stop.send(true);
}

void anhalten(Dienst& dienst, std::chrono::milliseconds warten) {
  std::lock_guard serialisiert(dienst.abgleich_mutex());
  anhalten_gesperrt(dienst, warten);
}

void anhalten_wenn_faellig(Dienst& dienst) {
  std::lock_guard serialisiert(dienst.abgleich_mutex());
  // Decided under the lock with fresh settings, so a server that was switched on again in the
  // meantime keeps running.
  if (soll_laufen(dienst.zugang())) return;
  anhalten_gesperrt(dienst);
}

Status status(Dienst& dienst) {
  const Zugang z = dienst.zugang();
  const auto now = dienst.betrieb.uhr();
  Status s;
  s.aktiv = z.aktiv;
  s.im_netz = z.im_netz;
  s.hat_schluessel = z.hash.has_value();
  s.gueltig_bis = z.gueltig_bis;
  s.anonym = z.anonym;
  s.nutzer_anonym = z.nutzer_anonym;
  s.beispiele = z.beispiele;
  s.mindestgroesse = z.mindestgroesse;
  s.rundung = z.rundung;
  std::optional<std::uint16_t> netz_port;
  dienst.mit_lauf([&](const std::shared_ptr<Lauf>& lauf) {
    if (lauf) {
      s.adressen.push_back("http://127.0.0.1:" + std::to_string(lauf->port) + "/api/v1");
      if (lauf->im_netz) netz_port = lauf->port;
    }
    const auto letzter = dienst.letzter_zugriff();
    // Zero stands for no access so far and leaves the member empty.
    if (letzter > 0) s.letzter_zugriff = letzter;
    s.gesperrt = gesperrt();
    s.laeuft = lauf != nullptr;
    s.abgelaufen = abgelaufen(z, now);
    s.abrufe = dienst.abrufe();
    s.fehler = dienst.fehler();
  });
  // The network address may ask the Wi-Fi client (a subprocess): looked up after the lock, which the
  // window's own commands take.
  if (netz_port)
    if (const auto ip = server::local_ipv4())
      s.adressen.push_back("http://" + *ip + ":" + std::to_string(*netz_port) + "/api/v1");
  return s;
}

std::optional<std::uint16_t> laufender_port(Dienst& dienst) {
  return dienst.mit_lauf([](const std::shared_ptr<Lauf>& lauf) -> std::optional<std::uint16_t> {
    if (!lauf) return std::nullopt;
    return lauf->port;
  });
}

// Runs on the blocking pool because reconciling binds sockets and may wait for an old server to
// end. The closure keeps `dienst` alive, while `app` is a plain pointer that has to outlive the
// job and the server.
void erster_abgleich(std::shared_ptr<Dienst> dienst, app::App* app) {
  rt::post_blocking([dienst = std::move(dienst), app] { abgleichen(dienst, app); });
}

}  // namespace zv::api
