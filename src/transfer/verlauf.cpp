/*
 * Works out whom a handed-over record came from and logs hand-over events in staffelstab_verlauf.
 * The sender is looked up in the record first and then in the staffelstab table, both keyed to the
 * same root; absender_anzeige adds a fallback wording for display.
 */
#include "transfer/verlauf.hpp"

#include <SQLiteCpp/Database.h>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "store/sql.hpp"
#include "transfer/bundle.hpp"

namespace zv::transfer::verlauf {

namespace sql = store::sql;

AppError lauf_ungueltig(std::int64_t lauf) {
  return AppError::invalid(
      std::string(tr("Die Laufnummer dieses Pakets ist ungültig", "This package's run number is invalid")) + ": " +
      std::to_string(lauf));
}

std::string absender(SQLite::Database& db, const transfer::StaffelstabX& record) {
  const auto name = common::text::trim(record.von_name);
  if (!name.empty()) return std::string(name);
  // Queried only when the record brings no name of its own; a root without a stored row gives an
  // empty sender.
  const auto stored =
      sql::maybe_one<std::string>(db, "SELECT partner FROM staffelstab WHERE wurzel_uid = ?1", record.wurzel);
  if (!stored) return {};
  const std::string partner(common::text::trim(*stored));
  return partner == record.von ? std::string() : partner;
}

std::string absender_anzeige(SQLite::Database& db, const transfer::StaffelstabX& record) {
  std::string name = absender(db, record);
  if (name.empty()) name = tr("einer anderen ZentaVio-Installation", "another ZentaVio installation");
  return name;
}

// SQLite's datetime('now') stores UTC, not local time. The run is written unchecked, so callers
// test it with lauf_im_bereich beforehand.
void verlauf_eintrag(SQLite::Database& db, std::string_view wurzel_uid, std::string_view ereignis,
                     std::string_view partner, std::int64_t lauf) {
  sql::execute(db,
               "INSERT INTO staffelstab_verlauf (wurzel_uid, zeit, ereignis, partner, lauf) "
               "VALUES (?1, datetime('now'), ?2, ?3, ?4)",
               wurzel_uid, ereignis, common::text::trim(partner), lauf);
}

}  // namespace zv::transfer::verlauf
