#pragma once
// The transfer bundle: the one JSON document in which topics, scenarios, questions, playlists and
// courses travel between databases, its records, how it is written and read, and the small
// conversions that exports and imports share.
//
// Records keep their fields in the order in which they are written. Embedded values (translations,
// question options) are JSON values whose objects are key-sorted.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "question/text_limit.hpp"
#include "common/json/strict.hpp"

namespace SQLite {
class Database;
}

namespace zv::transfer {

using Json = nlohmann::json;

struct ScenarioX {
  std::string key;
  std::optional<std::string> uid;
  std::string title;
  std::string body_md;
  Json i18n;
  bool archived = false;
};

struct QuestionX {
  std::string qtype;
  std::optional<std::string> uid;
  std::string title;
  std::string body_md;
  Json options_json;
  std::string solution_md;
  Json i18n;
  std::optional<std::int64_t> difficulty;
  std::string tags;
  std::optional<std::int64_t> time_budget_s;
  std::optional<std::string> scenario;
  bool archived = false;
  std::string note;
  std::optional<std::string> key;
};

struct TopicX {
  std::string name;
  std::optional<std::string> uid;
  Json i18n;
  bool archived = false;
  std::string note;
  std::vector<ScenarioX> scenarios;
  std::vector<QuestionX> questions;
  std::vector<TopicX> children;
};

struct PlaylistItemX {
  std::string question;
  bool peer_instruction = false;
  std::optional<std::int64_t> priority;
};

// The kind of a playlist record that names none.
std::string default_kind();

struct PlaylistX {
  std::string name;
  std::optional<std::string> uid;
  std::string kind = default_kind();
  std::optional<std::string> preamble_md;
  Json i18n;
  std::optional<std::string> scenario;
  bool skipped = false;
  std::int64_t pool_n = 0;
  bool archived = false;
  std::string note;
  std::vector<PlaylistItemX> items;
  std::vector<PlaylistX> children;
  std::optional<std::uint64_t> after_items;
};

struct ParticipantX {
  std::string display_name;
  std::optional<std::string> import_ref;
  std::optional<std::string> email;
  std::optional<std::string> note;
  bool active = true;
  std::optional<std::string> short_code;
};

struct CourseX {
  std::string name;
  Json i18n;
  std::string semester;
  std::string description;
  std::optional<std::string> purge_after;
  bool archived = false;
  std::vector<ParticipantX> participants;
};

// The handover record that handover packages carry.
struct StaffelstabX {
  std::string wurzel;
  std::string art;
  std::string von;
  std::string von_name;
  std::string an;
  bool stab = false;
  std::int64_t lauf = 0;
  std::string gesendet;
};

struct Bundle {
  std::string format;
  std::uint32_t version = 0;
  std::optional<std::string> exported_at;
  std::optional<std::string> app_version;
  std::vector<std::string> source_path;
  std::vector<TopicX> topics;
  std::vector<ScenarioX> scenarios;
  std::vector<QuestionX> questions;
  std::vector<CourseX> courses;
  std::vector<PlaylistX> playlists;
  std::optional<StaffelstabX> staffelstab;
};

inline constexpr std::string_view format_mark = "zentavio-export";
inline constexpr std::uint32_t format_version = 2;

// --- reading ---------------------------------------------------------------------------------------

enum class ReadKind {
  PrematureEnd,  // the input ends inside a value
  Syntax,        // not JSON here, trailing characters, nesting too deep, an overlong positional form
  Content,       // a missing or repeated key, a value of the wrong type or out of range, a short form
};

struct ReadError {
  ReadKind kind = ReadKind::Syntax;
  std::size_t line = 1;
  std::size_t column = 0;  // bytes of the line before the fault
  std::string message;     // names the cause and ends with the line and column
  common::json::Error cause;
};

// The most bytes one text of a bundle may hold (a question's text, an option, a name): the bound of
// every stored question text. A longer one refuses the whole bundle before it is built.
inline constexpr std::size_t max_text_bytes = question::text_limit::max_text_bytes;

// The most JSON objects one bundle may hold, records and embedded values together: some 30,000
// questions of a few choices each, yet a file of tiny records cannot build gigabytes from
// megabytes. More refuse the whole bundle before it is built.
inline constexpr std::size_t max_objects = 250'000;

// The most JSON values of any kind one bundle may hold (objects, arrays, strings, numbers...), a
// question being some twenty of them: an empty array or a short string costs the reader many
// times its few bytes, so a file of millions of them is refused while it is read.
inline constexpr std::size_t max_values = 8 * max_objects;

// Watches a JSON text, piece by piece as it arrives, for a string longer than max_text_bytes
// (counted as written, escapes included), one that holds a NUL (\u0000; other control
// characters stay: a formula's "\frac" reads as a form feed), or more than max_objects objects;
// stops watching where the first top-level value ends.
class TextWatch {
 public:
  // False once a string has been found at fault; error() then tells where it began and why.
  bool feed(std::string_view piece);
  ReadError error() const;

 private:
  enum class Fault { Long, Nul, Objects };
  bool fault(Fault why);

  bool in_string_ = false, escaped_ = false, done_ = false, over_ = false;
  Fault why_ = Fault::Long;
  int hex_left_ = 0;
  unsigned hex_value_ = 0;
  std::size_t depth_ = 0, length_ = 0, objects_ = 0;
  std::size_t line_ = 1, column_ = 0, start_line_ = 1, start_column_ = 0;
};

// Why the reader would refuse this text of a bundle before building anything (a text past the
// limit or holding a NUL, more objects than max_objects, more values than max_values, nesting past
// max_read_depth); nothing when it would read it. The writer asks before it writes a file.
std::optional<ReadError> refused_before_reading(std::string_view text);

// The whole text must be one bundle (white space may follow).
std::expected<Bundle, ReadError> bundle_from_json_text(std::string_view text);
// The same over bytes; every string must be valid UTF-8 (the text reader demands that as well).
std::expected<Bundle, ReadError> bundle_from_json_bytes(std::span<const std::uint8_t> bytes);
// Reads the first JSON value of the buffer as a bundle and leaves whatever follows it unread.
std::expected<Bundle, ReadError> bundle_from_first_json_value(std::span<const std::uint8_t> bytes);

// The reading rule of a uid: ASCII capitals to small letters, everything else kept.
std::string kennung_klein(std::string_view text);

// --- writing ---------------------------------------------------------------------------------------

// Indented by two spaces, records in their declared order, embedded values key-sorted.
std::string bundle_to_json(const Bundle& bundle);
// The deepest nesting of containers that `bundle_to_json` writes, the bundle's own object being 1.
std::size_t bundle_depth(const Bundle& bundle);
// The deepest nesting the reader accepts.
inline constexpr std::size_t max_read_depth = 127;
// Refuses ("invalid") a bundle that would be written deeper than the reader accepts.
void ensure_readable_depth(const Bundle& bundle);

// --- head and shared conversions ---------------------------------------------------------------------

// Format mark, version, the database's UTC time and the program version; everything else empty.
Bundle bundle_head(SQLite::Database& db);
// Format mark, version not newer than 3, some content; AppError "invalid" otherwise.
void check_head(const Bundle& bundle);

// 32 hexadecimal digits of either case.
bool uid_gueltig(std::string_view text);
// A stored translation text as the embedded value: a non-empty object, else null.
Json i18n_value(std::string_view text);
// The embedded value as stored text: "{}" for null, else compact with sorted keys.
std::string i18n_string(const Json& value);
// Compact JSON text with sorted keys and only the escapes the bundle writer uses.
std::string compact(const Json& value);

}  // namespace zv::transfer
