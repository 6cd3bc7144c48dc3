// The trash's list of entries and how long it keeps them: reading, the retention setting, emptying.
#include <SQLiteCpp/SQLiteCpp.h>

#include <charconv>
#include <stdexcept>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "store/papierkorb.hpp"

namespace zv::store::papierkorb {

nlohmann::ordered_json to_json(const Eintrag& e) {
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["art"] = e.art;
  j["titel"] = e.titel;
  j["geloescht_am"] = e.geloescht_am;
  j["endet_am"] = e.endet_am;
  j["zeilen"] = e.zeilen;
  return j;
}

// Falls back to 30 days for a missing row, a NULL, text that isn't a whole number, a value outside
// 1 to 3650, or a failed read, so callers get a usable period and no standard exception. A stored
// "+45" gives 45, while "45d" and "0" both give 30.
std::int64_t frist_tage(SQLite::Database& db) {
  try {
    SQLite::Statement q(db, "SELECT wert FROM einstellungen WHERE schluessel = ?1");
    q.bind(1, "papierkorb.frist_tage");
    if (!q.executeStep() || q.getColumn(0).isNull()) return 30;
    const std::string stored = q.getColumn(0).getString();
    std::string_view s = common::text::trim(stored);
    // std::from_chars accepts a minus but no plus, so one leading plus is dropped first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t days = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), days);
    // The number must use up the whole text; an overflow shows in ec and also ends in the default.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 30;
    return days >= 1 && days <= 3650 ? days : 30;
  } catch (const std::exception&) {
    return 30;
  }
}

// Accepts the same bounds that frist_tage checks when reading; a wider range here would store
// values that read back as 30. The upsert relies on schluessel being unique.
std::int64_t frist_setzen(SQLite::Database& db, std::int64_t tage) {
  if (tage < 1 || tage > 3650)
    throw AppError::invalid(
        std::string(common::i18n::tr_in(common::i18n::locale(), "Die Löschfrist muss zwischen 1 und 3650 Tagen liegen",
                                        "The retention period must be between 1 and 3650 days")));
  SQLite::Statement q(db,
                      "INSERT INTO einstellungen (schluessel, wert) VALUES (?1, ?2) "
                      "ON CONFLICT(schluessel) DO UPDATE SET wert = excluded.wert");
  q.bind(1, "papierkorb.frist_tage");
  q.bind(2, std::to_string(tage));
  q.exec();
  return tage;
}

// SQLite computes the end date from the current period, so a changed setting moves it for entries
// already in the trash.
std::vector<Eintrag> liste(SQLite::Database& db) {
  const std::string modifier = "+" + std::to_string(frist_tage(db)) + " days";
  SQLite::Statement q(
      db, "SELECT id, art, titel, geloescht_am, inhalt, datetime(geloescht_am, ?1) FROM papierkorb ORDER BY id DESC");
  q.bind(1, modifier);
  std::vector<Eintrag> list;
  while (q.executeStep()) {
    Eintrag e{q.getColumn(0).getInt64(),  q.getColumn(1).getString(), q.getColumn(2).getString(),
              q.getColumn(3).getString(), q.getColumn(5).getString(), 0};
    // An entry whose content can't be read is still listed, with zeilen left at 0.
    try {
      for (const auto& [name, t] : lese_inhalt(q.getColumn(4).getString()).tabellen)
        e.zeilen += static_cast<std::int64_t>(t.geloescht.size());
    } catch (const std::invalid_argument&) {
    }
    list.push_back(std::move(e));
  }
  return list;
}

// Compares date text, so geloescht_am must have the form datetime() gives. An entry exactly at the
// limit stays. Returns the number of entries removed.
std::int64_t alte_leeren(SQLite::Database& db) {
  SQLite::Statement q(db, "DELETE FROM papierkorb WHERE geloescht_am < datetime('now', ?1)");
  q.bind(1, "-" + std::to_string(frist_tage(db)) + " days");
  return q.exec();
}

// An id that isn't there deletes nothing and raises no error.
void eintrag_loeschen(SQLite::Database& db, std::int64_t id) {
  SQLite::Statement del(db, "DELETE FROM papierkorb WHERE id = ?1");
  del.bind(1, id);
  del.exec();
}

void leeren(SQLite::Database& db) {
  // A WHERE clause keeps SQLite from the truncate shortcut, so every row is a real deletion.
  db.exec("DELETE FROM papierkorb WHERE true");
}

}  // namespace zv::store::papierkorb
