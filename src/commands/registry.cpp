/*
 * Holds the catalogue of commands, the arguments they are called with and the channel on which
 * they answer. A static table is turned into entries, and a registry built from them keeps a
 * command's entry and handler at the same position, found through an index by name. Handlers are
 * added afterwards, so a name that is not in the table cannot be bound. Argument text becomes a
 * value that either holds a JSON object or holds none, and keys are looked up in it. Copies of a
 * responder share one channel, on which the first answer wins.
 */
#include "commands/registry.hpp"

#include "common/json/strict.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zv::commands {

// Takes a single flag, not a set: a combination such as app and store together matches no case and
// comes back as "none". Use describe for sets. The switch has no default, so a compiler that
// checks enum switches can point at a newly added flag that has no name here.
std::string_view parameter_name(Managed one) {
  switch (one) {
    case Managed::store: return "store";
    case Managed::mgr: return "mgr";
    case Managed::app: return "app";
    case Managed::ordner: return "ordner";
    case Managed::dienst: return "dienst";
    case Managed::window: return "window";
    case Managed::ov: return "ov";
    case Managed::st: return "st";
    // Leaves the switch for the return below, which also serves values that match none of the
    // cases.
    case Managed::none: break;
  }
  return "none";
}

// Names come out in the order of kAllManaged, whatever order the flags were combined in, so equal
// sets give equal text. A set of store and mgr yields both names in backquotes with a comma and a
// space between them.
std::string describe(Managed set) {
  std::string out;
  for (Managed m : kAllManaged) {
    if (!has(set, m)) continue;
    // The text is empty only until the first match, so the separator goes before the second and
    // later names and never at the start or end.
    if (!out.empty()) out += ", ";
    out += "`" + std::string(parameter_name(m)) + "`";
  }
  // An empty set gives the bare word none without backquotes, which keeps it distinct from a
  // listed parameter.
  return out.empty() ? "none" : out;
}

// No arguments means an empty object, not an absent one: find then answers that a key is not
// there, just as it does for {}. The object is shared and const, so copying the pointer does not
// copy the JSON.
Args::Args() : obj_(std::make_shared<const nlohmann::json>(nlohmann::json::object())) {}

Args Args::object(nlohmann::json obj) {
  // An array or a number would behave in find like an object without keys, and a wrong call would
  // look like absent arguments. Refusing it here keeps the rule that obj_, when set, points to a
  // JSON object.
  if (!obj.is_object()) throw std::invalid_argument("Args::object needs a JSON object");
  Args a;
  // The fresh object made by the default constructor is replaced as a whole; the shared JSON is
  // const and is not edited in place.
  a.obj_ = std::make_shared<const nlohmann::json>(std::move(obj));
  return a;
}

// Stands for arguments that are not a JSON object. The null obj_ is what tells this state from an
// empty object, and find relies on it to answer null for whatever key is asked.
Args Args::bytes() {
  Args a;
  a.obj_.reset();
  return a;
}

// Starts from bytes, so this state also has no object and lookups find nothing. The added
// description is what separates text that failed to parse from valid JSON of the wrong shape.
Args Args::unreadable(std::string description) {
  Args a = bytes();
  a.unreadable_ = std::make_shared<const std::string>(std::move(description));
  return a;
}

// Sorts text into the states of Args without throwing for malformed JSON. Empty text gives an
// empty object, {"id": 3} gives an object with one key, [1] gives bytes, and a lone opening brace
// gives unreadable with the parser's description.
Args Args::from_text(std::string_view text) {
  // Empty text is not valid JSON, so this test has to come before the parser; otherwise a call
  // without arguments would end up as unreadable.
  if (text.empty()) return Args();
  auto parsed = common::json::parse(text);
  if (!parsed) return unreadable(std::move(parsed.error().description));
  // Valid JSON such as null, 5 or a list is no parse error, so it carries no description. The test
  // also keeps object() below from throwing.
  if (!parsed->is_object()) return bytes();
  return object(std::move(*parsed));
}

// Null means there is no object or the key is absent. A key that is present with the value null
// gives a non-null pointer to a JSON null, so callers can tell the two apart. The pointer leads
// into the shared object and must not be used after the last Args holding it is gone.
const nlohmann::json* Args::find(std::string_view key) const {
  if (!obj_) return nullptr;
  auto it = obj_->find(key);
  return it == obj_->end() ? nullptr : &*it;
}

// State shared by the copies of one responder, so that whichever copy answers first settles the
// call for the others. The mutex guards both reply and done once the responder has been handed
// out.
struct Responder::Channel {
  std::mutex mutex;
  Reply reply;
  // Goes from false to true once and is not set back, which is what limits a call to one answer.
  bool done = false;
};

// The reply is stored without taking the lock, because no other copy of the responder can exist
// while it is being constructed.
Responder::Responder(Reply reply) : ch_(std::make_shared<Channel>()) { ch_->reply = std::move(reply); }

// Const although it settles the call: what changes is the shared channel, not the responder's own
// pointer. This lets handlers answer through a const copy.
void Responder::resolve(std::string json) const { answer(true, std::move(json)); }

void Responder::reject(std::string json) const { answer(false, std::move(json)); }

// Claims the channel under the lock and delivers outside it. If two threads call resolve and
// reject at the same moment, the one that gets the mutex first sets done and sends its JSON; the
// other sees done and returns, and its JSON is dropped without an error.
void Responder::answer(bool ok, std::string json) const {
  if (!ch_) return;
  Reply reply;
  {
    std::lock_guard lock(ch_->mutex);
    // Test and set stay under the same lock. Split apart, two threads could both read false and
    // both go on to deliver.
    if (ch_->done) return;
    ch_->done = true;
    // Moving the callback out lets it run after the lock is released. It may then call answered or
    // resolve on the same responder, which would lock the mutex a second time on one thread if it
    // were still held. It also means the channel no longer keeps the callback once the answer is
    // out.
    reply = std::move(ch_->reply);
  }
  // A responder may have been made with an empty reply. The call then still counts as answered,
  // but nothing is invoked.
  if (reply) reply(ok, std::move(json));
}

// Turns true as soon as an answer is claimed, which can be shortly before the reply callback has
// run or finished. Do not read it as proof of delivery. Without a channel it stays false, even
// though answer drops whatever it is given.
bool Responder::answered() const {
  if (!ch_) return false;
  std::lock_guard lock(ch_->mutex);
  return ch_->done;
}

namespace {

// Compact form of a table line, kept apart from Entry so that optional keys can be written with a
// trailing question mark. The pointers refer to string literals, which live as long as the
// program; standard_entries copies them into owned strings.
struct Row {
  const char* name;
  std::vector<const char*> keys;  // "key" or "key?" (optional)
  Managed managed;
  Kind kind;
  // Copied into the entry unchanged; nothing in this file decides by it. The table lines are
  // grouped by it in rising order, so a new line belongs with its group.
  int subsystem;
};

// Adding a command takes a line here and a handler bound under the same name. In the question
// handlers, the parameters after the managed ones follow the order of the keys here, and a key
// marked optional meets a std::optional parameter: question_merk has id and playlistItemId?, and
// its handler takes an id and an optional item id. Keep both sides in step when changing either.
std::vector<Entry> standard_entries() {
  using M = Managed;
  // Static, so the rows and their key lists are built on the first call and reused later. The
  // managed flags are a combined set without order: import_commit lists store before app, while
  // its handler takes app first. A name may appear once, since the Registry constructor throws on
  // a repeat.
  static const Row rows[] = {
      {"papierkorb_delete", {"id"}, M::store, Kind::sync, 1},
      {"papierkorb_empty", {}, M::store, Kind::sync, 1},
      {"papierkorb_frist", {}, M::store, Kind::sync, 1},
      {"papierkorb_frist_set", {"tage"}, M::store, Kind::sync, 1},
      {"papierkorb_list", {}, M::store, Kind::sync, 1},
      {"papierkorb_restore", {"id"}, M::store, Kind::sync, 1},
      {"app_version", {}, M::none, Kind::sync, 2},
      {"beamer_set_visible", {"visible"}, M::app, Kind::sync, 2},
      {"link_check", {"url"}, M::none, Kind::async, 2},
      {"link_open", {"url"}, M::none, Kind::sync, 2},
      {"mail_compose", {"mailto"}, M::none, Kind::sync, 2},
      {"media_store", {"dataBase64", "mime"}, M::app, Kind::sync, 2},
      {"media_store_file", {"path"}, M::app, Kind::sync, 2},
      {"open_homepage", {"seite?"}, M::none, Kind::sync, 2},
      {"overlay_aktivieren",
       {"ecke", "bildschirm", "grossAnteil", "grossLage"},
       M::app | M::mgr | M::ov,
       Kind::sync,
       2},
      {"overlay_setzen", {"modus"}, M::app, Kind::sync, 2},
      {"overlay_stand", {}, M::ov, Kind::sync, 2},
      {"overlay_weiter", {}, M::app, Kind::sync, 2},
      {"second_window_busy", {"busy"}, M::none, Kind::sync, 2},
      {"second_window_open", {"route"}, M::app | M::mgr, Kind::async, 2},
      {"ui_locale_set", {"locale"}, M::app, Kind::sync, 2},
      {"umgebung_vorgaben", {}, M::none, Kind::sync, 2},
      {"update_check", {}, M::none, Kind::async, 2},
      {"update_open", {"url"}, M::none, Kind::sync, 2},
      {"upload_open", {"fileRef"}, M::app, Kind::sync, 2},
      {"question_archive", {"id", "archived"}, M::store, Kind::sync, 4},
      {"question_create", {"input", "note?"}, M::store, Kind::sync, 4},
      {"question_delete", {"id"}, M::store, Kind::sync, 4},
      {"question_get", {"id"}, M::store, Kind::sync, 4},
      {"question_get_live", {"id"}, M::store | M::mgr, Kind::sync, 4},
      {"question_hinweise_ok_set", {"id", "arten"}, M::store, Kind::sync, 4},
      {"question_merk", {"id", "playlistItemId?"}, M::store, Kind::sync, 4},
      {"question_note_set", {"id", "note"}, M::store, Kind::sync, 4},
      {"question_preview_data", {"questionId"}, M::store, Kind::async, 4},
      {"question_search", {"filter"}, M::store, Kind::sync, 4},
      {"question_swap_order", {"a", "b"}, M::store, Kind::sync, 4},
      {"question_time_budget_set", {"id", "seconds?"}, M::store, Kind::sync, 4},
      {"question_update", {"id", "input"}, M::store, Kind::sync, 4},
      {"question_usage", {"id"}, M::store, Kind::sync, 4},
      {"question_wertung_fingerabdruck", {"qtype", "optionsJson", "bodyMd", "i18nJson"}, M::none, Kind::sync, 4},
      {"question_wertung_gleich", {"id", "input"}, M::store, Kind::sync, 4},
      {"questions_set_scenario", {"ids", "scenarioId?"}, M::store, Kind::sync, 4},
      {"scenario_archive", {"id", "archived"}, M::store, Kind::sync, 4},
      {"scenario_create", {"topicId", "title", "bodyMd", "i18nJson"}, M::store, Kind::sync, 4},
      {"scenario_delete", {"id"}, M::store, Kind::sync, 4},
      {"scenario_get", {"id"}, M::store, Kind::sync, 4},
      {"scenario_list", {"topicId", "includeArchived"}, M::store, Kind::sync, 4},
      {"scenario_move", {"id", "topicId"}, M::store, Kind::sync, 4},
      {"scenario_new_version", {"id", "title", "bodyMd", "i18nJson", "moveRefs"}, M::store, Kind::sync, 4},
      {"scenario_update", {"id", "title", "bodyMd", "i18nJson"}, M::store, Kind::sync, 4},
      {"scenario_usage", {"id"}, M::store, Kind::sync, 4},
      {"topic_archive", {"id", "archived"}, M::store, Kind::sync, 4},
      {"topic_create", {"parentId?", "name", "i18nJson?"}, M::store, Kind::sync, 4},
      {"topic_delete_deep", {"id"}, M::store, Kind::sync, 4},
      {"topic_duplicate", {"id", "newName?"}, M::store, Kind::sync, 4},
      {"topic_move", {"id", "parentId?", "position"}, M::store, Kind::sync, 4},
      {"topic_note_set", {"id", "note"}, M::store, Kind::sync, 4},
      {"topic_rename", {"id", "name", "i18nJson?"}, M::store, Kind::sync, 4},
      {"topic_usage", {"id"}, M::store, Kind::sync, 4},
      {"topics_tree", {}, M::store, Kind::sync, 4},
      {"vorlage_abschluss_ticket", {"lang"}, M::store, Kind::sync, 4},
      {"playlist_add_questions", {"playlistId", "questionIds", "erneut?"}, M::store, Kind::sync, 5},
      {"playlist_create", {"parentId?", "name"}, M::store, Kind::sync, 5},
      {"playlist_delete", {"id"}, M::store, Kind::sync, 5},
      {"playlist_duplicate", {"id", "newName?", "newCourseId?", "newSemester?"}, M::store, Kind::sync, 5},
      {"playlist_include_scenario", {"target", "scenarioId"}, M::store, Kind::sync, 5},
      {"playlist_include_topic", {"target", "topicId", "bundleScenarios?"}, M::store, Kind::sync, 5},
      {"playlist_item_copy", {"id"}, M::store, Kind::sync, 5},
      {"playlist_item_place", {"id", "parentId", "position"}, M::store, Kind::sync, 5},
      {"playlist_item_remove", {"id"}, M::store, Kind::sync, 5},
      {"playlist_item_replace_with_new", {"itemId", "input"}, M::store, Kind::sync, 5},
      {"playlist_item_set_pi", {"id", "pi"}, M::store, Kind::sync, 5},
      {"playlist_item_swap", {"a", "b"}, M::store, Kind::sync, 5},
      {"playlist_items_copy_to", {"itemIds", "target"}, M::store, Kind::sync, 5},
      {"playlist_items_move", {"itemIds", "target"}, M::store, Kind::sync, 5},
      {"playlist_items_set_priority", {"ids", "priority"}, M::store, Kind::sync, 5},
      {"playlist_move", {"id", "parentId?", "position"}, M::store, Kind::sync, 5},
      {"playlist_node_copy", {"id", "newName?"}, M::store, Kind::sync, 5},
      {"playlist_node_copy_to", {"id", "target", "newName?"}, M::store, Kind::sync, 5},
      {"playlist_node_info", {"id", "lang?"}, M::store, Kind::sync, 5},
      {"playlist_node_move_to", {"id", "target"}, M::store, Kind::sync, 5},
      {"playlist_nodes_all", {}, M::store, Kind::sync, 5},
      {"playlist_note_set", {"id", "note"}, M::store, Kind::sync, 5},
      {"playlist_note_targets", {"id"}, M::store, Kind::sync, 5},
      {"playlist_print_data", {"id", "lang?"}, M::store, Kind::sync, 5},
      {"playlist_rename", {"id", "name", "i18nJson?"}, M::store, Kind::sync, 5},
      {"playlist_root_copy_into", {"id", "target"}, M::store, Kind::sync, 5},
      {"playlist_roots", {}, M::store, Kind::sync, 5},
      {"playlist_set_archived", {"id", "archived"}, M::store, Kind::sync, 5},
      {"playlist_set_complex", {"id", "complex", "preambleMd?", "scenarioId?", "i18nJson"}, M::store, Kind::sync, 5},
      {"playlist_set_meta", {"id", "courseId?", "topicId?", "semester?"}, M::store, Kind::sync, 5},
      {"playlist_set_next", {"rootId", "nodeId?", "itemId?"}, M::store, Kind::sync, 5},
      {"playlist_set_pool", {"id", "n"}, M::store, Kind::sync, 5},
      {"playlist_set_skipped", {"id", "skipped"}, M::store, Kind::sync, 5},
      {"playlist_tree", {"rootId"}, M::store, Kind::sync, 5},
      {"playlist_ungroup", {"id"}, M::store, Kind::sync, 5},
      {"playlist_used_items", {"rootId"}, M::store, Kind::sync, 5},
      {"course_create", {"name", "semester", "description", "purgeAfter?", "i18nJson?"}, M::store, Kind::sync, 6},
      {"course_delete", {"id"}, M::store, Kind::sync, 6},
      {"course_duplicate", {"id", "newName?"}, M::store, Kind::sync, 6},
      {"course_group_set_delete", {"id"}, M::store, Kind::sync, 6},
      {"course_group_set_rename", {"id", "name"}, M::store, Kind::sync, 6},
      {"course_group_sets", {"courseId"}, M::store, Kind::sync, 6},
      {"course_list", {}, M::store, Kind::sync, 6},
      {"course_move", {"id", "position"}, M::store, Kind::sync, 6},
      {"course_purge", {"courseId"}, M::store, Kind::sync, 6},
      {"course_purge_preview", {"courseId"}, M::store, Kind::sync, 6},
      {"course_set_archived", {"id", "archived"}, M::store, Kind::sync, 6},
      {"course_snooze_purge", {"courseId", "days"}, M::store, Kind::sync, 6},
      {"course_update", {"id", "name", "semester", "description", "purgeAfter?", "i18nJson?"}, M::store, Kind::sync, 6},
      {"courses_due_for_purge", {}, M::store, Kind::sync, 6},
      {"csv_extract", {"text", "map"}, M::none, Kind::sync, 6},
      {"csv_preview", {"text"}, M::none, Kind::sync, 6},
      {"participant_add", {"courseId", "name", "importRef?", "email?", "note?"}, M::store, Kind::sync, 6},
      {"participant_delete", {"id"}, M::store, Kind::sync, 6},
      {"participant_list", {"courseId"}, M::store, Kind::sync, 6},
      {"participant_update", {"id", "name", "importRef?", "email?", "note?"}, M::store, Kind::sync, 6},
      {"participants_import_list", {"courseId", "entries"}, M::store, Kind::sync, 6},
      {"read_table_file", {"path"}, M::none, Kind::sync, 6},
      {"net_adapter_select", {"name?"}, M::none, Kind::sync, 9},
      {"net_adapters", {}, M::none, Kind::async, 9},
      {"qr_svg_for", {"data"}, M::none, Kind::sync, 9},
      {"reachability_start", {"relayUrl?"}, M::mgr, Kind::async, 9},
      {"reachability_status", {}, M::mgr, Kind::async, 9},
      {"reachability_stop", {}, M::mgr, Kind::sync, 9},
      {"relay_check", {"url"}, M::none, Kind::async, 9},
      {"relay_reserve_days", {}, M::store, Kind::async, 9},
      {"relay_reserve_days_set", {"tage"}, M::store, Kind::async, 9},
      {"wifi_networks", {"scan"}, M::none, Kind::async, 9},
      {"wifi_own_hotspot", {}, M::none, Kind::async, 9},
      {"wifi_ssid", {}, M::app, Kind::async, 9},
      {"fern_beenden", {}, M::none, Kind::sync, 10},
      {"fern_code_neu", {}, M::mgr, Kind::async, 10},
      {"fern_stand", {"stand"}, M::none, Kind::sync, 10},
      {"fern_status", {}, M::none, Kind::sync, 10},
      {"handout_add_bytes", {"name", "dataBase64"}, M::app | M::store, Kind::async, 10},
      {"handout_add_path", {"path"}, M::app | M::store, Kind::async, 10},
      {"session_add_instant_question",
       {"qtype", "title?", "choiceCount?", "choiceTexts?"},
       M::store | M::mgr,
       Kind::async,
       10},
      {"session_append_playlist_items",
       {"questionIds", "playlistItemIds", "peerInstructionIds?", "repeatRun?"},
       M::store | M::mgr,
       Kind::async,
       10},
      {"session_answers", {"sqId"}, M::mgr, Kind::async, 10},
      {"session_close_question", {"sqId"}, M::mgr, Kind::async, 10},
      {"session_close_stations", {}, M::mgr, Kind::async, 10},
      {"session_close_unit", {"complexId"}, M::mgr, Kind::async, 10},
      {"session_cluster_answer", {"sqId", "clientId", "name"}, M::mgr, Kind::async, 10},
      {"session_cluster_rename", {"sqId", "old", "new"}, M::mgr, Kind::async, 10},
      {"session_confidence", {"sqId"}, M::mgr, Kind::async, 10},
      {"session_current", {}, M::store | M::mgr, Kind::async, 10},
      {"session_discard_suspended", {"sessionId"}, M::store, Kind::sync, 10},
      {"session_dismiss_discussion", {}, M::mgr, Kind::async, 10},
      {"session_end", {}, M::app | M::store | M::mgr, Kind::async, 10},
      {"session_exclude_answer", {"sqId", "clientId", "excluded"}, M::mgr, Kind::async, 10},
      {"session_exclude_question", {"sqId", "excluded"}, M::mgr, Kind::async, 10},
      {"session_free_grouping", {"on"}, M::mgr, Kind::async, 10},
      {"session_grade_answer", {"sqId", "clientId", "grade?", "comment?"}, M::mgr, Kind::async, 10},
      {"session_group_sets", {}, M::store | M::mgr, Kind::async, 10},
      {"session_groups_end", {}, M::mgr, Kind::async, 10},
      {"session_groups_from_set", {"setId", "scope?"}, M::store | M::mgr, Kind::async, 10},
      {"session_groups_plan", {"nGroups?", "groupSize?", "rounds?", "scope?"}, M::store | M::mgr, Kind::async, 10},
      {"session_groups_plan_current", {}, M::mgr, Kind::async, 10},
      {"session_groups_round", {"round", "taskAssignments?"}, M::store | M::mgr, Kind::async, 10},
      {"session_guest_to_course", {"clientId", "name"}, M::store | M::mgr, Kind::async, 10},
      {"session_idea_group", {"sqId", "clientId", "idx", "name"}, M::mgr, Kind::async, 10},
      {"session_idea_group_add", {"sqId", "name"}, M::mgr, Kind::async, 10},
      {"session_idea_group_by_keys", {"sqId", "keys", "name"}, M::mgr, Kind::async, 10},
      {"session_idea_group_remove", {"sqId", "name"}, M::mgr, Kind::async, 10},
      {"session_idea_group_rename", {"sqId", "old", "new"}, M::mgr, Kind::async, 10},
      {"session_move_member", {"clientId?", "label", "slot?"}, M::store | M::mgr, Kind::async, 10},
      {"session_move_to_group", {"clientId", "letter?"}, M::mgr, Kind::async, 10},
      {"session_next_playlist_entries", {}, M::store | M::mgr, Kind::async, 10},
      {"session_open_question", {"sqId", "timerS?"}, M::mgr, Kind::async, 10},
      {"session_open_stations", {"assignments", "timerS?"}, M::mgr, Kind::async, 10},
      {"session_open_unit", {"complexId", "timerS?"}, M::mgr, Kind::async, 10},
      {"session_pause", {"paused", "talk"}, M::app | M::store | M::mgr, Kind::async, 10},
      {"session_pick", {"onlyAnsweredActive"}, M::app | M::mgr, Kind::async, 10},
      {"session_podium", {"show", "names?"}, M::mgr, Kind::async, 10},
      {"session_prepare",
       {"courseId?", "joinMode", "questionIds", "peerInstructionIds?", "relayUrl?", "saal?", "beamerOnly?",
        "playlistId?", "playlistItemIds?", "allowEmpty?", "allowGuests?", "questionLang?", "probe?", "allowReview?",
        "followupDays?", "newPlaylistName?"},
       M::app | M::window | M::store | M::mgr,
       Kind::async,
       10},
      {"session_qa_action", {"id", "action"}, M::mgr, Kind::async, 10},
      {"session_qa_attach", {"allowed"}, M::mgr, Kind::async, 10},
      {"session_qa_hide_below", {"n"}, M::mgr, Kind::async, 10},
      {"session_qa_set", {"enabled", "moderated", "allAllowed"}, M::mgr, Kind::async, 10},
      {"session_qa_tag", {"id", "tag"}, M::mgr, Kind::async, 10},
      {"session_record_plenum_answer", {"sqId", "payload"}, M::store | M::mgr, Kind::sync, 10},
      {"session_remove_participant", {"clientId"}, M::mgr, Kind::async, 10},
      {"session_request_state", {}, M::mgr, Kind::async, 10},
      {"session_resume", {"sessionId", "relayUrl?", "saal?"}, M::app | M::window | M::store | M::mgr, Kind::async, 10},
      {"session_reveal", {"sqId"}, M::mgr, Kind::async, 10},
      {"session_review_data", {"sqId"}, M::mgr, Kind::async, 10},
      {"session_send_files", {"files", "text?", "groups", "clients"}, M::mgr, Kind::async, 10},
      {"session_send_solution", {"sqId"}, M::mgr, Kind::async, 10},
      {"session_set_beamer_only", {"on"}, M::mgr, Kind::async, 10},
      {"session_set_deadline", {"timerS?"}, M::mgr, Kind::async, 10},
      {"session_set_deadline_lock", {"lock"}, M::mgr, Kind::async, 10},
      {"session_set_join_closed", {"closed"}, M::mgr, Kind::async, 10},
      {"session_set_question_lang", {"lang"}, M::store | M::mgr, Kind::async, 10},
      {"session_set_review", {"on"}, M::mgr, Kind::async, 10},
      {"session_suspend", {}, M::app | M::store | M::mgr, Kind::async, 10},
      {"session_suspended_list", {}, M::store, Kind::sync, 10},
      {"session_tempo_set", {"enabled"}, M::mgr, Kind::async, 10},
      {"session_wordcloud_hide", {"sqId", "key", "hidden"}, M::mgr, Kind::async, 10},
      {"analysis_answers", {"sessionQuestionId", "lang?"}, M::store, Kind::sync, 12},
      {"analysis_items", {"sessionId", "lang?"}, M::store, Kind::sync, 12},
      {"analysis_longitudinal", {"questionId", "lang?"}, M::store, Kind::sync, 12},
      {"questions_reorder_choices", {"aenderungen"}, M::ordner | M::store, Kind::sync, 12},
      {"stats_course_topics", {"courseId"}, M::store, Kind::sync, 12},
      {"stats_courses", {"filter"}, M::store, Kind::sync, 12},
      {"stats_gruppen_bilanz", {"sessionId"}, M::store, Kind::sync, 12},
      {"stats_kurs_verlauf", {"filter"}, M::store, Kind::sync, 12},
      {"stats_mindestgroesse", {}, M::store, Kind::sync, 12},
      {"stats_mindestgroesse_set", {"n"}, M::store, Kind::sync, 12},
      {"stats_overview", {"filter", "lang?"}, M::store, Kind::sync, 12},
      {"stats_pattern_questions", {"topicId?", "playlistId?"}, M::store, Kind::sync, 12},
      {"stats_question_detail", {"filter", "questionId", "lang?"}, M::store, Kind::sync, 12},
      {"stats_questions", {"filter", "lang?"}, M::store, Kind::sync, 12},
      {"stats_session_bilanz", {"sessionId"}, M::store, Kind::sync, 12},
      {"stats_ticket_verlauf", {"filter"}, M::store, Kind::sync, 12},
      {"stats_times", {"filter", "lang?"}, M::store, Kind::sync, 12},
      {"stats_topic_longitudinal", {"filter", "topicId?"}, M::store, Kind::sync, 12},
      {"stats_topics", {"filter", "lang?"}, M::store, Kind::sync, 12},
      {"uploads_count", {"sessionId"}, M::store, Kind::sync, 13},
      {"uploads_delete", {"sessionId?", "olderThanDays?"}, M::app | M::store, Kind::sync, 13},
      {"uploads_overview", {}, M::app | M::store, Kind::sync, 13},
      {"uploads_save",
       {"sessionId", "sessionQuestionId?", "ziel", "anonym", "lang?"},
       M::app | M::store,
       Kind::sync,
       13},
      {"dsgvo_info_text", {}, M::none, Kind::sync, 15},
      {"export_list_csv", {"path", "csv"}, M::none, Kind::sync, 15},
      {"export_raw",
       {"scope", "anonymize", "anonymizeUser", "path", "mindestgroesse?", "rundung?"},
       M::app | M::store,
       Kind::sync,
       15},
      {"import_commit", {"topicId?", "format", "text", "source?", "lang?"}, M::store | M::app, Kind::sync, 15},
      {"import_preview", {"format", "text", "lang?"}, M::none, Kind::sync, 15},
      {"import_table_template", {"path", "lang"}, M::none, Kind::sync, 15},
      {"print_window", {}, M::window, Kind::sync, 15},
      {"print_window_pdf", {"path"}, M::window, Kind::sync, 15},
      {"questions_export_table", {"questionIds", "path", "lang"}, M::store, Kind::sync, 15},
      {"questions_print_data", {"questionIds", "lang?"}, M::store, Kind::sync, 15},
      {"transfer_check_json", {"text"}, M::none, Kind::sync, 15},
      {"transfer_export_all_courses", {"path"}, M::app | M::store, Kind::sync, 15},
      {"transfer_export_all_playlists", {"path", "notes?"}, M::app | M::store, Kind::sync, 15},
      {"transfer_export_all_topics", {"path", "notes?"}, M::app | M::store, Kind::sync, 15},
      {"transfer_export_course", {"courseId", "path"}, M::app | M::store, Kind::sync, 15},
      {"transfer_export_note_count", {"what", "topicId?", "questionIds?", "playlistId?"}, M::store, Kind::sync, 15},
      {"transfer_export_playlist", {"playlistId", "path", "notes?"}, M::app | M::store, Kind::sync, 15},
      {"transfer_export_questions", {"questionIds", "path", "notes?"}, M::app | M::store, Kind::sync, 15},
      {"transfer_export_topic", {"topicId", "path", "notes?"}, M::app | M::store, Kind::sync, 15},
      {"transfer_import", {"path", "targetTopicId?"}, M::app | M::store, Kind::sync, 15},
      {"transfer_import_json", {"text", "targetTopicId?", "alsBeispiel?"}, M::store, Kind::sync, 15},
      {"transfer_import_preview", {"path"}, M::none, Kind::sync, 15},
      {"austausch_erledigt", {"pfad"}, M::store, Kind::sync, 16},
      {"austausch_ordner", {}, M::store, Kind::sync, 16},
      {"austausch_ordner_set", {"pfad?"}, M::store, Kind::sync, 16},
      {"austausch_pakete", {}, M::app | M::store, Kind::sync, 16},
      {"dateien_geoeffnet_abholen", {}, M::st, Kind::sync, 16},
      {"staffelstab_beenden", {"art", "id"}, M::store, Kind::sync, 16},
      {"staffelstab_fuer_thema", {"topicId"}, M::store, Kind::sync, 16},
      {"staffelstab_liste", {}, M::store, Kind::sync, 16},
      {"staffelstab_mail", {"pfad", "betreff", "text"}, M::none, Kind::sync, 16},
      {"staffelstab_pruefen", {"path"}, M::store, Kind::sync, 16},
      {"staffelstab_uebernehmen", {"path", "entscheidungen?"}, M::app | M::store | M::mgr, Kind::sync, 16},
      {"staffelstab_verlauf", {"art", "id"}, M::store, Kind::sync, 16},
      {"staffelstab_weitergeben",
       {"art", "id", "partner", "stab", "path?", "notes?", "ziel?", "vonName?"},
       M::app | M::store,
       Kind::sync,
       16},
      {"staffelstab_zurueckholen", {"art", "id"}, M::store, Kind::sync, 16},
      {"staffelstab_zustand", {"art", "id"}, M::store, Kind::sync, 16},
      {"bestand_sichern", {"ziel"}, M::ordner | M::store, Kind::sync, 17},
      {"bestand_zusammenfuehren", {"pfad"}, M::app | M::ordner | M::store, Kind::async, 17},
      {"datenordner_bestand", {"imOrdner?"}, M::ordner | M::store, Kind::sync, 17},
      {"datenordner_diesen_stand", {}, M::ordner | M::store, Kind::sync, 17},
      {"datenordner_einrichten", {}, M::ordner | M::store, Kind::sync, 17},
      {"datenordner_neustart", {}, M::mgr | M::ordner | M::store, Kind::sync, 17},
      {"datenordner_ordner_stand", {}, M::mgr | M::ordner | M::store, Kind::sync, 17},
      {"datenordner_status", {}, M::ordner, Kind::sync, 17},
      {"datenordner_uebernehmen", {}, M::ordner, Kind::sync, 17},
      {"datenordner_verlassen", {}, M::mgr | M::ordner | M::store, Kind::sync, 17},
      {"datenordner_waehlen", {"pfad", "einrichten"}, M::mgr | M::ordner | M::store, Kind::sync, 17},
      {"datenordner_zusammenfuehren", {}, M::ordner | M::store, Kind::sync, 17},
      {"archive_cluster_answer", {"sessionQuestionId", "sessionParticipantId", "name"}, M::store, Kind::sync, 18},
      {"archive_exclude_answer", {"sessionQuestionId", "sessionParticipantId", "excluded"}, M::store, Kind::sync, 18},
      {"archive_exclude_question", {"sessionQuestionId", "excluded"}, M::store, Kind::sync, 18},
      {"archive_grade_answer",
       {"sessionQuestionId", "sessionParticipantId", "grade?", "comment?"},
       M::store,
       Kind::sync,
       18},
      {"archive_review_data", {"sessionQuestionId"}, M::store, Kind::async, 18},
      {"archive_own_session_ran", {}, M::store, Kind::sync, 18},
      {"archive_session_detail", {"id", "lang?"}, M::store, Kind::sync, 18},
      {"archive_session_qa", {"id"}, M::store, Kind::sync, 18},
      {"archive_sessions", {"courseId?", "topicId?", "from?", "to?"}, M::store, Kind::sync, 18},
      {"format_guide_open_pdf", {"lang"}, M::app, Kind::sync, 18},
      {"format_guide_save_pdf", {"lang", "path"}, M::app, Kind::sync, 18},
      {"ki_example_open_pdf", {"lang"}, M::app, Kind::sync, 18},
      {"ki_example_result_text", {"ohnePlaylist?"}, M::app, Kind::sync, 18},
      {"ki_example_save_pdf", {"lang", "path"}, M::app, Kind::sync, 18},
      {"manual_open_pdf", {"lang"}, M::app, Kind::sync, 18},
      {"samples_acknowledge", {"lang", "sets"}, M::app | M::store, Kind::sync, 18},
      {"samples_outdated", {"lang"}, M::app | M::store, Kind::sync, 18},
      {"samples_remove", {"set?"}, M::app | M::store | M::mgr, Kind::sync, 18},
      {"samples_restore", {"lang", "set?"}, M::app | M::store | M::mgr, Kind::sync, 18},
      {"samples_sets", {}, M::store, Kind::sync, 18},
      {"samples_status", {"set?"}, M::app | M::store, Kind::sync, 18},
      {"session_delete", {"id"}, M::store, Kind::sync, 18},
      {"session_unclosed_acknowledge", {}, M::store, Kind::sync, 18},
      {"session_unclosed_list", {}, M::store, Kind::sync, 18},
      {"api_beispiel", {}, M::dienst, Kind::sync, 19},
      {"api_probe_oeffnen", {}, M::dienst, Kind::sync, 19},
      {"api_schluessel_neu", {"tage"}, M::app | M::dienst, Kind::async, 19},
      {"api_schluessel_widerrufen", {}, M::app | M::dienst, Kind::async, 19},
      {"api_set", {"wahl"}, M::app | M::dienst, Kind::async, 19},
      {"api_status", {}, M::dienst, Kind::async, 19},
  };
  std::vector<Entry> out;
  // The number of entries equals the number of rows, so one allocation is enough and entries are
  // not moved while the list grows.
  out.reserve(std::size(rows));
  for (const Row& r : rows) {
    // The key list starts empty and is filled by the loop below, because the marks must be split
    // off first.
    Entry e{r.name, {}, r.managed, r.kind, r.subsystem};
    // The loop variable is a view of its own, so cutting the mark shortens the view and leaves the
    // shared table text untouched for the next call.
    for (std::string_view k : r.keys) {
      const bool optional = k.ends_with('?');
      // The mark must go before the key is stored, or a lookup would search for the name with the
      // question mark in it. "lang?" becomes the key lang with optional true, while "path" is
      // stored as it is with optional false.
      if (optional) k.remove_suffix(1);
      e.keys.push_back(Key{std::string(k), optional});
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

// The handler list is sized from the member entries_ and not from the parameter, which has been
// moved from by then. Members are initialised in the order the class declares them, so entries_
// has to stay declared before handlers_. The slots start empty and are filled by set_handler.
Registry::Registry(std::vector<Entry> entries) : entries_(std::move(entries)), handlers_(entries_.size()) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // The index stores the position, and the same position is used in entries_ and handlers_, so
    // the three must not be reordered separately. emplace leaves an existing name alone and
    // reports false, which turns a repeated table line into an exception at construction instead
    // of a command that hides another.
    if (!index_.emplace(entries_[i].name, i).second) throw std::logic_error("duplicate command " + entries_[i].name);
  }
}

// The result knows the commands but has no handlers yet. The bind functions of the command files
// have to run on it before handler returns anything but null.
Registry Registry::standard() { return Registry(standard_entries()); }

// Answers whether a command is known, bound or not. The pointer leads into the registry's own
// list, so it must not be kept longer than the registry.
const Entry* Registry::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

// Binding is strict in both directions, so mistakes show up while the commands are being bound and
// not at the first call. A misspelt name fails because it is not in the table, and a second
// binding of question_get fails because its slot is taken; the first handler then stays in place.
void Registry::set_handler(std::string_view name, Handler handler) {
  auto it = index_.find(name);
  if (it == index_.end()) throw std::logic_error("no command named " + std::string(name));
  // The slot itself is the record of being bound. An empty handler passed in would therefore leave
  // the command unbound, and a later binding of the same name would succeed.
  if (handlers_[it->second]) throw std::logic_error("command bound twice: " + std::string(name));
  handlers_[it->second] = std::move(handler);
}

// Null covers two cases, an unknown name and a known command without a handler; a caller that has
// to tell them apart can ask find as well. The bound test comes second because the iterator may be
// read only when the name was found.
const Handler* Registry::handler(std::string_view name) const {
  auto it = index_.find(name);
  if (it == index_.end() || !handlers_[it->second]) return nullptr;
  return &handlers_[it->second];
}

}  // namespace zv::commands
