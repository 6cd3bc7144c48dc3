/*
 * Converts between a Bundle and its JSON text. On the way in, TextWatch scans the raw text, then
 * the descriptions given by record_of steer the building of the structs, and last the uids are
 * lowered. Reading does not judge the format mark or the version; check_head does that on the
 * finished Bundle. On the way out, the write specialisations put out the same keys, leaving out a
 * number of values that are absent, empty or at their default. The same walk also measures the
 * nesting. A new member therefore needs a line both in its record and in its write function.
 */
#include "transfer/bundle.hpp"

#include <fmt/format.h>

#include <SQLiteCpp/Database.h>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "app/app.hpp"
#include "store/sql.hpp"
#include "transfer/bundle_text.hpp"

namespace zv::transfer {

namespace sj = common::json;

std::string default_kind() { return "section"; }

// --- record shapes -----------------------------------------------------------------------------------

const sj::Record<ScenarioX>& record_of(sj::Tag<ScenarioX>) {
  // Built on the first call and shared by later ones. A key named with required must be present in
  // the JSON, one named with field may be missing.
  static const auto r = sj::Record<ScenarioX>("struct ScenarioX")
                            .required("key", &ScenarioX::key)
                            .field("uid", &ScenarioX::uid)
                            .required("title", &ScenarioX::title)
                            .field("body_md", &ScenarioX::body_md)
                            .field("i18n", &ScenarioX::i18n)
                            .field("archived", &ScenarioX::archived);
  return r;
}

const sj::Record<QuestionX>& record_of(sj::Tag<QuestionX>) {
  static const auto r = sj::Record<QuestionX>("struct QuestionX")
                            .required("qtype", &QuestionX::qtype)
                            .field("uid", &QuestionX::uid)
                            .required("title", &QuestionX::title)
                            .field("body_md", &QuestionX::body_md)
                            .required("options_json", &QuestionX::options_json)
                            .field("solution_md", &QuestionX::solution_md)
                            .field("i18n", &QuestionX::i18n)
                            .field("difficulty", &QuestionX::difficulty)
                            .field("tags", &QuestionX::tags)
                            .field("time_budget_s", &QuestionX::time_budget_s)
                            .field("scenario", &QuestionX::scenario)
                            .field("archived", &QuestionX::archived)
                            .field("note", &QuestionX::note)
                            .field("key", &QuestionX::key);
  return r;
}

const sj::Record<TopicX>& record_of(sj::Tag<TopicX>) {
  // The children are of the very type described here, so they are entered with tree instead of
  // field.
  static const auto r = sj::Record<TopicX>("struct TopicX")
                            .required("name", &TopicX::name)
                            .field("uid", &TopicX::uid)
                            .field("i18n", &TopicX::i18n)
                            .field("archived", &TopicX::archived)
                            .field("note", &TopicX::note)
                            .field("scenarios", &TopicX::scenarios)
                            .field("questions", &TopicX::questions)
                            .tree("children", &TopicX::children);
  return r;
}

const sj::Record<PlaylistItemX>& record_of(sj::Tag<PlaylistItemX>) {
  static const auto r = sj::Record<PlaylistItemX>("struct PlaylistItemX")
                            .required("question", &PlaylistItemX::question)
                            .field("peer_instruction", &PlaylistItemX::peer_instruction)
                            .field("priority", &PlaylistItemX::priority);
  return r;
}

const sj::Record<PlaylistX>& record_of(sj::Tag<PlaylistX>) {
  static const auto r = sj::Record<PlaylistX>("struct PlaylistX")
                            .required("name", &PlaylistX::name)
                            .field("uid", &PlaylistX::uid)
                            .field("kind", &PlaylistX::kind)
                            .field("preamble_md", &PlaylistX::preamble_md)
                            .field("i18n", &PlaylistX::i18n)
                            .field("scenario", &PlaylistX::scenario)
                            .field("skipped", &PlaylistX::skipped)
                            .field("pool_n", &PlaylistX::pool_n)
                            .field("archived", &PlaylistX::archived)
                            .field("note", &PlaylistX::note)
                            .field("items", &PlaylistX::items)
                            .tree("children", &PlaylistX::children)
                            .field("after_items", &PlaylistX::after_items);
  return r;
}

const sj::Record<ParticipantX>& record_of(sj::Tag<ParticipantX>) {
  static const auto r = sj::Record<ParticipantX>("struct ParticipantX")
                            .required("display_name", &ParticipantX::display_name)
                            .field("import_ref", &ParticipantX::import_ref)
                            .field("email", &ParticipantX::email)
                            .field("note", &ParticipantX::note)
                            .field("active", &ParticipantX::active)
                            .field("short_code", &ParticipantX::short_code);
  return r;
}

const sj::Record<CourseX>& record_of(sj::Tag<CourseX>) {
  static const auto r = sj::Record<CourseX>("struct CourseX")
                            .required("name", &CourseX::name)
                            .field("i18n", &CourseX::i18n)
                            .field("semester", &CourseX::semester)
                            .field("description", &CourseX::description)
                            .field("purge_after", &CourseX::purge_after)
                            .field("archived", &CourseX::archived)
                            .field("participants", &CourseX::participants);
  return r;
}

const sj::Record<StaffelstabX>& record_of(sj::Tag<StaffelstabX>) {
  static const auto r = sj::Record<StaffelstabX>("struct StaffelstabX")
                            .required("wurzel", &StaffelstabX::wurzel)
                            .required("art", &StaffelstabX::art)
                            .required("von", &StaffelstabX::von)
                            .field("von_name", &StaffelstabX::von_name)
                            .field("an", &StaffelstabX::an)
                            .required("stab", &StaffelstabX::stab)
                            .required("lauf", &StaffelstabX::lauf)
                            .required("gesendet", &StaffelstabX::gesendet);
  return r;
}

const sj::Record<Bundle>& record_of(sj::Tag<Bundle>) {
  // Format and version are required, so JSON without them already fails in reading and does not
  // get as far as check_head.
  static const auto r = sj::Record<Bundle>("struct Bundle")
                            .required("format", &Bundle::format)
                            .required("version", &Bundle::version)
                            .field("exported_at", &Bundle::exported_at)
                            .field("app_version", &Bundle::app_version)
                            .field("source_path", &Bundle::source_path)
                            .field("topics", &Bundle::topics)
                            .field("scenarios", &Bundle::scenarios)
                            .field("questions", &Bundle::questions)
                            .field("courses", &Bundle::courses)
                            .field("playlists", &Bundle::playlists)
                            .field("staffelstab", &Bundle::staffelstab);
  return r;
}

// --- reading -----------------------------------------------------------------------------------------

namespace {

// An absent uid stays absent; it is not turned into an empty one.
void lower_uid(std::optional<std::string>& uid) {
  if (uid) *uid = kennung_klein(*uid);
}

// Iterative, so that deep trees cost no stack.
void lower_uids(std::vector<TopicX>& topics) {
  // The list holds pointers into the vectors of the tree. They stay valid because the walk changes
  // strings but adds or removes no element.
  std::vector<TopicX*> todo;
  for (auto& t : topics) todo.push_back(&t);
  while (!todo.empty()) {
    TopicX* t = todo.back();
    todo.pop_back();
    lower_uid(t->uid);
    for (auto& s : t->scenarios) lower_uid(s.uid);
    for (auto& q : t->questions) lower_uid(q.uid);
    for (auto& c : t->children) todo.push_back(&c);
  }
}

// Same walk as for topics. The items are passed over, since their record has no uid key.
void lower_uids(std::vector<PlaylistX>& playlists) {
  std::vector<PlaylistX*> todo;
  for (auto& p : playlists) todo.push_back(&p);
  while (!todo.empty()) {
    PlaylistX* p = todo.back();
    todo.pop_back();
    lower_uid(p->uid);
    for (auto& c : p->children) todo.push_back(&c);
  }
}

// Sorts the reader's errors into three groups: text that ends too early, JSON that is well formed
// but does not fit the records, and broken syntax. An error kind without a case of its own counts
// as syntax.
ReadKind kind_of(const sj::Error& e) {
  switch (e.kind) {
    case sj::ErrorKind::EndOfText: return ReadKind::PrematureEnd;
    case sj::ErrorKind::RepeatedKey:
    case sj::ErrorKind::WrongKind:
    case sj::ErrorKind::MissingKey:
    case sj::ErrorKind::UnknownKey:
    case sj::ErrorKind::TooManyValues: return ReadKind::Content;
    // A record given with too few values is a matter of content, one with too many is treated as a
    // syntax error.
    case sj::ErrorKind::WrongLength: return e.too_short ? ReadKind::Content : ReadKind::Syntax;
    default: return ReadKind::Syntax;
  }
}

ReadError read_error(sj::Error e) {
  ReadError out;
  out.kind = kind_of(e);
  out.line = e.position.line;
  out.column = e.position.column;
  // Only this case gets a message put together here, from the counts and the missing key;
  // otherwise the reader's description is taken over.
  if (e.kind == sj::ErrorKind::WrongLength && e.too_short) {
    out.message = fmt::format(
        "too short: {} values read of a record with {} fields (missing field `{}`) at line {} "
        "column {}",
        e.elements_read, e.record_fields, e.key, out.line, out.column);
  } else {
    out.message = e.description;
  }
  // Moved last, because the lines above still read the kind, the position and the texts of e.
  out.cause = std::move(e);
  return out;
}

}  // namespace

// Changes ASCII letters only and leaves other bytes as they are, so the length stays the same and
// UTF-8 sequences stay intact.
std::string kennung_klein(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {
// A broken escape is the reader's to report; here it only has to end.
unsigned hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}
}  // namespace

// Returns false so that feed can report the fault and leave in one statement. The fault stays set
// for later calls.
bool TextWatch::fault(Fault why) {
  over_ = true;
  why_ = why;
  return false;
}

// Goes through the text byte by byte without building anything. The whole state is kept in
// members, so a text may be fed in pieces that end anywhere, even inside an escape. False means a
// fault was found, and error then describes it.
bool TextWatch::feed(std::string_view piece) {
  // After a fault further pieces keep returning false; after the end of the first value they are
  // accepted unread.
  if (over_ || done_) return !over_;
  for (const char c : piece) {
    if (c == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    if (in_string_) {
      // The order of these tests matters: open hex digits come first, then the character after a
      // backslash, and only then a backslash or quote with its usual meaning. That way an escaped
      // quote does not end the string.
      if (hex_left_ > 0) {
        hex_value_ = hex_value_ * 16 + hex_digit(c);
        if (--hex_left_ == 0 && hex_value_ == 0) return fault(Fault::Nul);
      } else if (escaped_) {
        escaped_ = false;
        if (c == 'u') {
          hex_left_ = 4;
          hex_value_ = 0;
        }
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
        // Leaves before the count below, so the closing quote is not part of the length.
        continue;
      }
      if (++length_ > max_text_bytes) return fault(Fault::Long);
    } else if (c == '"') {
      in_string_ = true;
      length_ = 0;
      // Remembers where the string opens, so that a fault found far inside it is reported at its
      // beginning. The column was already advanced for the quote, hence the - 1: a quote that is
      // the first byte after a line end gets column 0.
      start_line_ = line_;
      start_column_ = column_ - 1;
    } else if (c == '{' || c == '[') {
      ++depth_;
      // Counts opening braces over the whole text, not per level; opening brackets add to the
      // depth but not to this count.
      if (c == '{' && ++objects_ > max_objects) {
        // Here the position is that of the brace that went over the limit, not that of a string.
        start_line_ = line_;
        start_column_ = column_ - 1;
        return fault(Fault::Objects);
      }
    } else if ((c == '}' || c == ']') && depth_ > 0 && --depth_ == 0) {
      // The outermost object or array is closed, so the rest of the text is not scanned. A bare
      // string or number at the top does not set this.
      done_ = true;
      return true;
    }
  }
  return true;
}

// Has a meaning only after feed has returned false, since the reason and the position are set
// together with a fault.
ReadError TextWatch::error() const {
  ReadError out;
  out.kind = ReadKind::Content;
  out.line = start_line_;
  out.column = start_column_;
  switch (why_) {
    case Fault::Nul:
      out.message = fmt::format("a text holds a NUL character at line {} column {}", start_line_, start_column_);
      break;
    case Fault::Long:
      out.message =
          fmt::format("a text longer than {} bytes at line {} column {}", max_text_bytes, start_line_, start_column_);
      break;
    case Fault::Objects:
      out.message =
          fmt::format("more than {} records and values at line {} column {}", max_objects, start_line_, start_column_);
      break;
  }
  return out;
}

namespace {
std::expected<Bundle, ReadError> read_bundle(std::string_view text, bool first_value_only) {
  // A huge text would cost many times its size once built, and a NUL would cut the text wherever it
  // goes on to (a workbook, a C string): both are refused before anything is built.
  if (TextWatch watch; !watch.feed(text)) return std::unexpected(watch.error());
  // These settings make reading lenient about keys: unknown ones are skipped, and of repeated ones
  // the last counts. Depth and number of values stay bounded.
  sj::Limits limits;
  limits.first_value_only = first_value_only;
  limits.max_depth = max_read_depth;
  limits.skip_unknown_keys = true;
  limits.last_repeat_wins = true;
  limits.byte_columns = true;
  limits.max_values = max_values;
  auto read = record_of(sj::Tag<Bundle>{}).read(text, limits);
  if (!read) return std::unexpected(read_error(std::move(read.error())));
  Bundle& b = *read;
  // Done once for the whole bundle, so that code working on it meets uids in one spelling. Topics
  // and playlists are trees and need the walks; the top-level scenarios and questions are flat
  // lists.
  lower_uids(b.topics);
  lower_uids(b.playlists);
  for (auto& s : b.scenarios) lower_uid(s.uid);
  for (auto& q : b.questions) lower_uid(q.uid);
  // The wurzel is lowered like the uids, while the other texts of the staffelstab keep their
  // spelling.
  if (b.staffelstab) b.staffelstab->wurzel = kennung_klein(b.staffelstab->wurzel);
  return std::move(*read);
}

// A view of the same memory, not a copy; the bytes must outlive it.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
}  // namespace

// Applies the same scan and the same depth and value bounds as read_bundle, but returns no
// content. An empty result means that these checks passed, not that the text is a bundle: a
// missing format key, for example, goes unnoticed here.
std::optional<ReadError> refused_before_reading(std::string_view text) {
  if (TextWatch watch; !watch.feed(text)) return watch.error();
  sj::Limits limits;
  limits.max_depth = max_read_depth;
  limits.byte_columns = true;
  limits.max_values = max_values;
  // Passed over, not built: only the counts and the nesting are looked at.
  if (auto read = sj::parse_as(text, sj::Shape{.kind = sj::Shape::Kind::Ignored}, limits); !read)
    return read_error(std::move(read.error()));
  return std::nullopt;
}

std::expected<Bundle, ReadError> bundle_from_json_text(std::string_view text) { return read_bundle(text, false); }

std::expected<Bundle, ReadError> bundle_from_json_bytes(std::span<const std::uint8_t> bytes) {
  return read_bundle(as_text(bytes), false);
}

// Allows further bytes after the first JSON value. The scan in TextWatch also stops where the
// outermost object closes, so what follows does not count towards its limits.
std::expected<Bundle, ReadError> bundle_from_first_json_value(std::span<const std::uint8_t> bytes) {
  return read_bundle(as_text(bytes), true);
}

// --- writing -----------------------------------------------------------------------------------------

namespace {

using bundle_text::Writer;

void write_text(Writer& w, std::string_view k, std::string_view v) {
  w.key(k);
  w.string(v);
}
// Leaves out the key if there is no value. A value that is present but empty is still written,
// unlike in write_nonempty.
void write_opt(Writer& w, std::string_view k, const std::optional<std::string>& v) {
  if (v) write_text(w, k, *v);
}
// False is written by leaving out the key, which suits flags whose default is false.
void write_true(Writer& w, std::string_view k, bool v) {
  if (!v) return;
  w.key(k);
  w.boolean(true);
}
void write_nonempty(Writer& w, std::string_view k, const std::string& v) {
  if (!v.empty()) write_text(w, k, v);
}
// Null stands for no translations and leaves no key behind.
void write_i18n(Writer& w, const Json& v) {
  if (v.is_null()) return;
  w.key("i18n");
  w.value(v);
}
// A present 0 is written; only an absent number leaves out the key.
void write_int(Writer& w, std::string_view k, const std::optional<std::int64_t>& v) {
  if (!v) return;
  w.key(k);
  w.integer(*v);
}

// Declared ahead of the specialisations so that write_list can call it for any record type. It has
// no general body, so a type without a specialisation fails at link time.
template <class T>
void write(Writer& w, const T& record);

template <class T>
void write_list(Writer& w, std::string_view k, const std::vector<T>& list) {
  // An empty list leaves out its key as well, so a reader cannot tell it from a missing one.
  if (list.empty()) return;
  w.key(k);
  w.begin_array();
  for (const auto& r : list) write(w, r);
  w.end_array();
}

// Each specialisation must stand before the code that first uses it. That is why the records held
// by others come first: scenarios and questions before topics, items before playlists,
// participants before courses, and the bundle last.
template <>
void write(Writer& w, const ScenarioX& s) {
  w.begin_object();
  write_text(w, "key", s.key);
  write_opt(w, "uid", s.uid);
  write_text(w, "title", s.title);
  write_text(w, "body_md", s.body_md);
  write_i18n(w, s.i18n);
  write_true(w, "archived", s.archived);
  w.end_object();
}

template <>
void write(Writer& w, const QuestionX& q) {
  w.begin_object();
  write_text(w, "qtype", q.qtype);
  write_opt(w, "uid", q.uid);
  write_text(w, "title", q.title);
  write_text(w, "body_md", q.body_md);
  // Written even when it is null, because the record demands this key.
  w.key("options_json");
  w.value(q.options_json);
  write_text(w, "solution_md", q.solution_md);
  write_i18n(w, q.i18n);
  write_int(w, "difficulty", q.difficulty);
  write_nonempty(w, "tags", q.tags);
  write_int(w, "time_budget_s", q.time_budget_s);
  write_opt(w, "scenario", q.scenario);
  write_true(w, "archived", q.archived);
  write_nonempty(w, "note", q.note);
  write_opt(w, "key", q.key);
  w.end_object();
}

template <>
void write(Writer& w, const TopicX& t) {
  w.begin_object();
  write_text(w, "name", t.name);
  write_opt(w, "uid", t.uid);
  write_i18n(w, t.i18n);
  write_true(w, "archived", t.archived);
  write_nonempty(w, "note", t.note);
  write_list(w, "scenarios", t.scenarios);
  write_list(w, "questions", t.questions);
  // Comes back to this function for each child. Every tree level adds an array and an object: a
  // top topic's object is the third level of the JSON, its child's the fifth.
  write_list(w, "children", t.children);
  w.end_object();
}

template <>
void write(Writer& w, const PlaylistItemX& i) {
  w.begin_object();
  write_text(w, "question", i.question);
  write_true(w, "peer_instruction", i.peer_instruction);
  write_int(w, "priority", i.priority);
  w.end_object();
}

template <>
void write(Writer& w, const PlaylistX& p) {
  w.begin_object();
  write_text(w, "name", p.name);
  write_opt(w, "uid", p.uid);
  write_text(w, "kind", p.kind);
  write_opt(w, "preamble_md", p.preamble_md);
  write_i18n(w, p.i18n);
  write_opt(w, "scenario", p.scenario);
  write_true(w, "skipped", p.skipped);
  // 0 is the default and is left out.
  if (p.pool_n != 0) {
    w.key("pool_n");
    w.integer(p.pool_n);
  }
  write_true(w, "archived", p.archived);
  write_nonempty(w, "note", p.note);
  write_list(w, "items", p.items);
  write_list(w, "children", p.children);
  // A present 0 is written, so it stays distinct from no value at all.
  if (p.after_items) {
    w.key("after_items");
    w.unsigned_integer(*p.after_items);
  }
  w.end_object();
}

template <>
void write(Writer& w, const ParticipantX& p) {
  w.begin_object();
  write_text(w, "display_name", p.display_name);
  write_opt(w, "import_ref", p.import_ref);
  write_opt(w, "email", p.email);
  write_opt(w, "note", p.note);
  // The other way round from write_true: here the missing key stands for active, so only false is
  // written.
  if (!p.active) {
    w.key("active");
    w.boolean(false);
  }
  write_opt(w, "short_code", p.short_code);
  w.end_object();
}

template <>
void write(Writer& w, const CourseX& c) {
  w.begin_object();
  write_text(w, "name", c.name);
  write_i18n(w, c.i18n);
  write_text(w, "semester", c.semester);
  write_text(w, "description", c.description);
  write_opt(w, "purge_after", c.purge_after);
  write_true(w, "archived", c.archived);
  write_list(w, "participants", c.participants);
  w.end_object();
}

template <>
void write(Writer& w, const StaffelstabX& s) {
  w.begin_object();
  write_text(w, "wurzel", s.wurzel);
  write_text(w, "art", s.art);
  write_text(w, "von", s.von);
  write_nonempty(w, "von_name", s.von_name);
  write_nonempty(w, "an", s.an);
  // Written even when false. The record requires stab, so leaving it out as write_true does would
  // make the file unreadable.
  w.key("stab");
  w.boolean(s.stab);
  w.key("lauf");
  w.integer(s.lauf);
  write_text(w, "gesendet", s.gesendet);
  w.end_object();
}

template <>
void write(Writer& w, const Bundle& b) {
  w.begin_object();
  write_text(w, "format", b.format);
  w.key("version");
  w.unsigned_integer(b.version);
  write_opt(w, "exported_at", b.exported_at);
  write_opt(w, "app_version", b.app_version);
  // Plain strings have no write specialisation, so this list is put out by hand instead of through
  // write_list.
  if (!b.source_path.empty()) {
    w.key("source_path");
    w.begin_array();
    for (const auto& s : b.source_path) w.string(s);
    w.end_array();
  }
  write_list(w, "topics", b.topics);
  write_list(w, "scenarios", b.scenarios);
  write_list(w, "questions", b.questions);
  write_list(w, "courses", b.courses);
  write_list(w, "playlists", b.playlists);
  if (b.staffelstab) {
    // Only the key is written here; the specialisation above adds the object.
    w.key("staffelstab");
    write(w, *b.staffelstab);
  }
  w.end_object();
}

}  // namespace

std::string bundle_to_json(const Bundle& bundle) {
  Writer w(true, false);
  write(w, bundle);
  return w.take();
}

// Runs the complete writing walk and asks the writer for the deepest level reached. Nested values
// such as options_json and i18n therefore count too, not just the tree of topics or playlists.
std::size_t bundle_depth(const Bundle& bundle) {
  Writer w(true, true);
  write(w, bundle);
  return w.max_depth();
}

// Compares with the same bound that read_bundle sets, so that an export is refused here instead of
// failing when it is read back. A depth equal to the bound is still allowed.
void ensure_readable_depth(const Bundle& bundle) {
  if (bundle_depth(bundle) > max_read_depth)
    throw AppError::invalid(
        std::string(tr("Der Baum ist zu tief für eine Exportdatei", "The tree is too deep for an export file")));
}

std::string compact(const Json& value) {
  Writer w(false, false);
  w.value(value);
  return w.take();
}

// --- head and shared conversions ---------------------------------------------------------------------

Bundle bundle_head(SQLite::Database& db) {
  // Fills in the head and leaves the content lists empty. Until a caller adds content, check_head
  // would refuse this bundle.
  Bundle b;
  b.format = std::string(format_mark);
  b.version = format_version;
  // SQLite's 'now' is UTC, which is what the closing Z says.
  b.exported_at = store::sql::one<std::string>(db, "SELECT strftime('%Y-%m-%dT%H:%M:%SZ','now')");
  b.app_version = std::string(app::kVersion);
  return b;
}

void check_head(const Bundle& bundle) {
  // Checked before the version, so that a file with another mark is not reported as a newer
  // export.
  if (bundle.format != format_mark)
    throw AppError::invalid(
        std::string(tr("Das ist keine ZentaVio-Exportdatei", "This is not a ZentaVio export file")));
  // Older versions pass. The 3 is separate from format_version, which bundle_head writes: if that
  // is raised above 3, this line must follow, or the program refuses its own exports.
  if (bundle.version > 3)
    throw AppError::invalid(
        std::string(tr("Der Export stammt aus einer neueren ZentaVio-Version — bitte dort aktualisieren",
                       "This export comes from a newer ZentaVio version — please update")));
  // Scenarios or a staffelstab alone do not count as content.
  if (bundle.topics.empty() && bundle.questions.empty() && bundle.courses.empty() && bundle.playlists.empty())
    throw AppError::invalid(std::string(tr("Die Datei enthält keine Inhalte", "The file contains no content")));
}

// Wants exactly 32 hex digits in either case, so a form with hyphens fails. It does not lower the
// text; kennung_klein does that.
bool uid_gueltig(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Text that does not parse, a value that is no object, and an empty object all become null. The
// texts "{}" and "[1]" thus both end up as no translations, and write_i18n then leaves out the
// key.
Json i18n_value(std::string_view text) {
  auto v = sj::parse(text);
  if (v && v->is_object() && !v->empty()) return std::move(*v);
  return nullptr;
}

// Counterpart of i18n_value: null turns back into the empty object, so "{}" survives the way there
// and back.
std::string i18n_string(const Json& value) {
  if (value.is_null()) return "{}";
  return compact(value);
}

}  // namespace zv::transfer
