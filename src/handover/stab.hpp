#pragma once
// Who holds the baton of every shared root, and the operations that move it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "transfer/verlauf.hpp"

namespace SQLite {
class Database;
}

namespace zv::handover::stab {

struct VerlaufZeile {
  std::string zeit;
  std::string ereignis;
  std::string partner;
  std::int64_t lauf = 0;
  bool operator==(const VerlaufZeile&) const = default;
};

struct StabEintrag {
  std::string wurzel_uid;
  std::string art;
  std::optional<std::int64_t> lokal_id;
  std::string name;
  std::string inhaber;
  std::string partner;
  std::string seit;
  std::int64_t lauf = 0;
  bool sichtbar = false;
  std::vector<VerlaufZeile> verlauf_kurz;
};

struct LokaleWurzel {
  std::int64_t id = 0;
  std::string name;
};

// Newest first; limit 0 keeps all rows.
std::vector<VerlaufZeile> verlauf_von(SQLite::Database& db, std::string_view wurzel_uid, std::int64_t limit);
std::string jetzt(SQLite::Database& db);
// A topic at any depth, or a root playlist for any other kind.
std::optional<LokaleWurzel> wurzel_lokal(SQLite::Database& db, std::string_view art, std::string_view uid);
// Throws not_found for a missing object or one without uid.
std::string uid_von(SQLite::Database& db, std::string_view art, std::int64_t id);

std::vector<StabEintrag> liste(SQLite::Database& db);
std::optional<StabEintrag> fuer_thema(SQLite::Database& db, std::int64_t topic_id);
std::optional<StabEintrag> zustand(SQLite::Database& db, std::string_view art, std::int64_t id);
void zurueckholen(SQLite::Database& db, std::string_view art, std::int64_t id);
void beenden(SQLite::Database& db, std::string_view art, std::int64_t id);

// The highest run known here, from the row and the history, 0 if none.
std::int64_t letzter_lauf(SQLite::Database& db, std::string_view wurzel_uid);
// The run of a new hand-over: above every run known here, also after the sharing was ended.
// Throws AppError invalid (lauf_ungueltig) when that would leave the range of runs.
std::int64_t naechster_lauf(SQLite::Database& db, std::string_view wurzel_uid);

using transfer::verlauf::kLaufHoechstens;
using transfer::verlauf::lauf_im_bereich;
using transfer::verlauf::lauf_ungueltig;

// Moves the root's row for a hand-over or take-over event ('weitergegeben', 'lesefassung',
// 'uebernommen', 'lesefassung_erhalten') and appends the event; the run is only ever raised.
void vermerken(SQLite::Database& db, std::string_view wurzel_uid, std::string_view art, std::string_view ereignis,
               std::string_view partner, std::int64_t lauf);

// The topic or playlist and all its descendants, each once.
std::vector<std::int64_t> topic_ast(SQLite::Database& db, std::int64_t topic_id);
std::vector<std::int64_t> node_ast(SQLite::Database& db, std::int64_t playlist_id);

}  // namespace zv::handover::stab
