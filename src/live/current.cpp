/*
 * Builds the JSON that the interface shows for the running session, and the small JSON for an
 * appended plan item. session_current first copies the fields it needs while it holds the session,
 * then works from that copy alone: it chooses the links, draws the QR codes and fills the object.
 * A session that changes or ends in the meantime therefore cannot mix old and new values in one
 * answer.
 */
#include "live/current.hpp"

#include <nlohmann/json.hpp>

#include "live/relay_launch.hpp"
#include "server/adapters.hpp"
#include "server/qr.hpp"

namespace zv::live {

namespace {

// A missing id becomes JSON null, so the key stays in the object either way.
nlohmann::json optional_id(const std::optional<std::int64_t>& id) {
  return id ? nlohmann::json(*id) : nlohmann::json();
}

}  // namespace

std::string local_link(const std::optional<std::string>& address, std::uint16_t port, const std::string& code) {
  return "http://" + address.value_or("127.0.0.1") + ":" + std::to_string(port) + "/j/" + code;
}

nlohmann::json session_current(SessionManager& mgr) {
  // The address query and the QR codes run outside the manager's lock.
  struct Seen {
    std::int64_t session_id;
    std::string code, join_url, question_lang, join_mode;
    std::uint16_t port;
    bool relay, relay_connected, relay_without_tls, zwei_wege, beamer_only, paused, pause_talk, probe;
    std::optional<std::int64_t> playlist_id, course_id;
  };
  const auto seen = mgr.with_active([](ActiveSession& s) {
    // Without a relay task the two relay flags below are false, whatever the record still holds in
    // them.
    const bool relay = s.relay_task.has_value();
    return Seen{s.session_id,
                s.code,
                s.join_url,
                s.question_lang,
                s.join_mode,
                s.server.port,
                relay,
                relay && s.relay_connected && s.relay_connected->load(),
                relay && s.relay_without_tls,
                s.zwei_wege,
                s.beamer_only,
                s.paused,
                s.pause_talk,
                s.probe,
                s.playlist_id,
                s.course_id};
  });
  if (!seen) return nullptr;
  const auto& v = *seen;
  std::string join_url = v.join_url;
  nlohmann::json saal_url, saal_qr;
  // Without a relay the join link is built afresh from the local address and replaces the recorded
  // one. With a relay the recorded link stays, and zwei_wege adds the local link beside it;
  // otherwise both saal keys are null.
  if (!v.relay) {
    join_url = local_link(server::local_ipv4(), v.port, v.code);
  } else if (v.zwei_wege) {
    const auto saal = local_link(server::local_ipv4(), v.port, v.code);
    saal_qr = server::qr_svg(saal);
    saal_url = saal;
  }
  nlohmann::json o;
  o["session_id"] = v.session_id;
  o["code"] = v.code;
  o["join_url"] = join_url;
  o["qr_svg"] = server::qr_svg(join_url);
  o["saal_url"] = saal_url;
  o["saal_qr_svg"] = saal_qr;
  o["relay"] = v.relay;
  o["relay_connected"] = v.relay_connected;
  // This key exists only for a relay without TLS, so readers must allow for its absence.
  if (v.relay_without_tls) o["relay_warnung"] = relay_without_tls_text();
  o["beamer_only"] = v.beamer_only;
  o["question_lang"] = v.question_lang;
  o["playlist_id"] = optional_id(v.playlist_id);
  o["paused"] = v.paused;
  o["pause_talk"] = v.pause_talk;
  o["course_id"] = optional_id(v.course_id);
  o["join_mode"] = v.join_mode;
  o["probe"] = v.probe;
  return o;
}

nlohmann::ordered_json to_json(const AppendedItem& a) {
  nlohmann::ordered_json o;
  o["sq_id"] = a.sq_id;
  o["complex_id"] = a.complex_id ? nlohmann::ordered_json(*a.complex_id) : nlohmann::ordered_json(nullptr);
  return o;
}

}  // namespace zv::live
