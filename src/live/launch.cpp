/*
 * Builds a running session from a prepared state in a fixed order: store writer, engine, forwarder
 * to the window, participant server and, when a relay address is given, the relay connection.
 * Channels, the row map and the finish signals are made here and shared between these parts and
 * the session record. The record reaches the session manager at the very end, so a start that
 * throws earlier installs nothing, and two scope guards then release the uploads and cut the
 * forwarder off from the window.
 */
#include "live/launch.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

#include "shell/zweitfenster.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "live/forwarder.hpp"
#include "live/relay_launch.hpp"
#include "live/store_writer.hpp"
#include "media/upload.hpp"
#include "app/app.hpp"
#include "server/qr.hpp"
#include "server/relay_files.hpp"
#include "server/relay_host.hpp"
#include "session/relay_state.hpp"
#include "session/engine.hpp"
#include "courses/courses.hpp"
#include "store/store.hpp"

namespace zv::live {

namespace {

std::string tr_now(std::string_view de, std::string_view en) {
  return std::string(common::i18n::tr_in(common::i18n::locale(), de, en));
}

AppError needs_student_ids() {
  return AppError::invalid(
      tr_now("„Name + Matrikelnummer“ braucht einen Kurs, in dem alle Teilnehmenden eine Matrikelnummer haben.",
             "“Name + student ID” needs a course in which every participant has a student ID."));
}

// An absent text and one of blanks count alike.
bool blank(const std::optional<std::string>& text) { return !text || common::text::trim(*text).empty(); }

// Steps 3 and 4: the course's people as the join modes need them.
void course_people(store::Store& store, session::state::SessionState& state, const LaunchArgs& args) {
  // Without a course, "named" goes on with no codes, while "verified" is refused by
  // verified_liste. The codes are keyed by short code, so a typed code leads straight to the
  // person's id and name.
  if (args.join_mode == "named" && args.course_id) {
    const auto coded =
        store.with([&](SQLite::Database& db) { return courses::ensure_short_codes(db, *args.course_id); });
    for (const auto& p : coded) state.course_codes[p.short_code] = {p.id, p.display_name};
  }
  if (args.join_mode == "verified") state.verified_roster = verified_liste(store, args.course_id);
}

// Step 9: the join page's list.
std::vector<server::Participant> join_page_list(store::Store& store, const LaunchArgs& args) {
  std::vector<server::Participant> out;
  // An empty list is the normal result for the other join modes and for "named" without a course.
  if (args.join_mode != "named" || !args.course_id) return out;
  const auto people = store.with([&](SQLite::Database& db) { return courses::participant_list(db, *args.course_id); });
  out.reserve(people.size());
  for (const auto& p : people) out.push_back({p.id, p.display_name});
  return out;
}

// Step 10: the relay module's values for a new session.
void reset_relay_state(bool relayed, bool hall) {
  // These values belong to the process, not to a session, so what the previous session left must
  // be overwritten or cleared before the new server starts.
  server::relay_host::SAAL_ZUSATZ.store(hall ? 500 : 0);
  session::relay_state::SPUR_STAND.store(relayed ? session::relay_state::spur_ohne_ablage
                                                 : session::relay_state::spur_ohne_relay);
  session::relay_state::OHNE_DATEIEN.clear();
  session::relay_state::ALTE_APP.clear();
}

// Holds the uploads for the session until the start has succeeded.
struct UploadHold {
  // Once kept, the hold is no longer closed here; winding down the session record closes it.
  UploadHold() { media::upload::sitzung_oeffnen(); }
  ~UploadHold() {
    if (!kept) media::upload::sitzung_schliessen();
  }
  bool kept = false;
};

// The forwarder's way to the window. A start that fails closes it: the engine it leaves behind
// winds down on its own, and its last snapshot must not reach an App its caller may already drop.
class WindowGate {
 public:
  explicit WindowGate(app::App& app) : app_(&app) {}
  void emit(std::string_view event, const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    if (app_) app_->emit(event, payload);
  }
  void close() {
    std::lock_guard lock(mutex_);
    app_ = nullptr;
  }

 private:
  // Held during the whole emit: close() waits for one in progress, and after it returns no event
  // reaches the App. An emit must not call back into the gate, since the mutex is not recursive.
  std::mutex mutex_;
  // Not owned. Null once the gate is closed; later events are then dropped silently.
  app::App* app_;
};

// Closes the gate on any exit from launch that has not set kept. The forwarder shares ownership of
// the gate, so the gate itself may outlive the launch.
struct CloseUnlessKept {
  std::shared_ptr<WindowGate> gate;
  bool kept = false;
  ~CloseUnlessKept() {
    if (!kept) gate->close();
  }
};

}  // namespace

// The hall keys are present even without a hall link, as null, while the warning and the playlist
// id are left out when absent.
nlohmann::ordered_json to_json(const JoinInfo& j) {
  nlohmann::ordered_json o;
  o["code"] = j.code;
  o["join_url"] = j.join_url;
  o["port"] = j.port;
  o["qr_svg"] = j.qr_svg;
  o["saal_url"] = j.saal_url ? nlohmann::ordered_json(*j.saal_url) : nlohmann::ordered_json(nullptr);
  o["saal_qr_svg"] = j.saal_qr_svg ? nlohmann::ordered_json(*j.saal_qr_svg) : nlohmann::ordered_json(nullptr);
  // Only a way in the teacher should know about adds the key; callers read the result by its keys.
  if (j.warning) o["warnung"] = *j.warning;
  // launch leaves this empty, so a value here was filled in by its caller.
  if (j.playlist_id) o["playlist_id"] = *j.playlist_id;
  return o;
}

std::vector<session::state::RosterEntry> verified_liste(store::Store& store, std::optional<std::int64_t> course_id) {
  if (!course_id) throw needs_student_ids();
  const auto people = store.with([&](SQLite::Database& db) { return courses::participant_list(db, *course_id); });
  std::vector<session::state::RosterEntry> out;
  for (const auto& p : people) {
    // Skipped before the id check, so an inactive participant without a student id does not block
    // the start. A single active one without an id refuses the whole course.
    if (!p.active) continue;
    if (blank(p.import_ref)) throw needs_student_ids();
    out.push_back({p.display_name, p.id, *p.import_ref});
  }
  return out;
}

JoinInfo launch(const std::shared_ptr<store::Store>& store, SessionManager& mgr, app::App& app,
                session::state::SessionState state, LaunchArgs args) {
  // Writer and record share this one map, so a question added during the session becomes known to
  // both through a single put.
  auto sq_rows = make_sq_rows(std::move(args.sq_rows));

  // The engine gets a copy of the sender and the record keeps the other; the writer owns the
  // receiving end.
  auto [persist_tx, persist_rx] = rt::mpsc::channel<session::PersistOp>(session::persist_capacity);
  auto writer_finish = std::make_shared<WriterFinish>();
  session::EngineOptions engine_options;
  // Has to exist before the writer is spawned: writer and engine must hold the same object, and
  // engine_options is moved away afterwards.
  engine_options.reports = std::make_shared<session::StoreReports>();
  spawn_store_writer(WriterSetup{store, args.session_id, std::move(persist_rx), sq_rows,
                                 std::move(args.participant_rows), writer_finish, engine_options.reports});

  // This and the media list below need the state, which is moved into the engine right after them.
  course_people(*store, state, args);
  auto media_refs = server::relay_files::medien_der_session(state);

  auto engine = session::spawn(std::move(state), persist_tx, std::move(engine_options));
  auto forwarder_finish = std::make_shared<WriterFinish>();
  // Declared before the forwarder starts, so any later throw closes the gate. The callback holds
  // the gate and not the App, because it can run on after launch has left.
  CloseUnlessKept window{std::make_shared<WindowGate>(app)};
  spawn_forwarder(
      [gate = window.gate](std::string_view event, const nlohmann::json& payload) { gate->emit(event, payload); },
      engine.subscribe(), [forwarder_finish] { forwarder_finish->finish(); });

  const auto data_dir = app.data_dir();
  if (!data_dir)
    throw AppError::invalid(tr_now("App-Datenverzeichnis", "App data directory") + ": " + data_dir.error());
  const auto media_dir = *data_dir / "media";

  auto participants = join_page_list(*store, args);

  const bool relayed = args.relay_url.has_value();
  // The hall link counts only beside a relay; without one the flag is ignored.
  const bool hall = relayed && args.saal;
  reset_relay_state(relayed, hall);

  UploadHold uploads;
  auto options = args.server_options;
  // Captures nothing, so the server may call it after launch has returned. It replaces a callback
  // already set in the arguments.
  options.record_caps = [](const std::string& client_id, const std::vector<std::string>& caps) {
    session::relay_state::app_stand_merken(client_id, caps);
  };
  // Serves as a template whose code is replaced at each start. The last value is true without a
  // relay, false with a relay alone and true with relay and hall.
  const server::StartArgs server_args{args.code,    media_dir,         args.join_mode,
                                      participants, args.allow_guests, !relayed || hall};
  // Also handed to the relay start, which can bring the server up again under another code. It
  // refers to locals of launch, so it must not be called after launch returns.
  auto start_server = [&](const std::string& code) {
    auto with_code = server_args;
    with_code.code = code;
    auto started = server::start_with(std::move(with_code), engine, options);
    if (!started)
      throw AppError::invalid(tr_now("Server-Start fehlgeschlagen", "Server start failed") + ": " +
                              started.error().message());
    return std::move(*started);
  };
  server::ServerHandle server = start_server(args.code);

  // Starts as true, also without a relay. The relay start and the record share the flag.
  auto connected = std::make_shared<std::atomic<bool>>(true);

  // These values hold for a session without a relay; otherwise the links from the relay start
  // replace them.
  std::string code = args.code;
  std::string join_url = server.join_url;
  std::optional<TaskHandle> relay_task;
  std::optional<std::string> relay_key;
  std::optional<std::string> relay_host_token;
  bool relay_without_tls = false;
  if (relayed) {
    RelayStart start;
    start.store = store;
    start.app = &app;
    start.engine = engine;
    start.relay_url = *args.relay_url;
    start.code = args.code;
    start.session_id = args.session_id;
    // Key and token may be absent here. Those that come back go into the record, from where a
    // suspension saves them for later.
    start.key = args.relay_key;
    start.host_token = args.relay_host_token;
    start.meta.mode = args.join_mode;
    for (const auto& p : participants) start.meta.participants.push_back({p.id, p.name});
    // Absent counts as true, and the record below must use the same default.
    start.meta.allow_guests = args.allow_guests.value_or(true);
    start.meta.codes = true;
    start.media_dir = media_dir;
    start.media_refs = std::move(media_refs);
    start.connected = connected;
    start.restart_server = start_server;
    if (args.relay_options) start.options = *args.relay_options;
    auto links = relay_hosten(std::move(start), server);
    code = std::move(links.code);
    join_url = std::move(links.join_url);
    relay_task = std::move(links.task);
    relay_key = std::move(links.key);
    relay_host_token = std::move(links.host_token);
    relay_without_tls = links.without_tls;
  }

  // Filled by position, so the order must follow the fields of JoinInfo. Code and link are copied
  // because the record takes the originals, and the port is read after the relay start, which was
  // given the server handle.
  JoinInfo info{code,         join_url,     server.port,  server::qr_svg(join_url),
                std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  if (relay_without_tls) info.warning = relay_without_tls_text();
  // With a relay, the main link is the relay's and the server's own address becomes the hall link.
  if (relay_task && hall) {
    info.saal_url = server.join_url;
    info.saal_qr_svg = server::qr_svg(server.join_url);
  }

  ActiveSession record;
  record.cmd = engine.cmd;
  record.server = std::move(server);
  record.code = std::move(code);
  record.join_url = std::move(join_url);
  record.relay_task = std::move(relay_task);
  record.relay_key = std::move(relay_key);
  record.relay_host_token = std::move(relay_host_token);
  record.relay_connected = std::move(connected);
  record.relay_without_tls = relay_without_tls;
  record.sq_rows = std::move(sq_rows);
  record.question_lang = std::move(args.question_lang);
  record.join_mode = std::move(args.join_mode);
  // Moved, not copied: a sender left elsewhere would keep the channel open when the record is
  // wound down and the writer has to drain.
  record.persist = std::move(persist_tx);
  record.writer_finish = std::move(writer_finish);
  record.forwarder_finish = std::move(forwarder_finish);
  record.groups_plan = std::move(args.groups_plan);
  record.group_set_id = args.group_set_id;
  record.playlist_id = args.playlist_id;
  record.course_id = args.course_id;
  record.session_id = args.session_id;
  record.next_sq_id = args.next_sq_id;
  // Taken from the link actually given out, not from the request, so it stays false when no relay
  // task came back.
  record.zwei_wege = info.saal_url.has_value();
  record.beamer_only = args.beamer_only;
  record.allow_guests = args.allow_guests.value_or(true);
  record.probe = args.probe;
  // Both guards are released here, since their destructors also run on the normal return and would
  // otherwise shut uploads and window events for the session just started.
  uploads.kept = true;
  window.kept = true;
  mgr.install(std::move(record));

  // Comes after the install, so a failed start leaves the second window alone.
  shell::zweitfenster::second_window_close_for_session(app);
  return info;
}

}  // namespace zv::live
