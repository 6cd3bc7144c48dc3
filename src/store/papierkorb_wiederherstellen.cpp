// Restoring a trash entry: its rows back under fresh ids where the old ones are taken, and every
// reference to a moved row rewritten.
#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <set>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "store/papierkorb.hpp"
#include "store/papierkorb_tabellen.hpp"
#include "store/sql.hpp"

namespace zv::store::papierkorb {

namespace {

// What the restore needs to know of a table as it is now, since the entry may date from an earlier
// schema.
struct Gestalt {
  // Empty when no single INTEGER primary key stands for the rowid; the insert then has to name
  // rowid itself.
  std::optional<std::string> rowid_alias;
  std::set<std::string> columns;
};

// Reads the table's present columns and finds its rowid alias, if it has one.
Gestalt gestalt(SQLite::Database& db, const std::string& table) {
  SQLite::Statement q(db, "SELECT name, type, pk FROM pragma_table_info(?1)");
  q.bind(1, table);
  Gestalt g;
  std::vector<std::pair<std::string, std::string>> pk;
  while (q.executeStep()) {
    g.columns.insert(q.getColumn(0).getString());
    if (q.getColumn(2).getInt() > 0) pk.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
  }
  // In SQLite only a one-column key declared exactly INTEGER, in any case, is the rowid. A key
  // declared INT or one over two columns has a rowid of its own beside it.
  if (pk.size() == 1 && iequals(pk[0].second, "integer")) g.rowid_alias = pk[0].first;
  return g;
}

// Follows a reference to a row that moved: with {topics, 5} mapped to 12, a 5 aimed at topics
// becomes 12. Values that are no rowid, or whose row kept its number, come back unchanged.
Json map_through(const Json& v, const std::string& target, const IdMap& ids) {
  if (const auto n = als_rowid(v))
    if (const auto it = ids.find({target, *n}); it != ids.end()) return Json(it->second);
  return v;
}

// An old value meant for a row that is itself still gone. undo_changes collects these and finish
// puts them into the other entries that hold the row.
struct HeldOver {
  RowRef row;
  std::string column;
  Json value;
};

// Carries out one restore in four steps that share ids_ and held_over_. It keeps references to the
// content and the other entries, so both must outlive it, and it opens no savepoint itself: the
// caller must undo a run that throws halfway.
class Restore {
 public:
  Restore(SQLite::Database& db, const Inhalt& inhalt, const std::vector<Geladen>& others)
      : db_(db), inhalt_(inhalt), others_(others), missing_(inhalt.tot.begin(), inhalt.tot.end()) {}

  // The order matters. All new rowids are fixed before the first insert, so that a row can refer
  // to one in a table written later; finish needs the complete ids_ and the values undo_changes
  // held back.
  void run(std::int64_t id) {
    choose_rowids();
    write_deleted_rows();
    undo_changes();
    finish(id);
  }

 private:
  // Gives a new rowid only to rows whose old one is taken. With a highest rowid of 7 and deleted
  // rows 3 and 9, where 3 is taken, next starts at 9, row 3 becomes 10 and row 9 keeps its number.
  void choose_rowids() {
    for (const auto& [name, t] : inhalt_.tabellen) {
      // Checked before the skip below, so a table with nothing but changed rows must exist too.
      require_table(db_, name);
      std::int64_t next =
          db_.execAndGet("SELECT COALESCE(MAX(rowid), 0) FROM " + store::sql::quote_identifier(name)).getInt64();
      if (t.geloescht.empty()) continue;
      // Counting past the entry's own rowids keeps a new number from colliding with a row that is
      // still to be inserted under its old one.
      for (const auto& row : t.geloescht) next = std::max(next, row.rowid);
      for (const auto& row : t.geloescht)
        if (vorhanden(db_, name, row.rowid)) ids_[{name, row.rowid}] = ++next;
    }
  }

  // Always throws. When another entry holds the row, the message names that entry so the user
  // knows what to restore first; otherwise the row counts as permanently deleted.
  [[noreturn]] void refuse_missing(const std::string& target, std::int64_t n) const {
    for (const auto& other : others_)
      if (eigene(other.inhalt).contains({target, n}))
        throw AppError::invalid(std::string(tr("stellen Sie zuerst „", "restore “")) + other.titel +
                                std::string(tr("“ aus dem Papierkorb wieder her", "” from the trash first")));
    throw AppError::invalid(
        std::string(tr("es wurde inzwischen endgültig gelöscht", "it has since been deleted permanently")));
  }

  bool held_by_other_entry(const std::string& target, std::int64_t n) const {
    return std::any_of(others_.begin(), others_.end(), [&](const Geladen& o) {
      return eigene(o.inhalt).contains({target, n});
    });
  }

  // Inserts the deleted rows table by table, rewriting each reference on the way. Parents may come
  // after their children, which works because wiederherstellen defers the foreign key checks.
  void write_deleted_rows() {
    // Spares parsing the stored group plans when no participant changed its number.
    const bool participants_renumbered =
        std::any_of(ids_.begin(), ids_.end(), [](const auto& kv) { return kv.first.first == "participants"; });
    for (const auto& [name, t] : inhalt_.tabellen) {
      if (t.geloescht.empty()) continue;
      const auto fks = fremdschluessel(db_, name);
      const Gestalt shape = gestalt(db_, name);
      // A column dropped since the deletion stops the restore instead of losing its values
      // silently.
      for (const auto& c : t.spalten)
        if (!shape.columns.contains(c)) throw AppError::db("table " + name + " has no column named " + c);
      // A column's position, or npos (also past every row's values, so the bounds checks below hold).
      constexpr std::size_t npos = static_cast<std::size_t>(-1);
      const auto position = [&](const char* col) -> std::size_t {
        const auto it = std::find(t.spalten.begin(), t.spalten.end(), col);
        return it == t.spalten.end() ? npos : static_cast<std::size_t>(it - t.spalten.begin());
      };
      // The entity_id of sample_sets has no single target table; the entity value in the same row
      // decides it, so its position is looked up once here.
      const std::size_t entity_pos = name == "sample_sets" ? position("entity") : npos;
      const bool uid_table = name == "topics" || name == "questions" || name == "scenarios" || name == "playlists";
      const std::size_t uid_pos = uid_table ? position("uid") : npos;

      std::string columns, placeholders;
      std::size_t count = t.spalten.size();
      // Without an alias SQLite would pick a rowid of its own, so the chosen one is written
      // explicitly as the first column.
      if (!shape.rowid_alias) {
        columns = "rowid";
        placeholders = "?";
        ++count;
      }
      for (const auto& c : t.spalten) {
        columns += (columns.empty() ? "" : ", ") + store::sql::quote_identifier(c);
        placeholders += placeholders.empty() ? "?" : ", ?";
      }
      // For sample_sets, a row that breaks a uniqueness rule is left out quietly; in other tables
      // such a conflict fails the whole restore.
      const std::string sql = std::string("INSERT ") + (name == "sample_sets" ? "OR IGNORE " : "") + "INTO " +
                              store::sql::quote_identifier(name) + " (" + columns + ") VALUES (" + placeholders + ")";

      for (const auto& row : t.geloescht) {
        const auto mapped = ids_.find({name, row.rowid});
        const std::int64_t target_rowid = mapped == ids_.end() ? row.rowid : mapped->second;
        std::vector<Json> values;
        bool skip = false;
        for (std::size_t i = 0; i < t.spalten.size() && i < row.werte.size() && !skip; ++i) {
          const std::string& c = t.spalten[i];
          const Json& v = row.werte[i];
          const auto fk = fks.find(c);
          // The row's own key comes first, before any foreign key handling, and takes the chosen
          // rowid instead of the stored value.
          if (shape.rowid_alias && c == *shape.rowid_alias) {
            values.emplace_back(target_rowid);
          } else if (fk != fks.end() && als_rowid(v) && missing_.contains({fk->second.ziel, *als_rowid(v)})) {
            const auto n = *als_rowid(v);
            // The row referred to is gone, so the foreign key's own delete rule decides: SET NULL
            // clears the reference and CASCADE drops this row, as deleting the parent would have
            // done.
            if (fk->second.set_null) {
              values.emplace_back(nullptr);
            } else if (fk->second.cascade) {
              skip = true;
            } else if ((name == "sessions" && c == "playlist_id") ||
                       (name == "session_questions" && c == "playlist_item_id") ||
                       // Deleting a participant unlinks its session records; a trashed one follows.
                       (name == "session_participants" && c == "participant_id")) {
              // These links may be cleared only when the row is gone for good. While another entry
              // still holds it, the restore stops, since clearing would lose a link that can still
              // be recovered.
              if (held_by_other_entry(fk->second.ziel, n)) refuse_missing(fk->second.ziel, n);
              values.emplace_back(nullptr);
            } else {
              refuse_missing(fk->second.ziel, n);
            }
          } else if (fk != fks.end()) {
            values.push_back(map_through(v, fk->second.ziel, ids_));
          } else if (c == "entity_id" && entity_pos < row.werte.size() && row.werte[entity_pos].is_string()) {
            // An entity other than these three has no known target table, so its id is kept as
            // stored.
            const auto& entity = row.werte[entity_pos].get_ref<const std::string&>();
            const char* target = entity == "topic"      ? "topics"
                                 : entity == "course"   ? "courses"
                                 : entity == "playlist" ? "playlists"
                                                        : nullptr;
            values.push_back(target ? map_through(v, target, ids_) : v);
          } else if (name == "course_group_sets" && c == "rounds_json" && participants_renumbered && v.is_string()) {
            // Parses without exceptions; text that isn't valid JSON is written back untouched.
            Json plan = Json::parse(v.get_ref<const std::string&>(), nullptr, false);
            if (plan.is_discarded()) {
              values.push_back(v);
            } else {
              gruppenplan_umschreiben::gehe(plan, ids_);
              values.emplace_back(common::json::dump(plan));
            }
          } else {
            values.push_back(v);
          }
        }
        if (skip) continue;
        // A uid that has been taken since is cleared so that the row can still be inserted. For
        // tables without one, uid_pos is npos and fails the bounds check.
        if (uid_pos < values.size() && values[uid_pos].is_string()) {
          SQLite::Statement q(db_, "SELECT count(*) FROM " + store::sql::quote_identifier(name) + " WHERE uid = ?1");
          q.bind(1, values[uid_pos].get_ref<const std::string&>());
          q.executeStep();
          if (q.getColumn(0).getInt64() > 0) values[uid_pos] = nullptr;
        }
        // Added only after the uid check, because uid_pos counts the stored columns without the
        // rowid in front.
        if (!shape.rowid_alias) values.insert(values.begin(), Json(target_rowid));
        // Catches a stored row with fewer values than columns, where the loop above stopped early.
        if (values.size() != count) throw AppError::db("column index out of range");
        SQLite::Statement insert(db_, sql);
        for (std::size_t i = 0; i < values.size(); ++i) binde_sql_wert(insert, static_cast<int>(i + 1), values[i]);
        insert.exec();
      }
    }
  }

  // Puts back the values that the deletion changed in rows it left in place. In each pair, first
  // is the value to return to and second the one the deletion left behind.
  void undo_changes() {
    for (const auto& [name, t] : inhalt_.tabellen) {
      const auto fks = fremdschluessel(db_, name);
      const Gestalt shape = gestalt(db_, name);
      for (const auto& row : t.geaendert)
        for (const auto& [c, pair] : row.spalten) {
          const auto fk = fks.find(c);
          // The old value points to a row that is still gone, so the column keeps what it has now.
          if (fk != fks.end() && als_rowid(pair.first) && missing_.contains({fk->second.ziel, *als_rowid(pair.first)}))
            continue;
          const Json value = fk != fks.end() ? map_through(pair.first, fk->second.ziel, ids_) : pair.first;
          // The changed row has itself been deleted since, so there is nothing to update; the
          // value waits for finish.
          if (missing_.contains({name, row.rowid})) {
            held_over_.push_back({{name, row.rowid}, c, value});
            continue;
          }
          if (!shape.columns.contains(c)) throw AppError::db("no such column: " + c);
          // Writes only if the column still holds what the deletion left, so a later edit wins and
          // the update matches no row. IS also matches NULL: for the pair (5, NULL), 5 returns
          // only while the column is still NULL.
          SQLite::Statement update(db_, "UPDATE " + store::sql::quote_identifier(name) + " SET " +
                                            store::sql::quote_identifier(c) + " = ?1 WHERE rowid = ?2 AND " +
                                            store::sql::quote_identifier(c) + " IS ?3");
          binde_sql_wert(update, 1, value);
          update.bind(2, row.rowid);
          binde_sql_wert(update, 3, pair.second);
          update.exec();
        }
    }
  }

  // Removes the restored entry and brings the others up to date: rows that are back no longer
  // count as gone, references follow to the new rowids, and held-back values go into the stored
  // rows.
  void finish(std::int64_t id) {
    SQLite::Statement del(db_, "DELETE FROM papierkorb WHERE id = ?1");
    del.bind(1, id);
    del.exec();
    const RowRefSet own = eigene(inhalt_);
    for (const auto& other : others_) {
      Inhalt copy = other.inhalt;
      bool changed = false;
      IdMap restricted;
      std::vector<RowRef> rest;
      for (const auto& r : copy.tot) {
        if (!own.contains(r)) {
          rest.push_back(r);
          continue;
        }
        changed = true;
        // Restricted to rows this entry had noted as gone. If its 5 means a newer row that now
        // uses that number, it must not be turned into the restored row's new rowid.
        if (const auto it = ids_.find({r.tabelle, r.rowid}); it != ids_.end()) restricted.insert(*it);
      }
      copy.tot = std::move(rest);
      if (!restricted.empty()) verweise_umschreiben(db_, copy, restricted);
      // Held-back values already went through ids_, so they are written after the rewriting.
      for (const auto& h : held_over_) {
        const auto t = copy.tabellen.find(h.row.tabelle);
        if (t == copy.tabellen.end()) continue;
        const auto col = std::find(t->second.spalten.begin(), t->second.spalten.end(), h.column);
        if (col == t->second.spalten.end()) continue;
        const auto p = static_cast<std::size_t>(col - t->second.spalten.begin());
        for (auto& row : t->second.geloescht)
          if (row.rowid == h.row.rowid && p < row.werte.size()) {
            row.werte[p] = h.value;
            changed = true;
          }
      }
      if (changed) speichern(db_, other.id, copy);
    }
  }

  SQLite::Database& db_;
  const Inhalt& inhalt_;
  const std::vector<Geladen>& others_;
  // The rows this entry refers to that were deleted after it was made.
  const std::set<RowRef> missing_;
  // From a row's old place to its new rowid; a row that kept its number has no entry.
  IdMap ids_;
  std::vector<HeldOver> held_over_;
};

}  // namespace

// Rewrites references inside a stored entry without touching the tables. Deleted rows keep their
// own rowid and only their foreign key values change; changed rows also follow to their new rowid,
// as they still have to be found in the table.
void verweise_umschreiben(SQLite::Database& db, Inhalt& inhalt, const IdMap& ids) {
  for (auto& [name, t] : inhalt.tabellen) {
    const auto fks = fremdschluessel(db, name);
    std::vector<std::pair<std::size_t, std::string>> pairs;
    for (std::size_t i = 0; i < t.spalten.size(); ++i)
      if (const auto fk = fks.find(t.spalten[i]); fk != fks.end()) pairs.emplace_back(i, fk->second.ziel);
    for (auto& row : t.geloescht)
      for (const auto& [i, target] : pairs)
        if (i < row.werte.size()) row.werte[i] = map_through(row.werte[i], target, ids);
    for (auto& row : t.geaendert) {
      if (const auto it = ids.find({name, row.rowid}); it != ids.end()) row.rowid = it->second;
      for (auto& [c, pair] : row.spalten)
        if (const auto fk = fks.find(c); fk != fks.end()) pair.first = map_through(pair.first, fk->second.ziel, ids);
    }
  }
}

// Restores the entry entirely or not at all. Content that can't be read is refused before the
// savepoint opens, so nothing needs undoing then.
void wiederherstellen(SQLite::Database& db, std::int64_t id) {
  std::string text;
  {
    SQLite::Statement q(db, "SELECT inhalt FROM papierkorb WHERE id = ?1");
    q.bind(1, id);
    if (!q.executeStep())
      throw AppError::invalid(std::string(tr("Nicht mehr im Papierkorb", "No longer in the trash")));
    text = q.getColumn(0).getString();
  }
  Inhalt inhalt;
  try {
    inhalt = lese_inhalt(text);
  } catch (const std::invalid_argument& e) {
    throw AppError::invalid(e.what());
  }
  const auto others = eintraege(db, id);
  db.exec("SAVEPOINT zurueck; PRAGMA defer_foreign_keys = ON");
  try {
    Restore(db, inhalt, others).run(id);
    db.exec("RELEASE zurueck");
  } catch (...) {
    const auto cause = AppError::from_current_exception();
    try {
      // ROLLBACK TO leaves the savepoint open, hence the RELEASE. A failure here is swallowed so
      // that it can't hide the original cause.
      db.exec("ROLLBACK TO zurueck; RELEASE zurueck");
    } catch (const std::exception&) {
    }
    // A full disk or a locked file is said as such, not as a reference gone missing.
    try {
      throw;
    } catch (const SQLite::Exception& e) {
      // Passes the original exception on unchanged; everything else, including the refusals from
      // Restore, falls through to the message below with its cause appended.
      if (sql::store_fault(e)) throw;
    } catch (...) {
    }
    throw AppError::invalid(
        std::string(tr("Wiederherstellen nicht möglich — inzwischen fehlt etwas, worauf der Eintrag verweist",
                       "Cannot restore — something the entry refers to no longer exists")) +
        ": " + cause.message());
  }
}

}  // namespace zv::store::papierkorb
