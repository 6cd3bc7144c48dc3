// The capture watches row changes through SQLite's pre-update hook, which the library is built with.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "store/papierkorb.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"

namespace zv::store::papierkorb {
namespace {

constexpr auto kDumpReplace = nlohmann::json::error_handler_t::replace;

// Names that come back from stored entries are quoted as identifiers, never spliced raw.
std::string quote(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool table_exists(SQLite::Database& db, const std::string& table) {
  SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  q.bind(1, table);
  return q.executeStep();
}

void require_table(SQLite::Database& db, const std::string& table) {
  if (!table_exists(db, table)) throw AppError::db("no such table: " + table);
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// --- content format -------------------------------------------------------------------------

[[noreturn]] void unreadable(const std::string& why) { throw std::invalid_argument(why); }

std::int64_t read_rowid(const Json& v, const char* where) {
  if (const auto r = als_rowid(v)) return *r;
  unreadable(std::string("invalid rowid in ") + where);
}

Tabelle read_tabelle(const Json& j, const std::string& name) {
  if (!j.is_object()) unreadable("table " + name + " is not an object");
  Tabelle t;
  const auto spalten = j.find("spalten");
  if (spalten == j.end() || !spalten->is_array()) unreadable("missing field `spalten` in table " + name);
  for (const auto& c : *spalten) {
    if (!c.is_string()) unreadable("invalid column name in table " + name);
    t.spalten.push_back(c.get<std::string>());
  }
  if (const auto g = j.find("geloescht"); g != j.end()) {
    if (!g->is_array()) unreadable("invalid `geloescht` in table " + name);
    for (const auto& row : *g) {
      if (!row.is_array() || row.size() != 2 || !row[1].is_array()) unreadable("invalid deleted row in table " + name);
      t.geloescht.push_back({read_rowid(row[0], "geloescht"), row[1].get<std::vector<Json>>()});
    }
  }
  if (const auto g = j.find("geaendert"); g != j.end()) {
    if (!g->is_array()) unreadable("invalid `geaendert` in table " + name);
    for (const auto& row : *g) {
      if (!row.is_array() || row.size() != 2 || !row[1].is_object()) unreadable("invalid changed row in table " + name);
      GeaenderteZeile z{read_rowid(row[0], "geaendert"), {}};
      for (const auto& [col, pair] : row[1].items()) {
        if (!pair.is_array() || pair.size() != 2) unreadable("invalid change of column " + col + " in table " + name);
        z.spalten.emplace(col, std::make_pair(pair[0], pair[1]));
      }
      t.geaendert.push_back(std::move(z));
    }
  }
  return t;
}

void write_values(std::string& out, const std::vector<Json>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += values[i].dump(-1, ' ', false, kDumpReplace);
  }
  out += ']';
}

std::string json_text(std::string_view s) { return Json(std::string(s)).dump(-1, ' ', false, kDumpReplace); }

// --- images ---------------------------------------------------------------------------------

// The tables a capture watches: the main database's own, without the trash and the full-text index.
bool beobachtet(std::string_view database, std::string_view table) {
  return database == "main" && !table.starts_with("sqlite_") && !table.starts_with("questions_fts") &&
         table != "papierkorb";
}

bool same_values(const std::vector<Json>& a, const std::vector<Json>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!gleich(a[i], b[i])) return false;
  return true;
}

}  // namespace

// What a capture saw: for every row that existed at its start and was changed or deleted since, the
// values it had then; the rows that came into being during the capture; the column names of the
// watched tables as they were at the start. An enclosing capture sees every change too.
struct Aufnahme::Bild {
  std::map<std::string, std::vector<std::string>, std::less<>> spalten;
  std::map<std::string, std::map<std::int64_t, std::vector<Json>>, std::less<>> vorher;
  std::map<std::string, std::set<std::int64_t>, std::less<>> neu;
  Bild* aussen = nullptr;
  bool unvollstaendig = false;  // a change whose old values could not be kept

  void gesehen(sqlite3* db, int op, std::string_view table, sqlite3_int64 alt, sqlite3_int64 jetzt) {
    if (op == SQLITE_INSERT) {
      if (!war_da(table, jetzt)) neu_merken(table, jetzt);
      return;
    }
    if (!war_da(table, alt) && !ist_neu(table, alt)) {
      const int n = sqlite3_preupdate_count(db);
      std::vector<Json> values;
      values.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        sqlite3_value* v = nullptr;
        if (sqlite3_preupdate_old(db, i, &v) != SQLITE_OK) throw std::runtime_error("preupdate_old");
        values.push_back(wert(v));
      }
      vorher[std::string(table)].emplace(alt, std::move(values));
    }
    if (op == SQLITE_UPDATE && jetzt != alt && !war_da(table, jetzt)) neu_merken(table, jetzt);
  }

  void neu_merken(std::string_view table, std::int64_t rowid) {
    auto t = neu.find(table);
    if (t == neu.end()) t = neu.emplace(std::string(table), std::set<std::int64_t>{}).first;
    t->second.insert(rowid);
  }
  bool ist_neu(std::string_view table, std::int64_t rowid) const {
    const auto t = neu.find(table);
    return t != neu.end() && t->second.contains(rowid);
  }

  bool war_da(std::string_view table, std::int64_t rowid) const {
    const auto t = vorher.find(table);
    return t != vorher.end() && t->second.contains(rowid);
  }
};

namespace {

// SQLite's call before each row change; it must not throw into SQLite.
void vor_aenderung(void* arg, sqlite3* db, int op, const char* database, const char* table, sqlite3_int64 alt,
                   sqlite3_int64 jetzt) {
  for (auto* bild = static_cast<Aufnahme::Bild*>(arg); bild; bild = bild->aussen) {
    if (!beobachtet(database, table) || !bild->spalten.contains(std::string_view(table))) continue;
    try {
      bild->gesehen(db, op, table, alt, jetzt);
    } catch (...) {
      bild->unvollstaendig = true;
    }
  }
}

// The column names of every watched table, in their order.
std::map<std::string, std::vector<std::string>, std::less<>> spalten_lesen(SQLite::Database& db) {
  std::map<std::string, std::vector<std::string>, std::less<>> out;
  SQLite::Statement q(db,
                      "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p "
                      "WHERE m.type = 'table' ORDER BY m.name, p.cid");
  while (q.executeStep()) {
    const auto table = q.getColumn(0).getString();
    if (beobachtet("main", table)) out[table].push_back(q.getColumn(1).getString());
  }
  return out;
}

// The entry of what the capture saw: each row gone since its start, and each changed column of the
// rows still there (a row changed and changed back is no entry).
Inhalt unterschied(SQLite::Database& db, const Aufnahme::Bild& bild) {
  Inhalt inhalt;
  for (const auto& [name, rows] : bild.vorher) {
    const auto& spalten = bild.spalten.find(name)->second;
    Tabelle t{spalten, {}, {}};
    SQLite::Statement now(db, "SELECT * FROM " + quote(name) + " WHERE rowid = ?1");
    for (const auto& [rowid, old_values] : rows) {
      now.reset();
      now.bind(1, static_cast<std::int64_t>(rowid));
      if (!now.executeStep()) {
        t.geloescht.push_back({rowid, old_values});
        continue;
      }
      std::vector<Json> values;
      values.reserve(old_values.size());
      for (int i = 0; i < now.getColumnCount(); ++i) values.push_back(wert(now, i));
      if (same_values(old_values, values)) continue;
      GeaenderteZeile z{rowid, {}};
      const std::size_t n = std::min({spalten.size(), old_values.size(), values.size()});
      for (std::size_t i = 0; i < n; ++i)
        if (!gleich(old_values[i], values[i])) z.spalten.emplace(spalten[i], std::make_pair(old_values[i], values[i]));
      t.geaendert.push_back(std::move(z));
    }
    if (!t.geloescht.empty() || !t.geaendert.empty()) inhalt.tabellen.emplace(name, std::move(t));
  }
  return inhalt;
}

}  // namespace

// --- content format -----------------------------------------------------------------------------

Inhalt lese_inhalt(std::string_view text) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    unreadable(e.what());
  }
  if (!j.is_object()) unreadable("content is not an object");
  const auto tabellen = j.find("tabellen");
  if (tabellen == j.end() || !tabellen->is_object()) unreadable("missing field `tabellen`");
  Inhalt inhalt;
  for (const auto& [name, t] : tabellen->items()) inhalt.tabellen.emplace(name, read_tabelle(t, name));
  if (const auto tot = j.find("tot"); tot != j.end()) {
    if (!tot->is_array()) unreadable("invalid `tot`");
    for (const auto& r : *tot) {
      if (!r.is_array() || r.size() != 2 || !r[0].is_string()) unreadable("invalid `tot` element");
      inhalt.tot.push_back({r[0].get<std::string>(), read_rowid(r[1], "tot")});
    }
  }
  return inhalt;
}

std::string schreibe_inhalt(const Inhalt& inhalt) {
  std::string out = "{\"tabellen\":{";
  bool first_table = true;
  for (const auto& [name, t] : inhalt.tabellen) {
    if (!first_table) out += ',';
    first_table = false;
    out += json_text(name) + ":{\"spalten\":[";
    for (std::size_t i = 0; i < t.spalten.size(); ++i) out += (i ? "," : "") + json_text(t.spalten[i]);
    out += "],\"geloescht\":[";
    for (std::size_t i = 0; i < t.geloescht.size(); ++i) {
      if (i) out += ',';
      out += '[' + std::to_string(t.geloescht[i].rowid) + ',';
      write_values(out, t.geloescht[i].werte);
      out += ']';
    }
    out += "],\"geaendert\":[";
    for (std::size_t i = 0; i < t.geaendert.size(); ++i) {
      if (i) out += ',';
      out += '[' + std::to_string(t.geaendert[i].rowid) + ",{";
      bool first_col = true;
      for (const auto& [col, pair] : t.geaendert[i].spalten) {
        if (!first_col) out += ',';
        first_col = false;
        out += json_text(col) + ":[" + pair.first.dump(-1, ' ', false, kDumpReplace) + ',' +
               pair.second.dump(-1, ' ', false, kDumpReplace) + ']';
      }
      out += "}]";
    }
    out += "]}";
  }
  out += '}';
  if (!inhalt.tot.empty()) {
    out += ",\"tot\":[";
    for (std::size_t i = 0; i < inhalt.tot.size(); ++i)
      out += (i ? ",[" : "[") + json_text(inhalt.tot[i].tabelle) + ',' + std::to_string(inhalt.tot[i].rowid) + ']';
    out += ']';
  }
  return out + '}';
}

// --- values -------------------------------------------------------------------------------------

namespace {

// A column of a result row and a value of the pre-update hook, read alike.
struct ColumnSource {
  const SQLite::Column& c;
  int type() const { return c.getType(); }
  std::int64_t integer() const { return c.getInt64(); }
  double real() const { return c.getDouble(); }
  const void* bytes() const { return type() == SQLITE_TEXT ? static_cast<const void*>(c.getText()) : c.getBlob(); }
  int size() const { return c.getBytes(); }
};
struct ValueSource {
  sqlite3_value* v;
  int type() const { return sqlite3_value_type(v); }
  std::int64_t integer() const { return sqlite3_value_int64(v); }
  double real() const { return sqlite3_value_double(v); }
  const void* bytes() const { return type() == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(v)) : sqlite3_value_blob(v); }
  int size() const { return sqlite3_value_bytes(v); }
};

template <class Source>
Json wert_aus(const Source& src) {
  switch (src.type()) {
    case SQLITE_NULL: return nullptr;
    case SQLITE_INTEGER: return Json(static_cast<std::int64_t>(src.integer()));
    case SQLITE_FLOAT: {
      const double d = src.real();
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* text = static_cast<const char*>(src.bytes());
      return Json(common::text::valid_utf8({text ? text : "", static_cast<std::size_t>(src.size())}));
    }
    default: {
      static constexpr char hex[] = "0123456789abcdef";
      const auto* p = static_cast<const unsigned char*>(src.bytes());
      const int n = src.size();
      std::string s;
      s.reserve(static_cast<std::size_t>(n) * 2);
      for (int i = 0; i < n; ++i) {
        s += hex[p[i] >> 4];
        s += hex[p[i] & 15];
      }
      return Json{{"blob", s}};
    }
  }
}

}  // namespace

Json wert(SQLite::Statement& row, int column) {
  const auto c = row.getColumn(column);
  return wert_aus(ColumnSource{c});
}

Json wert(sqlite3_value* value) { return wert_aus(ValueSource{value}); }

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void binde_sql_wert(SQLite::Statement& st, int index, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: st.bind(index); return;
    case Json::value_t::boolean: st.bind(index, static_cast<std::int64_t>(v.get<bool>() ? 1 : 0)); return;
    case Json::value_t::number_integer: st.bind(index, v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        st.bind(index, static_cast<std::int64_t>(u));
      else
        st.bind(index, static_cast<double>(u));
      return;
    }
    case Json::value_t::number_float: st.bind(index, v.get<double>()); return;
    case Json::value_t::string: st.bind(index, v.get_ref<const std::string&>()); return;
    case Json::value_t::array: st.bind(index, v.dump(-1, ' ', false, kDumpReplace)); return;
    case Json::value_t::binary:
    case Json::value_t::object: {
      std::string bytes;
      const auto blob = v.is_object() ? v.find("blob") : v.end();
      if (v.is_object() && blob != v.end() && blob->is_string()) {
        const auto& s = blob->get_ref<const std::string&>();
        for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
          const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
          if (hi >= 0 && lo >= 0) bytes += static_cast<char>(hi * 16 + lo);
        }
      }
      st.bind(index, bytes.data(), static_cast<int>(bytes.size()));
      return;
    }
  }
}

bool gleich(const Json& a, const Json& b) {
  const auto kind = [](const Json& v) {
    if (v.is_number_float()) return 3;
    if (v.is_number_unsigned()) return 1;
    if (v.is_number_integer()) return v.get<std::int64_t>() < 0 ? 2 : 1;
    return 0;
  };
  if (a.is_number() || b.is_number()) {
    if (!a.is_number() || !b.is_number() || kind(a) != kind(b)) return false;
    if (kind(a) == 3) return a.get<double>() == b.get<double>();
    if (kind(a) == 2) return a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!gleich(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !gleich(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

std::optional<std::int64_t> als_rowid(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// --- capture ------------------------------------------------------------------------------------

std::string titel(SQLite::Database& db, const char* query, std::int64_t id) {
  try {
    SQLite::Statement q(db, query);
    q.bind(1, id);
    if (!q.executeStep()) return "";
    auto c = q.getColumn(0);
    if (c.getType() != SQLITE_TEXT) return "";
    return c.getString();
  } catch (const std::exception&) {
    return "";
  }
}

Aufnahme::Aufnahme(SQLite::Database& db) : db_(db) {
  db_.exec("SAVEPOINT papierkorb_aufnahme");
  offen_ = true;
  try {
    vorher_ = std::make_unique<Bild>();
    vorher_->spalten = spalten_lesen(db_);
  } catch (...) {
    db_.exec("ROLLBACK TO papierkorb_aufnahme; RELEASE papierkorb_aufnahme");
    offen_ = false;
    throw;
  }
  vorher_->aussen = static_cast<Bild*>(sqlite3_preupdate_hook(db_.getHandle(), &vor_aenderung, vorher_.get()));
}

Aufnahme::~Aufnahme() {
  zuschauen_beenden();
  if (!offen_) return;
  try {
    db_.exec("ROLLBACK TO papierkorb_aufnahme; RELEASE papierkorb_aufnahme");
  } catch (const std::exception&) {
  }
}

// The enclosing capture, if any, watches on alone.
void Aufnahme::zuschauen_beenden() noexcept {
  if (!vorher_) return;
  sqlite3_preupdate_hook(db_.getHandle(), vorher_->aussen ? &vor_aenderung : nullptr, vorher_->aussen);
}

void Aufnahme::abschliessen(std::string_view art, std::string_view titel) {
  zuschauen_beenden();
  if (vorher_->unvollstaendig)
    throw SQLite::Exception("Papierkorb: eine Änderung konnte nicht aufgenommen werden", SQLITE_NOMEM);
  const Inhalt inhalt = unterschied(db_, *vorher_);
  if (!inhalt.tabellen.empty()) {
    SQLite::Statement insert(db_, "INSERT INTO papierkorb (art, titel, inhalt) VALUES (?1, ?2, ?3)");
    insert.bind(1, std::string(art));
    insert.bind(2, std::string(titel));
    insert.bind(3, schreibe_inhalt(inhalt));
    insert.exec();
  }
  db_.exec("RELEASE papierkorb_aufnahme");
  offen_ = false;
}

std::string playlist_art(SQLite::Database& db, std::int64_t id) {
  try {
    SQLite::Statement q(db, "SELECT parent_id IS NULL, kind = 'complex' FROM playlists WHERE id = ?1");
    q.bind(1, id);
    if (!q.executeStep()) return "playlist";
    if (q.getColumn(0).getInt() != 0) return "playlist";
    return q.getColumn(1).getInt() != 0 ? "block" : "section";
  } catch (const std::exception&) {
    return "playlist";
  }
}

std::string session_titel(SQLite::Database& db, std::int64_t id) {
  return titel(db,
               "SELECT COALESCE((SELECT name FROM playlists WHERE id = s.playlist_id), s.playlist_name, "
               "(SELECT name FROM courses WHERE id = s.course_id), 'Session') || ' · ' || "
               "substr(datetime(s.started_at, 'localtime'), 1, 16) FROM sessions s WHERE s.id = ?1",
               id);
}

void speichern(SQLite::Database& db, std::int64_t id, const Inhalt& inhalt) {
  SQLite::Statement q(db, "UPDATE papierkorb SET inhalt = ?2 WHERE id = ?1");
  q.bind(1, id);
  q.bind(2, schreibe_inhalt(inhalt));
  q.exec();
}

std::vector<Geladen> eintraege(SQLite::Database& db, std::optional<std::int64_t> ausser) {
  SQLite::Statement q(db, "SELECT id, titel, inhalt FROM papierkorb WHERE ?1 IS NULL OR id <> ?1 ORDER BY id");
  if (ausser)
    q.bind(1, *ausser);
  else
    q.bind(1);
  std::vector<Geladen> result;
  while (q.executeStep()) {
    try {
      result.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), lese_inhalt(q.getColumn(2).getString())});
    } catch (const std::invalid_argument&) {
      // an entry that does not read is invisible to the bookkeeping and the restore
    }
  }
  return result;
}

// --- references ---------------------------------------------------------------------------------

FremdschluesselMap fremdschluessel(SQLite::Database& db, const std::string& table) {
  FremdschluesselMap map;
  SQLite::Statement q(db, "SELECT \"table\", \"from\", on_delete FROM pragma_foreign_key_list(?1)");
  q.bind(1, table);
  while (q.executeStep()) {
    const std::string on_delete = q.getColumn(2).getString();
    map[q.getColumn(1).getString()] = {q.getColumn(0).getString(), iequals(on_delete, "SET NULL"), iequals(on_delete, "CASCADE")};
  }
  return map;
}

bool vorhanden(SQLite::Database& db, const std::string& table, std::int64_t rowid) {
  require_table(db, table);
  SQLite::Statement q(db, "SELECT EXISTS(SELECT 1 FROM " + quote(table) + " WHERE rowid = ?1)");
  q.bind(1, rowid);
  q.executeStep();
  return q.getColumn(0).getInt() != 0;
}

RowRefSet eigene(const Inhalt& inhalt) {
  RowRefSet own;
  for (const auto& [name, t] : inhalt.tabellen)
    for (const auto& row : t.geloescht) own.insert({name, row.rowid});
  return own;
}

RowRefSet bezuege(SQLite::Database& db, const Inhalt& inhalt) {
  const RowRefSet own = eigene(inhalt);
  RowRefSet refs;
  for (const auto& [name, t] : inhalt.tabellen) {
    const auto fks = fremdschluessel(db, name);
    std::vector<std::pair<std::size_t, std::string>> pairs;
    for (std::size_t i = 0; i < t.spalten.size(); ++i)
      if (const auto fk = fks.find(t.spalten[i]); fk != fks.end()) pairs.emplace_back(i, fk->second.ziel);
    for (const auto& row : t.geloescht)
      for (const auto& [i, target] : pairs)
        if (i < row.werte.size())
          if (const auto n = als_rowid(row.werte[i])) refs.insert({target, *n});
    for (const auto& row : t.geaendert) {
      refs.insert({name, row.rowid});
      for (const auto& [col, pair] : row.spalten)
        if (const auto fk = fks.find(col); fk != fks.end())
          if (const auto n = als_rowid(pair.first)) refs.insert({fk->second.ziel, *n});
    }
  }
  for (const auto& r : own) refs.erase(r);
  return refs;
}

void geloeschtes_vermerken(SQLite::Database& db, const std::vector<RowRef>& rows, bool failed) {
  if (rows.empty()) return;
  if (db.execAndGet("SELECT EXISTS(SELECT 1 FROM papierkorb)").getInt() == 0) return;
  const RowRefSet deleted(rows.begin(), rows.end());
  for (auto& entry : eintraege(db)) {
    const RowRefSet known(entry.inhalt.tot.begin(), entry.inhalt.tot.end());
    std::vector<RowRef> neu;
    for (const auto& r : bezuege(db, entry.inhalt))
      if (deleted.contains(r) && !known.contains(r) && (!failed || !vorhanden(db, r.tabelle, r.rowid))) neu.push_back(r);
    if (neu.empty()) continue;
    std::sort(neu.begin(), neu.end());
    entry.inhalt.tot.insert(entry.inhalt.tot.end(), neu.begin(), neu.end());
    speichern(db, entry.id, entry.inhalt);
  }
}

std::vector<std::int64_t> bezuege_auf(SQLite::Database& db, const std::string& table) {
  std::vector<std::int64_t> ids;
  for (const auto& entry : eintraege(db)) {
    const std::set<RowRef> tot(entry.inhalt.tot.begin(), entry.inhalt.tot.end());
    for (const auto& r : bezuege(db, entry.inhalt))
      if (r.tabelle == table && !tot.contains(r)) ids.push_back(r.rowid);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<std::string> eintraege_mit_bezug(SQLite::Database& db, const std::string& table, std::int64_t rowid) {
  std::vector<std::string> titles;
  const RowRef row{table, rowid};
  for (const auto& entry : eintraege(db)) {
    const std::set<RowRef> tot(entry.inhalt.tot.begin(), entry.inhalt.tot.end());
    if (!tot.contains(row) && bezuege(db, entry.inhalt).contains(row)) titles.push_back(entry.titel);
  }
  return titles;
}

namespace {
bool holds_course_reference(const Inhalt& inhalt, const char* table, std::int64_t course_id) {
  const auto t = inhalt.tabellen.find(table);
  if (t == inhalt.tabellen.end()) return false;
  const auto col = std::find(t->second.spalten.begin(), t->second.spalten.end(), "course_id");
  if (col == t->second.spalten.end()) return false;
  const auto pos = static_cast<std::size_t>(col - t->second.spalten.begin());
  return std::any_of(t->second.geloescht.begin(), t->second.geloescht.end(), [&](const GeloeschteZeile& row) {
    return pos < row.werte.size() && als_rowid(row.werte[pos]) == course_id;
  });
}
}  // namespace

std::int64_t kurs_bereinigen(SQLite::Database& db, std::int64_t course_id) {
  std::int64_t count = 0;
  for (const auto& entry : eintraege(db)) {
    const auto courses = entry.inhalt.tabellen.find("courses");
    const bool holds_course =
        courses != entry.inhalt.tabellen.end() &&
        std::any_of(courses->second.geloescht.begin(), courses->second.geloescht.end(),
                    [&](const GeloeschteZeile& row) { return row.rowid == course_id; });
    if (!holds_course && !holds_course_reference(entry.inhalt, "sessions", course_id) &&
        !holds_course_reference(entry.inhalt, "participants", course_id))
      continue;
    SQLite::Statement del(db, "DELETE FROM papierkorb WHERE id = ?1");
    del.bind(1, entry.id);
    count += del.exec();
  }
  return count;
}

namespace gruppenplan_umschreiben {
void gehe(Json& value, const IdMap& ids) {
  if (const auto n = als_rowid(value)) {
    if (const auto it = ids.find({"participants", *n}); it != ids.end()) value = Json(it->second);
    return;
  }
  if (value.is_array())
    for (auto& element : value) gehe(element, ids);
}
}  // namespace gruppenplan_umschreiben

// --- restore ------------------------------------------------------------------------------------

namespace {

struct Gestalt {
  std::optional<std::string> rowid_alias;
  std::set<std::string> columns;
};

Gestalt gestalt(SQLite::Database& db, const std::string& table) {
  SQLite::Statement q(db, "SELECT name, type, pk FROM pragma_table_info(?1)");
  q.bind(1, table);
  Gestalt g;
  std::vector<std::pair<std::string, std::string>> pk;
  while (q.executeStep()) {
    g.columns.insert(q.getColumn(0).getString());
    if (q.getColumn(2).getInt() > 0) pk.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
  }
  if (pk.size() == 1 && iequals(pk[0].second, "integer")) g.rowid_alias = pk[0].first;
  return g;
}

Json map_through(const Json& v, const std::string& target, const IdMap& ids) {
  if (const auto n = als_rowid(v))
    if (const auto it = ids.find({target, *n}); it != ids.end()) return Json(it->second);
  return v;
}

struct HeldOver {
  RowRef row;
  std::string column;
  Json value;
};

class Restore {
 public:
  Restore(SQLite::Database& db, const Inhalt& inhalt, const std::vector<Geladen>& others)
      : db_(db), inhalt_(inhalt), others_(others), missing_(inhalt.tot.begin(), inhalt.tot.end()) {}

  void run(std::int64_t id) {
    choose_rowids();
    write_deleted_rows();
    undo_changes();
    finish(id);
  }

 private:
  void choose_rowids() {
    for (const auto& [name, t] : inhalt_.tabellen) {
      require_table(db_, name);
      std::int64_t next = db_.execAndGet("SELECT COALESCE(MAX(rowid), 0) FROM " + quote(name)).getInt64();
      if (t.geloescht.empty()) continue;
      for (const auto& row : t.geloescht) next = std::max(next, row.rowid);
      for (const auto& row : t.geloescht)
        if (vorhanden(db_, name, row.rowid)) ids_[{name, row.rowid}] = ++next;
    }
  }

  [[noreturn]] void refuse_missing(const std::string& target, std::int64_t n) const {
    for (const auto& other : others_)
      if (eigene(other.inhalt).contains({target, n}))
        throw AppError::invalid(std::string(tr("stellen Sie zuerst „", "restore “")) + other.titel +
                                std::string(tr("“ aus dem Papierkorb wieder her", "” from the trash first")));
    throw AppError::invalid(std::string(tr("es wurde inzwischen endgültig gelöscht", "it has since been deleted permanently")));
  }

  bool held_by_other_entry(const std::string& target, std::int64_t n) const {
    return std::any_of(others_.begin(), others_.end(), [&](const Geladen& o) { return eigene(o.inhalt).contains({target, n}); });
  }

  void write_deleted_rows() {
    const bool participants_renumbered =
        std::any_of(ids_.begin(), ids_.end(), [](const auto& kv) { return kv.first.first == "participants"; });
    for (const auto& [name, t] : inhalt_.tabellen) {
      if (t.geloescht.empty()) continue;
      const auto fks = fremdschluessel(db_, name);
      const Gestalt shape = gestalt(db_, name);
      for (const auto& c : t.spalten)
        if (!shape.columns.contains(c)) throw AppError::db("table " + name + " has no column named " + c);
      // A column's position, or npos (also past every row's values, so the bounds checks below hold).
      constexpr std::size_t npos = static_cast<std::size_t>(-1);
      const auto position = [&](const char* col) -> std::size_t {
        const auto it = std::find(t.spalten.begin(), t.spalten.end(), col);
        return it == t.spalten.end() ? npos : static_cast<std::size_t>(it - t.spalten.begin());
      };
      const std::size_t entity_pos = name == "sample_sets" ? position("entity") : npos;
      const bool uid_table = name == "topics" || name == "questions" || name == "scenarios" || name == "playlists";
      const std::size_t uid_pos = uid_table ? position("uid") : npos;

      std::string columns, placeholders;
      std::size_t count = t.spalten.size();
      if (!shape.rowid_alias) {
        columns = "rowid";
        placeholders = "?";
        ++count;
      }
      for (const auto& c : t.spalten) {
        columns += (columns.empty() ? "" : ", ") + quote(c);
        placeholders += placeholders.empty() ? "?" : ", ?";
      }
      const std::string sql = std::string("INSERT ") + (name == "sample_sets" ? "OR IGNORE " : "") + "INTO " + quote(name) +
                              " (" + columns + ") VALUES (" + placeholders + ")";

      for (const auto& row : t.geloescht) {
        const auto mapped = ids_.find({name, row.rowid});
        const std::int64_t target_rowid = mapped == ids_.end() ? row.rowid : mapped->second;
        std::vector<Json> values;
        bool skip = false;
        for (std::size_t i = 0; i < t.spalten.size() && i < row.werte.size() && !skip; ++i) {
          const std::string& c = t.spalten[i];
          const Json& v = row.werte[i];
          const auto fk = fks.find(c);
          if (shape.rowid_alias && c == *shape.rowid_alias) {
            values.emplace_back(target_rowid);
          } else if (fk != fks.end() && als_rowid(v) && missing_.contains({fk->second.ziel, *als_rowid(v)})) {
            const auto n = *als_rowid(v);
            if (fk->second.set_null) {
              values.emplace_back(nullptr);
            } else if (fk->second.cascade) {
              skip = true;
            } else if ((name == "sessions" && c == "playlist_id") ||
                       (name == "session_questions" && c == "playlist_item_id") ||
                       // Deleting a participant unlinks its session records; a trashed one follows.
                       (name == "session_participants" && c == "participant_id")) {
              if (held_by_other_entry(fk->second.ziel, n)) refuse_missing(fk->second.ziel, n);
              values.emplace_back(nullptr);
            } else {
              refuse_missing(fk->second.ziel, n);
            }
          } else if (fk != fks.end()) {
            values.push_back(map_through(v, fk->second.ziel, ids_));
          } else if (c == "entity_id" && entity_pos < row.werte.size() && row.werte[entity_pos].is_string()) {
            const auto& entity = row.werte[entity_pos].get_ref<const std::string&>();
            const char* target = entity == "topic" ? "topics" : entity == "course" ? "courses" : entity == "playlist" ? "playlists" : nullptr;
            values.push_back(target ? map_through(v, target, ids_) : v);
          } else if (name == "course_group_sets" && c == "rounds_json" && participants_renumbered && v.is_string()) {
            Json plan = Json::parse(v.get_ref<const std::string&>(), nullptr, false);
            if (plan.is_discarded()) {
              values.push_back(v);
            } else {
              gruppenplan_umschreiben::gehe(plan, ids_);
              values.emplace_back(plan.dump(-1, ' ', false, kDumpReplace));
            }
          } else {
            values.push_back(v);
          }
        }
        if (skip) continue;
        if (uid_pos < values.size() && values[uid_pos].is_string()) {
          SQLite::Statement q(db_, "SELECT count(*) FROM " + quote(name) + " WHERE uid = ?1");
          q.bind(1, values[uid_pos].get_ref<const std::string&>());
          q.executeStep();
          if (q.getColumn(0).getInt64() > 0) values[uid_pos] = nullptr;
        }
        if (!shape.rowid_alias) values.insert(values.begin(), Json(target_rowid));
        if (values.size() != count) throw AppError::db("column index out of range");
        SQLite::Statement insert(db_, sql);
        for (std::size_t i = 0; i < values.size(); ++i) binde_sql_wert(insert, static_cast<int>(i + 1), values[i]);
        insert.exec();
      }
    }
  }

  void undo_changes() {
    for (const auto& [name, t] : inhalt_.tabellen) {
      const auto fks = fremdschluessel(db_, name);
      const Gestalt shape = gestalt(db_, name);
      for (const auto& row : t.geaendert)
        for (const auto& [c, pair] : row.spalten) {
          const auto fk = fks.find(c);
          if (fk != fks.end() && als_rowid(pair.first) && missing_.contains({fk->second.ziel, *als_rowid(pair.first)})) continue;
          const Json value = fk != fks.end() ? map_through(pair.first, fk->second.ziel, ids_) : pair.first;
          if (missing_.contains({name, row.rowid})) {
            held_over_.push_back({{name, row.rowid}, c, value});
            continue;
          }
          if (!shape.columns.contains(c)) throw AppError::db("no such column: " + c);
          SQLite::Statement update(db_, "UPDATE " + quote(name) + " SET " + quote(c) + " = ?1 WHERE rowid = ?2 AND " +
                                            quote(c) + " IS ?3");
          binde_sql_wert(update, 1, value);
          update.bind(2, row.rowid);
          binde_sql_wert(update, 3, pair.second);
          update.exec();
        }
    }
  }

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
        if (const auto it = ids_.find({r.tabelle, r.rowid}); it != ids_.end()) restricted.insert(*it);
      }
      copy.tot = std::move(rest);
      if (!restricted.empty()) verweise_umschreiben(db_, copy, restricted);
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
  const std::set<RowRef> missing_;
  IdMap ids_;
  std::vector<HeldOver> held_over_;
};

}  // namespace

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

void wiederherstellen(SQLite::Database& db, std::int64_t id) {
  std::string text;
  {
    SQLite::Statement q(db, "SELECT inhalt FROM papierkorb WHERE id = ?1");
    q.bind(1, id);
    if (!q.executeStep()) throw AppError::invalid(std::string(tr("Nicht mehr im Papierkorb", "No longer in the trash")));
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
      db.exec("ROLLBACK TO zurueck; RELEASE zurueck");
    } catch (const std::exception&) {
    }
    throw AppError::invalid(std::string(tr("Wiederherstellen nicht möglich — inzwischen fehlt etwas, worauf der Eintrag verweist",
                                           "Cannot restore — something the entry refers to no longer exists")) +
                            ": " + cause.message());
  }
}

// --- list and retention -------------------------------------------------------------------------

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

std::int64_t frist_tage(SQLite::Database& db) {
  try {
    SQLite::Statement q(db, "SELECT wert FROM einstellungen WHERE schluessel = ?1");
    q.bind(1, "papierkorb.frist_tage");
    if (!q.executeStep() || q.getColumn(0).isNull()) return 30;
    const std::string stored = q.getColumn(0).getString();
    std::string_view s = common::text::trim(stored);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t days = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), days);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 30;
    return days >= 1 && days <= 3650 ? days : 30;
  } catch (const std::exception&) {
    return 30;
  }
}

std::int64_t frist_setzen(SQLite::Database& db, std::int64_t tage) {
  if (tage < 1 || tage > 3650)
    throw AppError::invalid(std::string(common::i18n::tr_in(common::i18n::locale(), "Die Löschfrist muss zwischen 1 und 3650 Tagen liegen",
                                                    "The retention period must be between 1 and 3650 days")));
  SQLite::Statement q(db,
                      "INSERT INTO einstellungen (schluessel, wert) VALUES (?1, ?2) "
                      "ON CONFLICT(schluessel) DO UPDATE SET wert = excluded.wert");
  q.bind(1, "papierkorb.frist_tage");
  q.bind(2, std::to_string(tage));
  q.exec();
  return tage;
}

std::vector<Eintrag> liste(SQLite::Database& db) {
  const std::string modifier = "+" + std::to_string(frist_tage(db)) + " days";
  SQLite::Statement q(db,
                      "SELECT id, art, titel, geloescht_am, inhalt, datetime(geloescht_am, ?1) FROM papierkorb ORDER BY id DESC");
  q.bind(1, modifier);
  std::vector<Eintrag> list;
  while (q.executeStep()) {
    Eintrag e{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(),
              q.getColumn(3).getString(), q.getColumn(5).getString(), 0};
    try {
      for (const auto& [name, t] : lese_inhalt(q.getColumn(4).getString()).tabellen)
        e.zeilen += static_cast<std::int64_t>(t.geloescht.size());
    } catch (const std::invalid_argument&) {
    }
    list.push_back(std::move(e));
  }
  return list;
}

std::int64_t alte_leeren(SQLite::Database& db) {
  SQLite::Statement q(db, "DELETE FROM papierkorb WHERE geloescht_am < datetime('now', ?1)");
  q.bind(1, "-" + std::to_string(frist_tage(db)) + " days");
  return q.exec();
}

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
