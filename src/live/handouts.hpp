#pragma once
// Files the teacher hands to the participants, stored as uploads in the media folder and sent to
// the running session, and the access code that opens the phone remote control for it.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/session_manager.hpp"
#include "session/state.hpp"

namespace zv::app {
class App;
}
namespace zv::store {
class Store;
}

namespace zv::live {

inline constexpr std::size_t kHandoutHoechstgroesse = 20'971'520;  // 20 MiB, itself allowed
// The length of the base64 text of a handout of the largest size.
inline constexpr std::size_t kHandoutBase64Hoechstlaenge = (kHandoutHoechstgroesse + 2) / 3 * 4;

// Stores the content in the media folder, enters it in `uploads` and returns its upload entry
// {"ref", "name", "size", "mime"}; AppError invalid "Datei größer als 20 MB" above the limit.
nlohmann::json handout_ablegen(const app::App& app, store::Store& store, std::string_view content,
                               std::string_view name);

// The content of strict standard base64 (padding required); AppError invalid "name: fault". A text
// longer than the encoding of the largest handout is refused before it is decoded.
std::string handout_aus_base64(std::string_view name, std::string_view data_base64);

// The content of the regular file at the path, read only when it is not above the limit (at most
// the limit plus one byte); AppError invalid "path: the system's text" when it cannot be read.
std::string handout_aus_datei(const std::string& path);

inline constexpr std::size_t kHandoutTextHoechstlaenge = 500;  // characters
inline constexpr std::size_t kHandoutHoechstDateien = 10;

// The message of a handout: trimmed, then its first 500 characters (code points, so a character
// is never cut in two); empty without a text.
std::string handout_text(const std::optional<std::string>& text);

// The participants when any are listed, else the groups when any are listed, else everybody.
session::state::HandoutAn handout_an(std::vector<std::string> groups, std::vector<std::string> clients);

// Checks the handout (relay file track, empty message, at most ten valid upload entries) before the
// engine sees it, then hands it over; the number of participants it is addressed to. Throws AppError.
boost::asio::awaitable<std::uint64_t> session_send_files(SessionManager& mgr, std::vector<nlohmann::json> files,
                                                         std::optional<std::string> text,
                                                         std::vector<std::string> groups,
                                                         std::vector<std::string> clients);

// Draws a new remote-control code for the running session and answers what the phone opens:
// {"code", "gueltig_ms", "qr_svg", "url", "verfuegbar", "weg"}; "Keine laufende Session" without one.
nlohmann::json fern_code_neu(SessionManager& mgr);

}  // namespace zv::live
