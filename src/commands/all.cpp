/*
 * Passes one registry through the bind functions of the command areas, so that a single call at
 * startup level fills in the command functions. Every call receives the same reference, and
 * nothing is returned or kept here.
 */
#include "commands/all.hpp"

#include "commands/api.hpp"
#include "commands/archive.hpp"
#include "commands/courses.hpp"
#include "commands/datenordner.hpp"
#include "commands/export.hpp"
#include "commands/fenster.hpp"
#include "commands/fern.hpp"
#include "commands/handbuch.hpp"
#include "commands/handouts.hpp"
#include "commands/handover.hpp"
#include "commands/live_add.hpp"
#include "commands/live_groups.hpp"
#include "commands/live_pause.hpp"
#include "commands/live_start.hpp"
#include "commands/live_steer.hpp"
#include "commands/media.hpp"
#include "commands/media_fenster.hpp"
#include "commands/netz.hpp"
#include "commands/papierkorb.hpp"
#include "commands/system.hpp"
#include "commands/overlay.hpp"
#include "commands/questions.hpp"
#include "commands/scenarios.hpp"
#include "commands/session_core.hpp"
#include "commands/staffelstab_uebernahme.hpp"
#include "commands/topics.hpp"
#include "commands/playlist_edit.hpp"
#include "commands/playlists.hpp"
#include "commands/question_import.hpp"
#include "commands/question_live.hpp"
#include "commands/question_notes.hpp"
#include "commands/question_table.hpp"
#include "commands/question_usage.hpp"
#include "commands/samples.hpp"
#include "commands/topic_copy.hpp"
#include "commands/transfer.hpp"
#include "commands/uploads.hpp"
#include "commands/stats.hpp"
#include "commands/verbindung.hpp"
#include "commands/vorlagen.hpp"

namespace zv::commands {

// A new area needs both its include above and a call here; with the include alone its commands
// stay unbound by this function. The area names resolve inside zv::commands first, so api::bind
// means the command area and not the zv::api namespace that holds the service.
void bind_all(Registry& registry) {
  // The system area binds in two separate calls, this one and system::bind below, and media does
  // the same with bind and bind_fenster. Dropping either call of a pair leaves out the commands
  // bound there.
  system::bind_own_commands(registry);
  media::bind(registry);
  media::bind_fenster(registry);
  fenster::bind(registry);
  papierkorb::bind(registry);
  system::bind(registry);
  overlay::bind(registry);
  courses::bind(registry);
  topics::bind(registry);
  questions::bind(registry);
  scenarios::bind(registry);
  playlists::bind(registry);
  question_usage::bind(registry);
  question_notes::bind(registry);
  question_live::bind(registry);
  topic_copy::bind(registry);
  transfer::bind(registry);
  stats::bind(registry);
  vorlagen::bind(registry);
  datenordner::bind(registry);
  playlist_edit::bind(registry);
  question_import::bind(registry);
  question_table::bind(registry);
  session_core::bind(registry);
  // This namespace differs from its header name, commands/export.hpp, because export is a reserved
  // word in C++ and cannot name a namespace.
  exports::bind(registry);
  uploads::bind(registry);
  netz::bind(registry);
  verbindung::bind(registry);
  handover::bind(registry);
  archive::bind(registry);
  staffelstab_uebernahme::bind(registry);
  live_start::bind(registry);
  handouts::bind(registry);
  samples::bind(registry);
  handbuch::bind(registry);
  live_groups::bind(registry);
  live_pause::bind(registry);
  live_steer::bind(registry);
  live_add::bind(registry);
  fern::bind(registry);
  api::bind(registry);
}

}  // namespace zv::commands
