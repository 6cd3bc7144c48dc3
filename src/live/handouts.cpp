/*
 * Takes in handout files, sends them with an optional text to participants of the running session,
 * and makes the code and link for the remote control. Content arrives as base64 or from a path,
 * and handout_ablegen stores it and answers a JSON entry. session_send_files takes such entries
 * and passes on only reference, name, type and size, never the content, so a file has to be stored
 * before it is sent. The remote control code shares only the session manager with the rest.
 */
#include "live/handouts.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <nlohmann/json.hpp>

#include "media/media.hpp"
#include "common/base64.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "common/regular_file.hpp"
#include "live/request.hpp"
#include "media/upload.hpp"
#include "app/app.hpp"
#include "server/adapters.hpp"
#include "server/fernbedienung.hpp"
#include "server/qr.hpp"
#include "session/relay_state.hpp"
#include "store/store.hpp"

namespace zv::live {

namespace {

std::string tr_now(std::string_view de, std::string_view en) {
  return std::string(common::i18n::tr_in(common::i18n::locale(), de, en));
}

AppError zu_gross() { return AppError::invalid(tr_now("Datei größer als 20 MB", "File larger than 20 MB")); }

AppError lesefehler(const std::string& path, std::string_view text) {
  return AppError::invalid(path + ": " + std::string(text));
}

}  // namespace

// The size is checked before anything is written. The file goes to the media folder first and its
// entry is recorded in the database second, so a failed store leaves no record of a file that
// isn't there.
nlohmann::json handout_ablegen(const app::App& app, store::Store& store, std::string_view content,
                               std::string_view name) {
  if (content.size() > kHandoutHoechstgroesse) throw zu_gross();
  const auto folder = zv::media::media_dir(app);
  auto entry = media::upload::store(folder, content, "", name);
  const auto text = nlohmann::json{{"file", entry}}.dump();
  store.with([&](SQLite::Database& db) { media::upload::merken(db, text); });
  return entry;
}

std::string handout_aus_base64(std::string_view name, std::string_view data_base64) {
  // Checked on the encoded text, so oversized input is refused before memory is spent on decoding
  // it. handout_ablegen checks the decoded size on its own.
  if (data_base64.size() > kHandoutBase64Hoechstlaenge) throw zu_gross();
  auto decoded = common::base64::decode(data_base64);
  if (!decoded) throw AppError::invalid(std::string(name) + ": " + decoded.error());
  return std::move(*decoded);
}

std::string handout_aus_datei(const std::string& path) {
  auto content = common::regular_file::read_all(path, kHandoutHoechstgroesse);
  if (content) return std::move(*content);
  // Too large gets the same message as the other ways in; every other read error names the path.
  if (content.error().too_large) throw zu_gross();
  throw lesefehler(path, content.error().text());
}

// Trimmed before cutting, so leading blanks don't use up the limit, and cut by code points, so no
// multi-byte character is split. No text or only blanks give an empty string, which
// session_send_files treats as no message.
std::string handout_text(const std::optional<std::string>& text) {
  if (!text) return {};
  return std::string(common::text::first_code_points(common::text::trim(*text), kHandoutTextHoechstlaenge));
}

// People win over groups: with group "A" and client "c1" only "c1" is addressed. Two empty lists
// mean everyone, so a caller whose selection may turn out empty must catch that beforehand.
session::state::HandoutAn handout_an(std::vector<std::string> groups, std::vector<std::string> clients) {
  namespace an = session::state::handout_an;
  if (!clients.empty()) return an::Personen{std::move(clients)};
  if (!groups.empty()) return an::Gruppen{std::move(groups)};
  return an::Alle{};
}

boost::asio::awaitable<std::uint64_t> session_send_files(SessionManager& mgr, std::vector<nlohmann::json> files,
                                                         std::optional<std::string> text,
                                                         std::vector<std::string> groups,
                                                         std::vector<std::string> clients) {
  auto engine = active_cmd(mgr);
  // Comes before the checks of the input, so a missing session is reported first.
  if (!engine) throw std::move(engine).error();
  namespace relay = session::relay_state;
  // Concerns files only; a plain text still goes out. Relaxed order is enough because this one
  // value is read on its own.
  if (!files.empty() && relay::SPUR_STAND.load(std::memory_order_relaxed) == relay::spur_ohne_ablage)
    throw AppError::invalid(tr_now("Über dieses Relay lassen sich noch keine Dateien senden",
                                   "Files cannot be sent through this relay yet"));
  std::string message = handout_text(text);
  if (files.empty() && message.empty()) throw AppError::invalid(tr_now("Nachricht ist leer", "Message is empty"));
  // One invalid entry refuses the whole message. This has to come before the conversion below,
  // where at() and get() throw JSON exceptions on a missing key or a wrong type.
  if (files.size() > kHandoutHoechstDateien || !std::ranges::all_of(files, media::upload::gueltig))
    throw AppError::invalid(tr_now("Keine gültigen Dateien (höchstens 10)", "No valid files (10 at most)"));
  std::vector<session::protocol::FileItem> items;
  items.reserve(files.size());
  for (const auto& f : files)
    items.push_back({"datei/" + f.at("ref").get<std::string>(), f.at("name").get<std::string>(),
                     f.at("mime").get<std::string>(), f.at("size").get<std::uint64_t>()});
  auto recipients = handout_an(std::move(groups), std::move(clients));
  // The lambda moves the locals out, so it can run only once and they must not be used afterwards.
  // They live in the coroutine's frame, so its references stay valid while the reply is awaited.
  auto asking = ask_engine<std::uint64_t>(std::move(*engine), [&](rt::oneshot::Sender<std::uint64_t> reply) {
    return session::EngineCmd(
        session::cmd::SendFiles{std::move(recipients), std::move(message), std::move(items), std::move(reply)});
  });
  const std::uint64_t addressed = co_await std::move(asking);
  co_return addressed;
}

nlohmann::json fern_code_neu(SessionManager& mgr) {
  // The local address may ask the Wi-Fi client (a subprocess): looked up after the manager's lock.
  struct Seen {
    bool relay;
    std::string join_url;
    std::uint16_t port;
  };
  // Copies just the values needed, so nothing refers to the session once the call returns; without
  // a session the result is empty.
  const auto seen = mgr.with_active([](ActiveSession& s) {
    return Seen{s.relay_task.has_value(), s.join_url, s.server.port};
  });
  if (!seen) throw AppError::invalid(tr_now("Keine laufende Session", "No session running"));
  // Through a relay the mark goes into the fragment: a join link that already has a '#' gets
  // "&fb=1", any other "#fb=1". Without a relay the link leads straight to this machine's own
  // port.
  std::string url;
  if (seen->relay)
    url = seen->join_url + (seen->join_url.find('#') != std::string::npos ? "&fb=1" : "#fb=1");
  else
    url = "http://" + server::link_address() + ":" + std::to_string(seen->port) + "/fernbedienung";
  // Drawn only after the session check, so a refused call makes no new code. The code is answered
  // beside the link and is not part of it, so the QR image doesn't contain it either.
  const auto code = server::fernbedienung::code_neu();
  return nlohmann::json{{"verfuegbar", true},
                        {"weg", seen->relay ? "relay" : "lokal"},
                        {"code", code},
                        {"url", url},
                        {"qr_svg", server::qr_svg(url)},
                        {"gueltig_ms", server::fernbedienung::kCodeGueltigMs}};
}

}  // namespace zv::live
