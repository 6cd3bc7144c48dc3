#pragma once
// The assistant tool server ("zentavio --mcp"): JSON-RPC 2.0, one message per line on standard
// input and output, with five tools that read through the local HTTP API of the running program.
// It opens no window and no database.
#include <functional>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::api::mcp {

// Read once from the environment when the loop starts.
struct Konfiguration {
  std::string schluessel;              // ZENTAVIO_SCHLUESSEL; empty when unset
  std::optional<std::string> adresse;  // ZENTAVIO_ADRESSE: the API base, or the program's address alone
};

// The API base that an address stands for: trailing slashes removed, and the API's path "/api/v1"
// added to an address that names only scheme, host and port ("http://127.0.0.1:8716").
std::string api_basis(std::string adresse);

Konfiguration aus_umgebung();

// The loop on the process's standard input and output; always 0. A termination signal (SIGTERM,
// SIGINT, SIGHUP) ends it at once while it waits for input, and after the answer while it answers.
int run();
// Asked with true when a message has been read and is about to be answered, with false when its
// answer is written; false ends the loop.
using Weiter = std::function<bool(bool beginnt)>;
// The loop on given streams, until the input ends, writing fails or `weiter` says no. A line that
// is not UTF-8 gets a parse error like any line that is no JSON.
int schleife(std::istream& ein, std::ostream& aus, const Konfiguration& konfiguration, const Weiter& weiter = {});

// The reply to one message; none for a value without an "id" member (a notification, a batch). A
// "tools/call" leaves out the arguments that do not fit the tool's schema and answers.
std::optional<nlohmann::json> bearbeiten(const nlohmann::json& nachricht, const Konfiguration& konfiguration);
nlohmann::json ergebnis(nlohmann::json id, nlohmann::json result);
nlohmann::json fehler(nlohmann::json id, int code, std::string_view message);
// One reply as written: compact, members sorted, UTF-8 unescaped.
std::string zeile(const nlohmann::json& antwort);

nlohmann::json werkzeuge();
nlohmann::json eingrenzung();
// The tool result of a "tools/call" with these params; never a protocol error.
nlohmann::json werkzeug_aufrufen(const nlohmann::json& params, const Konfiguration& konfiguration);

// The query parameters a tool call sends, in their fixed order.
std::vector<std::pair<std::string, std::string>> parameter(const nlohmann::json& arguments, bool mit_format);
// "k=v&k=v", every byte but letters, digits and -._~!()* percent-encoded.
std::string query_text(const std::vector<std::pair<std::string, std::string>>& parameter);
// At most 200000 characters, cut after the last line feed, with the narrowing note.
std::string gekuerzt(std::string text);

}  // namespace zv::api::mcp
