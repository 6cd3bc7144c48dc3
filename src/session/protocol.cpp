/*
 * Translates between envelope texts and the typed messages of both directions. A device's text is
 * checked against a record that describes its payload, and the tag decides which record that is;
 * the checked value then becomes a `ClientMsg`, or the refusal becomes a `DecodeError`. In the
 * other direction the `write` overloads append a server message straight to the output string,
 * nested parts through their own overloads. Some messages can also be built as JSON value trees,
 * and handout messages can be read back from one. Tags are tied to message types by position, so
 * the tag tables, the variants and the index switches have to change together.
 */
#include "session/protocol.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "common/json/compact_writer.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"

namespace zv::session::protocol {
namespace {

namespace sj = zv::common::json;
using nlohmann::json;

// --- decoding --------------------------------------------------------------------------------

constexpr std::array<std::string_view, 14> client_tags = {
    "join",   "answer_submit", "group_create", "group_join", "group_leave",   "pong",       "meta_request",
    "qa_ask", "qa_vote",       "tempo",        "qa_down",    "fern_anmelden", "fern_stand", "fern_taste"};

// "reach" is read as text and judged afterwards: only the three wire words are accepted.
struct QaAskWire {
  std::string text;
  std::optional<std::string> reach;
  // Kept as raw JSON and handed on as it came; nothing about its shape is judged here.
  std::optional<json> file;
};

// Only the client id and the session code have to be there. Every other field keeps the default of
// `client::Join` when it is absent, and keys not listed here do not refuse the join. The record is
// built on the first call and shared by all later ones, as with the other records below.
const sj::Record<client::Join>& join_record() {
  static const auto r = sj::Record<client::Join>("struct Join")
                            .required("client_id", &client::Join::client_id)
                            .required("session_code", &client::Join::session_code)
                            .field("name", &client::Join::name)
                            .field("participant_id", &client::Join::participant_id)
                            .field("resume", &client::Join::resume)
                            .field("rejoin_code", &client::Join::rejoin_code)
                            .field("matrikel", &client::Join::matrikel)
                            .field("caps", &client::Join::caps)
                            .skip_unknown();
  return r;
}
// An answer's "order" is read as any value: one that is not a whole number from 0 to 2^64 - 1 still
// makes an answer, which the engine refuses with a reply instead of the answer going unanswered.
struct AnswerWire {
  std::int64_t sq_id = 0;
  std::string submit_id;
  json payload;
  std::optional<double> client_time_taken_s;
  json order;  // null when absent
};
const sj::Record<AnswerWire>& answer_record() {
  static const auto r = sj::Record<AnswerWire>("struct AnswerSubmit")
                            .required("sq_id", &AnswerWire::sq_id)
                            .required("submit_id", &AnswerWire::submit_id)
                            .required("payload", &AnswerWire::payload)
                            .field("client_time_taken_s", &AnswerWire::client_time_taken_s)
                            .field("order", &AnswerWire::order)
                            .skip_unknown();
  return r;
}
const sj::Record<client::GroupJoin>& group_join_record() {
  static const auto r =
      sj::Record<client::GroupJoin>("struct GroupJoin").required("letter", &client::GroupJoin::letter).skip_unknown();
  return r;
}
const sj::Record<QaAskWire>& qa_ask_record() {
  static const auto r = sj::Record<QaAskWire>("struct QaAsk")
                            .required("text", &QaAskWire::text)
                            .field("reach", &QaAskWire::reach)
                            .field("file", &QaAskWire::file)
                            .skip_unknown();
  return r;
}
const sj::Record<client::QaVote>& qa_vote_record() {
  static const auto r = sj::Record<client::QaVote>("struct QaVote")
                            .required("id", &client::QaVote::id)
                            .required("up", &client::QaVote::up)
                            .skip_unknown();
  return r;
}
const sj::Record<client::Tempo>& tempo_record() {
  static const auto r =
      sj::Record<client::Tempo>("struct Tempo").required("value", &client::Tempo::value).skip_unknown();
  return r;
}
const sj::Record<client::QaDown>& qa_down_record() {
  static const auto r = sj::Record<client::QaDown>("struct QaDown")
                            .required("id", &client::QaDown::id)
                            .required("down", &client::QaDown::down)
                            .skip_unknown();
  return r;
}
// With no required field, an empty object is a complete payload: `"d":{}` decodes and leaves the
// members at their defaults. The object itself must still be there. The two records below work the
// same way.
const sj::Record<client::FernAnmelden>& fern_anmelden_record() {
  static const auto r = sj::Record<client::FernAnmelden>("struct FernAnmelden")
                            .field("code", &client::FernAnmelden::code)
                            .field("caps", &client::FernAnmelden::caps)
                            .skip_unknown();
  return r;
}
const sj::Record<client::FernStand>& fern_stand_record() {
  static const auto r =
      sj::Record<client::FernStand>("struct FernStand").field("t", &client::FernStand::t).skip_unknown();
  return r;
}
const sj::Record<client::FernTaste>& fern_taste_record() {
  static const auto r = sj::Record<client::FernTaste>("struct FernTaste")
                            .field("t", &client::FernTaste::t)
                            .field("taste", &client::FernTaste::taste)
                            .skip_unknown();
  return r;
}

// The envelope with "d" of the given shape; unknown top-level keys are skipped.
struct EnvelopeShape {
  sj::RecordShape record;
  sj::Shape shape;
  explicit EnvelopeShape(const sj::Shape* payload) {
    record.name = "envelope";
    record.skip_unknown = true;
    // "v" is required, so later code may take it without looking. "t" is optional here, because
    // `decode_probed` reports a missing tag in its own words. "d" is required for a real payload
    // record but optional in the probe, where whether it may be missing depends on the tag.
    record.fields = {{"v", &sj::detail::count32_shape, true},
                     {"t", &sj::detail::text_shape, false},
                     {"d", payload, payload != &probe_payload()}};
    shape = sj::Shape{sj::Shape::Kind::Record, false, nullptr, &record};
  }
  // `shape` points at the `record` member of the same object, so a copy would go on pointing into
  // the object it was made from.
  EnvelopeShape(const EnvelopeShape&) = delete;
  EnvelopeShape& operator=(const EnvelopeShape&) = delete;
  static const sj::Shape& probe_payload() {
    // One static object, because the constructor recognises the probe by this address and not by
    // the shape's contents.
    static const sj::Shape ignored{sj::Shape::Kind::Ignored};
    return ignored;
  }
};

// First pass: "v", "t" and the kind of "d", whatever its contents.
const sj::Shape& probe_shape() {
  static const EnvelopeShape s(&EnvelopeShape::probe_payload());
  return s.shape;
}

template <class T>
const sj::Shape& envelope_with(const sj::Record<T>& payload) {
  // The static exists once per payload type, not once per record: the first record passed for a
  // `T` is used for good. That holds as long as each type has a single record, which must itself
  // live as long as the program.
  static const EnvelopeShape s(&payload.shape());
  return s.shape;
}

std::unexpected<DecodeError> failure(std::string text) { return std::unexpected(DecodeError{std::move(text)}); }

// The envelope's version number together with its payload, still in the form it was read in. For
// some messages that is a wire struct which has yet to become the client message.
template <class T>
struct Read {
  std::uint32_t v = 0;
  T payload;
};

template <class T>
std::expected<Read<T>, DecodeError> read_payload(std::string_view text, const sj::Record<T>& record) {
  // The whole envelope is checked here, payload included. That is why the line that builds the
  // result can take "v" and convert "d" with `from_checked` without testing them again. The
  // version is only passed on to the caller, not compared with anything.
  auto value = sj::parse_as(text, envelope_with(record));
  if (!value) return failure(value.error().description);
  return Read<T>{(*value)["v"].template get<std::uint32_t>(), record.from_checked((*value)["d"])};
}

template <class T, class R>
DecodeResult wrap(std::expected<Read<R>, DecodeError>&& read) {
  // For payloads whose record already fills the client message itself. The target type is named
  // explicitly, so it selects the variant's alternative and with it the tag that `client_tag`
  // reports.
  if (!read) return std::unexpected(std::move(read.error()));
  return Envelope<ClientMsg>{read->v, ClientMsg(std::in_place_type<T>, std::move(read->payload))};
}

DecodeResult decode_qa_ask(std::string_view text) {
  auto read = read_payload(text, qa_ask_record());
  if (!read) return std::unexpected(std::move(read.error()));
  auto& wire = read->payload;
  client::QaAsk ask{std::move(wire.text), std::nullopt, std::move(wire.file)};
  // An absent `reach` is fine and stays empty in the message. Only a word that is present but
  // unknown refuses the question, so the two cases must stay apart: testing `ask.reach` alone
  // would refuse every question without the field.
  if (wire.reach) {
    ask.reach = qa::reach_from(*wire.reach);
    if (!ask.reach)
      return failure("unknown variant `" + *wire.reach + "` of `reach`, expected one of `teacher`, `all`, `group`");
  }
  return Envelope<ClientMsg>{read->v, ClientMsg(std::move(ask))};
}

DecodeResult decode_answer(std::string_view text) {
  auto read = read_payload(text, answer_record());
  if (!read) return std::unexpected(std::move(read.error()));
  auto& wire = read->payload;
  // Starts with no order and not malformed, which is what an answer without an "order" keeps.
  client::AnswerSubmit answer{
      wire.sq_id, std::move(wire.submit_id), std::move(wire.payload), wire.client_time_taken_s, std::nullopt, false};
  // An order of 7 is stored as 7. The second test is for whole numbers held as signed, of which
  // only those from 0 up may be converted: -1 would turn into a huge unsigned number. So -1, 1.5
  // and "7" all leave `order` empty and set `order_malformed`, while null counts as absent and
  // sets neither.
  if (wire.order.is_number_unsigned() || (wire.order.is_number_integer() && wire.order.get<std::int64_t>() >= 0))
    answer.order = wire.order.get<std::uint64_t>();
  else
    answer.order_malformed = !wire.order.is_null();
  return Envelope<ClientMsg>{read->v, ClientMsg(std::move(answer))};
}

// The positions of group_create, group_leave, pong and meta_request in `client_tags`. These four
// have no record in `decode_payload`, so both callers of that function ask here first.
bool without_payload(std::size_t tag_index) {
  return tag_index == 2 || tag_index == 4 || tag_index == 5 || tag_index == 6;
}

// The whole text read against the envelope with the payload record of the tag at `index`.
DecodeResult decode_payload(std::size_t index, std::string_view text) {
  // The cases are positions in `client_tags`. The default stands for 13, the last tag, but would
  // also take any index without a case and read it as fern_taste; a new tag therefore needs its
  // own case here or an entry in `without_payload`.
  switch (index) {
    case 0: return wrap<client::Join>(read_payload(text, join_record()));
    case 1: return decode_answer(text);
    case 3: return wrap<client::GroupJoin>(read_payload(text, group_join_record()));
    case 7: return decode_qa_ask(text);
    case 8: return wrap<client::QaVote>(read_payload(text, qa_vote_record()));
    case 9: return wrap<client::Tempo>(read_payload(text, tempo_record()));
    case 10: return wrap<client::QaDown>(read_payload(text, qa_down_record()));
    case 11: return wrap<client::FernAnmelden>(read_payload(text, fern_anmelden_record()));
    case 12: return wrap<client::FernStand>(read_payload(text, fern_stand_record()));
    default: return wrap<client::FernTaste>(read_payload(text, fern_taste_record()));
  }
}

// Compares exactly, upper and lower case included; an unknown tag gives none, and the caller
// decides what that means.
std::optional<std::size_t> tag_index(std::string_view tag) {
  for (std::size_t index = 0; index < client_tags.size(); ++index)
    if (client_tags[index] == tag) return index;
  return std::nullopt;
}

// The tag of a text that begins as the client writes its envelopes, {"v":N,"t":"tag","d":{, with
// a known tag written without escapes.
std::optional<std::size_t> tag_in_head(std::string_view text) {
  // The match is literal: a space after a colon, another key order or a further key before "d"
  // gives none. That is no refusal, as `decode` then takes the longer way.
  constexpr std::string_view open = "{\"v\":";
  constexpr std::string_view tag_key = ",\"t\":\"";
  if (!text.starts_with(open)) return std::nullopt;
  std::size_t at = open.size();
  const std::size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  // At least one digit must follow, and then directly the key of the tag. How large the number is
  // does not matter here; the full read checks it.
  if (at == digits || text.substr(at, tag_key.size()) != tag_key) return std::nullopt;
  at += tag_key.size();
  constexpr std::string_view payload_key = ",\"d\":{";
  const auto end = text.find('"', at);
  // The first quote is taken as the end of the tag. A tag containing an escaped quote is cut short
  // there, and then fails either this test for the payload key or the look-up in the table. In
  // `{"v":2,"t":"join","d":{` the piece between the quotes is `join`, index 0.
  if (end == std::string_view::npos || text.substr(end + 1, payload_key.size()) != payload_key) return std::nullopt;
  return tag_index(text.substr(at, end - at));
}

// First the head with "d" unread, then the whole text with the record the tag names.
DecodeResult decode_probed(std::string_view text) {
  // Tells whether the text is an envelope at all, and what kind of value "d" is, before any
  // payload record comes into play. The refusals that follow can therefore name the tag.
  auto probe = sj::parse_as(text, probe_shape());
  if (!probe) return failure(probe.error().description);
  const json& head = *probe;
  // Indexing a constant JSON object needs the key to exist; the probe shape requires "v", so it
  // does.
  const auto v = head["v"].get<std::uint32_t>();
  const auto t = head.find("t");
  if (t == head.end()) return failure("missing field `t`");
  const auto& tag = t->get_ref<const std::string&>();
  const auto found = tag_index(tag);
  if (!found) return failure("unknown variant `" + tag + "`");
  const std::size_t index = *found;

  const auto d = head.find("d");
  if (without_payload(index)) {
    // A missing "d" and a null one are both accepted. Anything else is refused, even an empty
    // object: `{"v":2,"t":"pong","d":{}}` fails while `{"v":2,"t":"pong"}` is a Pong.
    if (d != head.end() && !d->is_null()) return failure("invalid type for `d`: expected null for `" + tag + "`");
    switch (index) {
      case 2: return Envelope<ClientMsg>{v, client::GroupCreate{}};
      case 4: return Envelope<ClientMsg>{v, client::GroupLeave{}};
      case 5: return Envelope<ClientMsg>{v, client::Pong{}};
      default: return Envelope<ClientMsg>{v, client::MetaRequest{}};
    }
  }
  if (d == head.end()) return failure("missing field `d` for `" + tag + "`");
  // Tested before the second read, so that a payload of the wrong kind is described with its tag
  // and not by the record's own error.
  if (!d->is_object()) return failure("invalid type for `d`: expected an object for `" + tag + "`");
  return decode_payload(index, text);
}

// A text in the client's own form is read once, its tag taken from the head. Anything else, and
// every text that fails that way, is read as before, so a refusal is described the same.
DecodeResult decode(std::string_view text) {
  // Tags without a payload are left to the probe, since `decode_payload` has no record for them.
  // An error from the quick read is dropped and not returned: the text is then read again by
  // `decode_probed`, whose description is the one the caller gets. A refused text therefore costs
  // up to three reads, an accepted one in the usual form only one.
  if (const auto index = tag_in_head(text); index && !without_payload(*index))
    if (auto once = decode_payload(*index, text)) return once;
  return decode_probed(text);
}

// --- encoding --------------------------------------------------------------------------------

constexpr std::array<std::string_view, 36> server_tags = {"state",
                                                          "question_open",
                                                          "answer_ack",
                                                          "question_close",
                                                          "question_lang",
                                                          "deadline",
                                                          "reveal",
                                                          "unit_open",
                                                          "unit_close",
                                                          "session_suspended",
                                                          "replaced",
                                                          "removed",
                                                          "upload_rejected",
                                                          "session_end",
                                                          "followup",
                                                          "group_info",
                                                          "free_groups",
                                                          "files",
                                                          "group_answer",
                                                          "picked",
                                                          "dismiss",
                                                          "ping",
                                                          "error",
                                                          "meta",
                                                          "review",
                                                          "score",
                                                          "podium",
                                                          "podium_mine",
                                                          "qa",
                                                          "tempo",
                                                          "qa_mine",
                                                          "qa_reply",
                                                          "fern_zugang",
                                                          "fern_stand",
                                                          "pause",
                                                          "clock"};

using common::json::compact_writer::list;
using common::json::compact_writer::Obj;
using common::json::compact_writer::strings;
using common::json::compact_writer::Writer;

void write(Writer& w, const QuestionOpen& q);
void write(Writer& w, const Reveal& r);

// Flags are written only when true and `i18n` only when it is set, so a reader has to take a
// missing key as false or none. `deadline_ms` is different: its key is there with or without a
// deadline. `to_json` for the same type follows the same rules and has to be changed along with
// this one.
void write(Writer& w, const QuestionOpen& q) {
  Obj o(w);
  o.key("sq_id").number(q.sq_id);
  o.key("qtype").string(q.qtype);
  o.key("title").string(q.title);
  o.key("body_md").string(q.body_md);
  o.key("options").value(q.options);
  o.key("round").number(q.round);
  o.key("deadline_ms").optional_number(q.deadline_ms);
  if (q.deadline_lock) o.key("deadline_lock").boolean(true);
  o.key("server_now_ms").number(q.server_now_ms);
  if (q.closed) o.key("closed").boolean(true);
  o.key("lang").string(q.lang);
  if (!q.i18n.is_null()) o.key("i18n").value(q.i18n);
}

void write(Writer& w, const UnitOpen& u) {
  Obj o(w);
  o.key("complex_id").number(u.complex_id);
  o.key("title").string(u.title);
  o.key("preamble_md").string(u.preamble_md);
  if (!u.i18n.is_null()) o.key("i18n").value(u.i18n);
  // Each question is written by its own overload and so carries its own deadline and
  // `server_now_ms` beside those of the unit.
  list(o.key("questions"), u.questions, [&](const QuestionOpen& q) { write(w, q); });
  o.key("deadline_ms").optional_number(u.deadline_ms);
  if (u.deadline_lock) o.key("deadline_lock").boolean(true);
  o.key("server_now_ms").number(u.server_now_ms);
  if (u.closed) o.key("closed").boolean(true);
}

void write(Writer& w, const Reveal& r) {
  Obj o(w);
  o.key("sq_id").number(r.sq_id);
  o.key("solution_md").string(r.solution_md);
  o.key("chart").value(r.chart);
  if (!r.i18n.is_null()) o.key("i18n").value(r.i18n);
  if (!r.explain.is_null()) o.key("explain").value(r.explain);
}

void write(Writer& w, const FileItem& f) {
  Obj o(w);
  o.key("path").string(f.path);
  o.key("name").string(f.name);
  o.key("mime").string(f.mime);
  o.key("size").number(f.size);
}

void write(Writer& w, const FilesMsg& m) {
  Obj o(w);
  o.key("id").number(m.id);
  // Left out when empty; `files_msg_record` treats the text as optional for the same reason. The
  // list of files is written even when it has no entries.
  if (!m.text.empty()) o.key("text").string(m.text);
  list(o.key("files"), m.files, [&](const FileItem& f) { write(w, f); });
}

void write(Writer& w, const GroupAnswer& a) {
  Obj o(w);
  o.key("sq_id").number(a.sq_id);
  o.key("payload").value(a.payload);
  if (!a.by.empty()) o.key("by").string(a.by);
}

void write(Writer& w, const GroupHint& g) {
  Obj o(w);
  o.key("round").number(g.round);
  o.key("rounds_total").number(g.rounds_total);
  o.key("group_name").string(g.group_name);
  strings(o.key("members"), g.members);
  if (!g.slot.empty()) o.key("slot").string(g.slot);
}

// `mine` appears only when it has a value, whereas `open` and `groups` are always written.
void write(Writer& w, const FreeGroups& f) {
  Obj o(w);
  o.key("open").boolean(f.open);
  list(o.key("groups"), f.groups, [&](const FreeGroup& g) {
    Obj go(w);
    go.key("letter").string(g.letter);
    strings(go.key("members"), g.members);
  });
  if (f.mine) o.key("mine").string(*f.mine);
}

void write(Writer& w, const Followup& f) {
  Obj o(w);
  o.key("days").number(f.days);
  list(o.key("items"), f.items, [&](const FollowupItem& item) {
    Obj io(w);
    // The question and its reveal are nested under short keys, each in the same form as when it is
    // sent alone.
    write(io.key("q"), item.q);
    write(io.key("r"), item.r);
  });
}

void write(Writer& w, const JoinMeta& m) {
  Obj o(w);
  o.key("mode").string(m.mode);
  list(o.key("participants"), m.participants, [&](const MetaParticipant& p) {
    Obj po(w);
    po.key("id").number(p.id);
    po.key("name").string(p.name);
  });
  o.key("allow_guests").boolean(m.allow_guests);
  o.key("codes").boolean(m.codes);
  o.key("server_now_ms").number(m.server_now_ms);
}

// Two ways of saying "nothing" are used here and must not be mixed up. `active` and `group` are
// always present and become null, while the other optional parts lose their key altogether.
void write(Writer& w, const StateSync& s) {
  Obj o(w);
  o.key("label").string(s.label);
  o.key("phase").string(s.phase);
  if (s.active) {
    write(o.key("active"), *s.active);
  } else {
    o.key("active").null();
  }
  if (s.active_unit) write(o.key("active_unit"), *s.active_unit);
  // Always written, as an empty list if need be, unlike the lists further down that disappear when
  // they are empty.
  list(o.key("answered"), s.answered, [&](std::int64_t id) { w.number(id); });
  o.key("discussion").boolean(s.discussion);
  o.key("server_now_ms").number(s.server_now_ms);
  if (s.reveal) write(o.key("reveal"), *s.reveal);
  // Independent of the single `reveal` above: either key, both or neither can be present.
  if (!s.reveals.empty()) list(o.key("reveals"), s.reveals, [&](const Reveal& r) { write(w, r); });
  if (s.free_groups) write(o.key("free_groups"), *s.free_groups);
  o.key("lang").string(s.lang);
  if (!s.my_code.empty()) o.key("my_code").string(s.my_code);
  if (s.group) {
    write(o.key("group"), *s.group);
  } else {
    o.key("group").null();
  }
  if (!s.group_answers.empty())
    list(o.key("group_answers"), s.group_answers, [&](const GroupAnswer& a) { write(w, a); });
  if (!s.files.empty()) list(o.key("files"), s.files, [&](const FilesMsg& m) { write(w, m); });
  // These are ready-made JSON values copied into the text as they are; a null one means the part
  // is left out, not that null is sent.
  if (!s.qa.is_null()) o.key("qa").value(s.qa);
  if (!s.tempo.is_null()) o.key("tempo").value(s.tempo);
  if (s.review) o.key("review").boolean(true);
  if (s.paused) o.key("paused").boolean(true);
  if (!s.score.is_null()) o.key("score").value(s.score);
  if (!s.podium.is_null()) o.key("podium").value(s.podium);
  if (!s.podium_mine.is_null()) o.key("podium_mine").value(s.podium_mine);
  // Tests whether a number is there, not its value, so a run of 0 is still written.
  if (s.run) o.key("run").number(*s.run);
}

void write(Writer& w, const msg::AnswerAck& m) {
  Obj o(w);
  o.key("submit_id").string(m.submit_id);
}
void write(Writer& w, const msg::QuestionClose& m) {
  Obj o(w);
  o.key("sq_id").number(m.sq_id);
  o.key("discussion").boolean(m.discussion);
}
void write(Writer& w, const msg::QuestionLang& m) {
  Obj o(w);
  o.key("lang").string(m.lang);
}
void write(Writer& w, const msg::Deadline& m) {
  Obj o(w);
  o.key("deadline_ms").optional_number(m.deadline_ms);
  // Written when false too, unlike in `QuestionOpen`, so this message can also say that the lock
  // is off.
  o.key("deadline_lock").boolean(m.deadline_lock);
  o.key("server_now_ms").number(m.server_now_ms);
}
void write(Writer& w, const msg::UnitClose& m) {
  Obj o(w);
  o.key("complex_id").number(m.complex_id);
}
void write(Writer& w, const msg::UploadRejected& m) {
  Obj o(w);
  o.key("sq_id").number(m.sq_id);
  o.key("reason").string(m.reason);
}
void write(Writer& w, const msg::Error& m) {
  Obj o(w);
  o.key("code").string(m.code);
  o.key("message").string(m.message);
  // Both references are optional and independent of each other, so an error can point at a
  // question, at one submission, at both or at nothing.
  if (m.sq_id) o.key("sq_id").number(*m.sq_id);
  if (m.submit_id) o.key("submit_id").string(*m.submit_id);
}
void write(Writer& w, const msg::Review& m) {
  Obj o(w);
  o.key("on").boolean(m.on);
}
void write(Writer& w, const msg::Pause& m) {
  Obj o(w);
  o.key("paused").boolean(m.paused);
}
void write(Writer& w, const msg::Score& m) {
  Obj o(w);
  o.key("sq_id").number(m.sq_id);
  // Three states: true, false, and null when there is no verdict. Testing the optional itself and
  // not its value keeps a wrong answer from being sent as an undecided one.
  if (m.correct) {
    o.key("correct").boolean(*m.correct);
  } else {
    o.key("correct").null();
  }
  o.key("right").number(m.right);
  o.key("graded").number(m.graded);
}
void write(Writer& w, const msg::QaReply& m) {
  Obj o(w);
  o.key("ok").boolean(m.ok);
  if (m.id) o.key("id").number(*m.id);
  o.key("pending").boolean(m.pending);
  // `ok` and `pending` are always sent; the id and the reason only when there is one.
  if (!m.reason.empty()) o.key("reason").string(m.reason);
}
void write(Writer& w, const msg::FernZugang& m) {
  Obj o(w);
  o.key("ok").boolean(m.ok);
  // The token and `fehler` are each sent only when set; `ok` does not decide here which of them
  // appears.
  if (m.token) o.key("token").string(*m.token);
  if (m.fehler) o.key("fehler").string(*m.fehler);
}
void write(Writer& w, const msg::FernStand& m) {
  Obj o(w);
  o.key("stand").value(m.stand);
}
void write(Writer& w, const msg::Clock& m) {
  Obj o(w);
  o.key("server_now_ms").number(m.server_now_ms);
  o.key("nonce").string(m.nonce);
}

// Messages that consist of their tag alone. A type listed here is sent without a "d" even if it
// has members, and needs no `write` overload.
template <class T>
constexpr bool payload_less =
    std::is_same_v<T, msg::SessionSuspended> || std::is_same_v<T, msg::Replaced> || std::is_same_v<T, msg::Removed> ||
    std::is_same_v<T, msg::SessionEnd> || std::is_same_v<T, msg::Picked> || std::is_same_v<T, msg::Dismiss> ||
    std::is_same_v<T, msg::Ping>;

// Messages whose "d" is the JSON held in `value`, with no object put around it. A type in neither
// list must have a `write` overload, or the visit in `to_envelope_json` does not compile.
template <class T>
constexpr bool json_payload =
    std::is_same_v<T, msg::Podium> || std::is_same_v<T, msg::PodiumMine> || std::is_same_v<T, msg::Qa> ||
    std::is_same_v<T, msg::Tempo> || std::is_same_v<T, msg::QaMine>;

// --- value trees -----------------------------------------------------------------------------

json optional_json(const std::optional<std::uint64_t>& n) { return n ? json(*n) : json(nullptr); }

// Reading handout messages back.
struct FileItemWire {
  std::string path, name, mime;
  std::uint64_t size = 0;
};
struct FilesMsgWire {
  std::uint32_t id = 0;
  std::string text;
  std::vector<FileItemWire> files;
};

// All four fields are required because `to_json` for a file item always writes all four.
const sj::Record<FileItemWire>& file_item_record() {
  static const auto r = sj::Record<FileItemWire>("struct FileItem")
                            .required("path", &FileItemWire::path)
                            .required("name", &FileItemWire::name)
                            .required("mime", &FileItemWire::mime)
                            .required("size", &FileItemWire::size)
                            .skip_unknown();
  return r;
}

// Found by the reader for the nested list of files.
[[maybe_unused]] const sj::Record<FileItemWire>& record_of(sj::Tag<FileItemWire>) { return file_item_record(); }

// Matches what `to_json` produces for a handout message: `text` may be missing because it is
// dropped when empty, whereas `files` is required because even an empty list is written.
const sj::Record<FilesMsgWire>& files_msg_record() {
  static const auto r = sj::Record<FilesMsgWire>("struct FilesMsg")
                            .required("id", &FilesMsgWire::id)
                            .field("text", &FilesMsgWire::text)
                            .required("files", &FilesMsgWire::files)
                            .skip_unknown();
  return r;
}
}  // namespace

// The variant's index is used as the position in the table, so the order of the alternatives in
// `ClientMsg` has to be that of `client_tags`.
std::string_view client_tag(const ClientMsg& msg) { return client_tags[msg.index()]; }

// Every outcome comes back as a value: a standard exception from the decoding turns into a
// `DecodeError` like any other refusal.
DecodeResult parse_client_envelope_str(std::string_view text) {
  try {
    return decode(text);
  } catch (const std::exception& e) {
    // The reader checks every value before it is taken; this only guards against a slip.
    return failure(std::string("undecodable: ") + e.what());
  }
}

// Looks at the same bytes as characters without copying them, so the buffer has to stay alive
// until the call returns.
DecodeResult parse_client_envelope_bytes(std::span<const std::uint8_t> bytes) {
  return parse_client_envelope_str(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Leaves out the quick read by the head and always starts with the probe. An accepted text in the
// usual form thus takes the route that `decode` otherwise keeps for the rest.
DecodeResult detail::parse_client_envelope_probed(std::string_view text) {
  try {
    return decode_probed(text);
  } catch (const std::exception& e) {
    return failure(std::string("undecodable: ") + e.what());
  }
}

std::string_view phase_word(std::uint8_t phase) {
  static constexpr std::array<std::string_view, 3> words = {"lobby", "active", "ended"};
  // 0, 1 and 2 give lobby, active and ended. Any larger number also gives ended, so the table is
  // never read past its end.
  return words[phase < words.size() ? phase : words.size() - 1];
}

// Looked up by the variant's index: a new alternative in `value` needs its tag at the same
// position in `server_tags`. A table that is one entry short still compiles and leaves the last
// tag empty.
std::string_view ServerMsg::tag() const { return server_tags[value.index()]; }

// The text is put together in one pass, without a JSON tree for the envelope. A pause gives
// `{"v":2,"t":"pause","d":{"paused":true}}`, a ping just `{"v":2,"t":"ping"}`.
std::string ServerMsg::to_envelope_json() const {
  std::string out;
  out.reserve(128);
  try {
    Writer w(out);
    w.raw("{\"v\":2,\"t\":\"");
    // Written raw, without escaping, which works because the tags are plain words from the table;
    // a tag with a quote or a backslash would break the text.
    w.raw(tag());
    w.raw("\"");
    std::visit(
        [&](const auto& m) {
          using T = std::remove_cvref_t<decltype(m)>;
          if constexpr (payload_less<T>) {
            // Leaves only the visitor, not the method: the closing brace after the visit is still
            // written.
            return;
          } else if constexpr (json_payload<T>) {
            w.raw(",\"d\":");
            w.value(m.value);
          } else {
            w.raw(",\"d\":");
            write(w, m);
          }
        },
        value);
    w.raw("}");
  } catch (const std::exception&) {
    // There is no error to return from here, so a message that cannot be written ends the program
    // instead of going out cut short.
    std::fputs("ServerMsg serialisierbar\n", stderr);
    std::abort();
  }
  return out;
}

// The value-tree form of the question, with the same keys and the same omissions as its `write`
// overload. Only the order of the keys can differ, as a `json` object sorts them by name.
json to_json(const QuestionOpen& q) {
  json out = {{"sq_id", q.sq_id},
              {"qtype", q.qtype},
              {"title", q.title},
              {"body_md", q.body_md},
              {"options", q.options},
              {"round", q.round},
              {"deadline_ms", optional_json(q.deadline_ms)},
              {"server_now_ms", q.server_now_ms},
              {"lang", q.lang}};
  if (q.deadline_lock) out["deadline_lock"] = true;
  if (q.closed) out["closed"] = true;
  if (!q.i18n.is_null()) out["i18n"] = q.i18n;
  return out;
}

json to_json(const UnitOpen& u) {
  // Starts as an array on purpose: a default `json` is null, and a unit without questions would
  // then carry null instead of an empty list.
  json questions = json::array();
  for (const auto& q : u.questions) questions.push_back(to_json(q));
  json out = {{"complex_id", u.complex_id},
              {"title", u.title},
              {"preamble_md", u.preamble_md},
              {"questions", std::move(questions)},
              {"deadline_ms", optional_json(u.deadline_ms)},
              {"server_now_ms", u.server_now_ms}};
  if (!u.i18n.is_null()) out["i18n"] = u.i18n;
  if (u.deadline_lock) out["deadline_lock"] = true;
  if (u.closed) out["closed"] = true;
  return out;
}

json to_json(const FileItem& f) { return {{"path", f.path}, {"name", f.name}, {"mime", f.mime}, {"size", f.size}}; }

json to_json(const FilesMsg& m) {
  json files = json::array();
  for (const auto& f : m.files) files.push_back(to_json(f));
  json out = {{"id", m.id}, {"files", std::move(files)}};
  // Dropped when empty, as in the envelope text; `files_msg_from_json` turns the missing key back
  // into an empty string.
  if (!m.text.empty()) out["text"] = m.text;
  return out;
}

// The way back from `to_json`. The value is checked as a whole before anything is built, so the
// caller gets either a complete message or the reader's description of what is wrong. Unknown keys
// are skipped.
std::expected<FilesMsg, std::string> files_msg_from_json(const json& value) {
  auto wire = files_msg_record().read_value(value);
  if (!wire) return std::unexpected(wire.error().description);
  FilesMsg out{wire->id, std::move(wire->text), {}};
  out.files.reserve(wire->files.size());
  // The strings are moved out of the wire struct, which is not used afterwards. The order of the
  // values has to follow the member order of `FileItem`: path, name and mime are all strings, so a
  // swap would go unnoticed by the compiler.
  for (auto& f : wire->files) out.files.push_back({std::move(f.path), std::move(f.name), std::move(f.mime), f.size});
  return out;
}

}  // namespace zv::session::protocol
