// Joining, leaving and the roster: who a device is, and the session's rules for letting it in.
// Every refusal is decided before anything moves, so a refused device never changes the roster.
#include <limits>
#include <string>
#include <string_view>

#include "common/i18n.hpp"
#include "common/text.hpp"
#include "session/broadcast.hpp"
#include "session/engine.hpp"
#include "session/engine_handlers.hpp"

namespace zv::session::handlers {
namespace {

namespace text = common::text;

constexpr std::size_t client_id_max_bytes = 128;
constexpr std::size_t name_max_chars = 80;
constexpr std::size_t code_max_chars = 64;
constexpr std::size_t persons_max = 10000;
// A rejoin code that no record has: an overlong code counts as a failed try.
constexpr std::string_view no_code = "-";

bool control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool client_id_allowed(std::string_view id) {
  if (id.empty() || id.size() > client_id_max_bytes) return false;
  if (!state::is_person(id)) return false;
  for (std::size_t i = 0; i < id.size();)
    if (control(text::next_code_point(id, i))) return false;
  return true;
}

bool blank(const std::optional<std::string>& name) { return !name || text::is_blank(*name); }

// The name as the session keeps it: without invisible characters (so "Anna" and "Anna\u200b" are one
// name), in normalisation form C (so a decomposed "u\u0308" is the "ü" of the same name typed
// composed), trimmed and cut to its length limit; a blank name stays present.
std::optional<std::string> kept_name(const std::optional<std::string>& sent) {
  if (!sent) return std::nullopt;
  const std::string visible = text::nfc(text::without_invisible(*sent));
  return std::string(text::first_code_points(text::trim(visible), name_max_chars));
}

// A left record of the course participant: the one a take-over moves to a new device.
bool has_left_record(const state::SessionState& s, std::int64_t pid) {
  for (const auto& [key, record] : s.participants)
    if (!record.connected && record.participant_id == pid && state::is_person(key)) return true;
  return false;
}

// The connected record of a course participant under another device's key: a second device for a
// present person would split their answers and learn their rejoin code.
const state::Participant* present_elsewhere(const state::SessionState& s, std::int64_t pid,
                                            const std::string& client_id) {
  for (const auto& [key, record] : s.participants)
    if (record.connected && record.participant_id == pid && key != client_id && state::is_person(key)) return &record;
  return nullptr;
}

bool session_full(const state::SessionState& s) {
  if (s.participants.size() < persons_max) return false;
  std::size_t persons = 0;
  for (const auto& [key, record] : s.participants)
    if (state::is_person(key)) ++persons;
  return persons >= persons_max;
}

std::string seconds_text(std::string_view pattern, std::uint32_t seconds) {
  std::string out(pattern);
  const auto at = out.find("{s}");
  if (at != std::string::npos) out.replace(at, 3, std::to_string(seconds));
  return out;
}

class JoinRun {
 public:
  JoinRun(EngineContext& ctx, cmd::Join& c) : ctx_(ctx), s_(ctx.state), c_(c), now_(ctx.now()) {}

  void run() {
    if (!client_id_allowed(c_.client_id))
      return refuse("client_id_reserved", "Diese Gerätekennung ist nicht zulässig",
                    "This device identifier is not allowed");
    if (!ctx_.limiter.take_join(c_.client_id, now_))
      return refuse("rate_limited", "Zu viele Verbindungsversuche. Bitte kurz warten.",
                    "Too many connection attempts. Please wait a moment.");
    if (s_.removed_clients.contains(c_.client_id))
      return refuse("removed", "Dieses Gerät wurde aus der Session entfernt.",
                    "This device was removed from the session.");
    name_ = kept_name(c_.name);
    pid_ = c_.participant_id;
    if (!by_rejoin_code()) return;
    if (!by_verification()) return;
    if (!admitted()) return;
    admit();
  }

 private:
  bool known() const { return s_.participants.contains(c_.client_id); }
  // What a wrong code or student id counts against: the relayed connection when there is one.
  const std::string& guesser() const { return c_.guesser.empty() ? c_.source : c_.guesser; }

  void refuse(std::string code, std::string_view de, std::string_view en) {
    refuse_text(std::move(code), std::string(common::i18n::tr(de, en)));
  }
  void refuse_text(std::string code, std::string message) {
    ctx_.reply(c_.reply, JoinOutcome(std::unexpected(engine_error_msg(std::move(code), std::move(message)))));
  }

  void moved(const state::Rebound& r) {
    records_moved_ = true;
    if (r.was_connected) ctx_.to_device(r.old_client_id, protocol::msg::Replaced{});
    ctx_.persist(persist::RebindClient{r.old_client_id, c_.client_id});
  }

  bool by_rejoin_code() {
    if (!c_.rejoin_code || text::is_blank(*c_.rejoin_code) || known()) return true;
    const std::string_view code =
        text::code_points(*c_.rejoin_code) > code_max_chars ? no_code : std::string_view(*c_.rejoin_code);
    const bool brings_identity = pid_.has_value() || !blank(name_);
    const auto result = s_.rejoin_by_code(code, c_.client_id, now_, guesser());
    if (const auto* r = std::get_if<state::Rebound>(&result)) {
      moved(*r);
    } else if (const auto* person = std::get_if<state::CourseCode>(&result)) {
      pid_ = person->participant_id;
      name_ = kept_name(person->name);
      member_ = true;
    } else if (std::holds_alternative<state::NotFound>(result)) {
      if (!brings_identity) {
        refuse("code_unknown", "Diese Kennung gibt es in dieser Session nicht.",
               "This code does not exist in this session.");
        return false;
      }
    } else if (std::holds_alternative<state::Busy>(result)) {
      refuse_takeover_wait();
      return false;
    } else if (const auto* locked = std::get_if<state::Locked>(&result); locked && !brings_identity) {
      refuse_locked(*locked);
      return false;
    }
    return true;
  }

  bool by_verification() {
    if (!s_.verified || known()) return true;
    std::string_view student = c_.matrikel ? std::string_view(*c_.matrikel) : std::string_view();
    // An overlong student id matches nobody and counts as a failed try.
    if (text::code_points(student) > code_max_chars) student = {};
    const auto result = s_.verify_person(c_.client_id, name_ ? *name_ : std::string(), student, now_, guesser());
    if (std::holds_alternative<state::NotVerified>(result)) {
      refuse("verify_failed", "Familienname und Matrikelnummer passen nicht zur Kursliste.",
             "Family name and student ID do not match the course list.");
      return false;
    }
    if (const auto* locked = std::get_if<state::Locked>(&result)) {
      refuse_locked(*locked);
      return false;
    }
    const auto& person = std::get<state::Verified>(result);
    name_ = kept_name(person.name);
    pid_ = person.participant_id;
    member_ = true;
    if (const auto r = s_.rebind_person(*pid_, c_.client_id)) moved(*r);
    return true;
  }

  bool admitted() {
    const bool fresh = !known();
    // A closed join lets a new device in for a course participant only when it takes over that
    // person's left record; a second record of a present person would split their answers.
    const bool closed_for_new = s_.join_closed && fresh && pid_ && !has_left_record(s_, *pid_);
    if (s_.join_closed_for(c_.client_id, pid_) || closed_for_new) {
      refuse("join_closed", "Der Beitritt zu dieser Session ist geschlossen.", "Joining this session is closed.");
      return false;
    }
    if (!fresh) return true;
    if (pid_)
      if (const auto* present = present_elsewhere(s_, *pid_, c_.client_id)) {
        std::string message = present->label;
        message += ' ';
        message += common::i18n::tr("ist schon verbunden.", "is already connected.");
        refuse_text("name_taken", std::move(message));
        return false;
      }
    if (!pid_ && blank(name_) && s_.name_required) {
      refuse("name_required", "Bitte einen Namen eingeben oder aus der Liste wählen.",
             "Please enter a name or pick one from the list.");
      return false;
    }
    if (!pid_ && s_.list_only) {
      refuse("not_on_list", "Nur die Kursliste zählt — bitte den eigenen Namen in der Liste suchen.",
             "Only the course list applies — please find your own name in the list.");
      return false;
    }
    if (name_ && !s_.verified && s_.name_taken(c_.client_id, *name_)) {
      std::string message = *name_;
      message += ' ';
      message += common::i18n::tr("ist schon verbunden — bitte einen anderen Namen wählen.",
                                  "is already connected — please choose another name.");
      refuse_text("name_taken", std::move(message));
      return false;
    }
    if (pid_ && s_.take_over_too_soon(*pid_, now_)) {
      refuse_takeover_wait();
      return false;
    }
    const bool takes_over = pid_ && has_left_record(s_, *pid_);
    if (!takes_over && session_full(s_)) {
      refuse("session_full", "Die Session ist voll.", "The session is full.");
      return false;
    }
    // The budget bounds identities a device can invent. A member who proved their place on the
    // course list (their code, or name and student id) is one of the list's, each held by one
    // device at a time: the class's new devices never keep them out.
    const bool new_identity = !takes_over && !member_;
    if (new_identity && !ctx_.limiter.has_identity(c_.source, now_)) {
      count_refused_new();
      refuse("rate_limited", "Zu viele neue Geräte von dieser Adresse. Bitte kurz warten.",
             "Too many new devices from this address. Please wait a moment.");
      return false;
    }
    if (new_identity) ctx_.limiter.take_identity(c_.source, now_);
    return true;
  }

  void admit() {
    if (pid_)
      if (const auto old = s_.take_over(*pid_, c_.client_id)) {
        records_moved_ = true;
        ctx_.persist(persist::RebindClient{*old, c_.client_id});
      }
    if (s_.anonymous) name_.reset();
    const std::string label = s_.join_as(c_.client_id, name_, pid_);
    s_.mark_guest(c_.client_id, name_.has_value() && s_.allow_guests && !pid_);
    const auto hint = s_.rebind_group_member(c_.client_id, label);
    ctx_.reply(c_.reply, JoinOutcome(sync_sharing_charts(hint.has_value())));
    if (hint) ctx_.to_device(c_.client_id, *hint);
    const auto& record = s_.participants.at(c_.client_id);
    std::optional<std::string> code;
    if (!record.short_code.empty()) code = record.short_code;
    ctx_.persist(persist::UpsertParticipant{pid_, c_.client_id, label, std::move(code)});
    ctx_.emit(event::Presence{c_.client_id, label, true});
    ctx_.cockpit();
  }

  // A join that only adds or reconnects a record changes no answer: it may use the charts earlier
  // joins computed. One that moved a record under another key or into a group computes them anew.
  protocol::StateSync sync_sharing_charts(bool group_rebound) {
    if (records_moved_ || group_rebound) s_.forget_kept_charts();
    struct Keeping {
      const state::SessionState& s;
      explicit Keeping(const state::SessionState& state) : s(state) { s.keep_charts(true); }
      ~Keeping() { s.keep_charts(false); }
    } keeping(s_);
    auto sync = s_.state_sync_for(c_.client_id, now_);
    s_.qa_joined(c_.client_id, c_.qa_changes, sync.qa);
    return sync;
  }

  // The cockpit says how many new devices the budget turned away.
  void count_refused_new() {
    const bool once =
        s_.rejected_new_ids.size() >= state::rejected_new_kept || s_.rejected_new_ids.insert(c_.client_id).second;
    if (once && s_.rejected_new_devices < std::numeric_limits<std::uint32_t>::max()) ++s_.rejected_new_devices;
    ctx_.cockpit();
  }

  void refuse_takeover_wait() {
    refuse("takeover_wait",
           "Dieser Name war eben noch mit einem anderen Gerät verbunden. Bitte in einer halben Minute erneut "
           "versuchen.",
           "This name was connected from another device a moment ago. Please try again in half a minute.");
  }
  void refuse_locked(const state::Locked& locked) {
    const auto pattern = common::i18n::tr("Zu viele Fehlversuche. Bitte in {s} Sekunden erneut versuchen.",
                                          "Too many failed attempts. Please try again in {s} seconds.");
    refuse_text("verify_locked", seconds_text(pattern, locked.seconds));
  }

  EngineContext& ctx_;
  state::SessionState& s_;
  cmd::Join& c_;
  std::uint64_t now_;
  std::optional<std::string> name_;
  std::optional<std::int64_t> pid_;
  bool member_ = false;  // proved a course list place by code or verification
  bool records_moved_ = false;
};

}  // namespace

void on(EngineContext& ctx, cmd::Join& c) { JoinRun(ctx, c).run(); }

void on(EngineContext& ctx, cmd::Leave& c) {
  std::string label;
  if (const auto it = ctx.state.participants.find(c.client_id); it != ctx.state.participants.end()) {
    it->second.connected = false;
    it->second.left_ms = ctx.now();
    label = it->second.label;
  }
  ctx.emit(event::Presence{c.client_id, std::move(label), false});
  ctx.cockpit();
}

void on(EngineContext& ctx, cmd::RemoveParticipant& c) {
  auto removed = ctx.state.remove_participant(c.client_id);
  if (!removed) {
    ctx.reply(c.reply, Result(std::unexpected(removed.error())));
    return;
  }
  ctx.to_device(c.client_id, protocol::msg::Removed{});
  ctx.emit(event::Presence{c.client_id, std::move(*removed), false});
  broadcast::broadcast_group_info(ctx.state, ctx.sink());
  ctx.cockpit();
  ctx.reply(c.reply, Result());
}

void on(EngineContext& ctx, cmd::GuestToCourse& c) {
  if (const auto it = ctx.state.participants.find(c.client_id); it != ctx.state.participants.end())
    it->second.guest = c.guest;
  ctx.cockpit();
  ctx.reply(c.reply, Ack{});
}

}  // namespace zv::session::handlers
