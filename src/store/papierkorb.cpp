// The trash's capture of a deletion as one entry, the entries' stored form and values, and the rows
// they refer to.
// The capture watches row changes through SQLite's pre-update hook, which the library is built with.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "store/papierkorb.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "store/papierkorb_tabellen.hpp"
#include "store/sql.hpp"

namespace zv::store::papierkorb {
namespace {

// --- content format -------------------------------------------------------------------------

[[noreturn]] void unreadable(const std::string& why) { throw std::invalid_argument(why); }

// Accepts what als_rowid accepts, an integer that fits a signed 64-bit rowid. A string, a fraction
// or a larger number is refused, and `where` names the field in the error text.
std::int64_t read_rowid(const Json& v, const char* where) {
  if (const auto r = als_rowid(v)) return *r;
  unreadable(std::string("invalid rowid in ") + where);
}

// Tests the JSON type before converting, so malformed content ends in the std::invalid_argument of
// unreadable(), not in an exception of the JSON library. `spalten` is required; `geloescht` and
// `geaendert` may be absent and then stay empty. The number of values in a deleted row is not
// compared with the number of columns, which is why bezuege and holds_course_reference test the
// index before they read `werte`.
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
      // The second element maps a column to its values before and after: {"course_id":[3,null]} is
      // a column that held 3 and now holds NULL.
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
    out += common::json::dump(values[i]);
  }
  out += ']';
}

// Goes through the JSON writer so that quotes and backslashes in a table or column name come out
// escaped.
std::string json_text(std::string_view s) { return common::json::dump(Json(std::string(s))); }

// --- images ---------------------------------------------------------------------------------

// The tables a capture watches: the main database's own, without the trash and the full-text index.
bool beobachtet(std::string_view database, std::string_view table) {
  // The test on "main" leaves out temporary and attached databases. The index is matched by prefix
  // because SQLite keeps its content in further tables named after it. Without the last condition,
  // storing the entry of an inner capture would itself count as a change in the enclosing one.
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
  // Also decides what is watched at all: vor_aenderung passes over a table missing here, such as
  // one created during the capture, so unterschied finds a column list for each table in `vorher`.
  std::map<std::string, std::vector<std::string>, std::less<>> spalten;
  // Table, then rowid, then values. The first sighting counts: a column that goes from A to B to C
  // within the capture is kept as A.
  std::map<std::string, std::map<std::int64_t, std::vector<Json>>, std::less<>> vorher;
  // Changes to these rows keep no old values, because a row that is made and removed within the
  // capture leaves nothing to restore.
  std::map<std::string, std::set<std::int64_t>, std::less<>> neu;
  // Borrowed, not owned. The enclosing capture must outlive this one, so nested captures have to
  // end in the reverse order of their start.
  Bild* aussen = nullptr;
  bool unvollstaendig = false;  // a change whose old values could not be kept

  // Runs before the change takes effect, while the old values can still be read. `alt` is the
  // rowid before the change and `jetzt` the one after it. A row that is deleted and then inserted
  // again under the same rowid stays in `vorher` and does not become new, so the comparison at the
  // end sees it as changed or unchanged.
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
        // The value pointer is valid only during the hook call, so its content is turned into Json
        // here and the pointer is not kept.
        values.push_back(wert(v));
      }
      vorher[std::string(table)].emplace(alt, std::move(values));
    }
    // An update can move a row. Going from rowid 4 to 9 keeps the old values under 4 and marks 9
    // as new, so 4 later counts as deleted unless another row has taken its place.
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
  // One hook serves the whole chain of nested captures, from the innermost outwards. The try block
  // sits inside the loop, so a failure in one capture does not keep the enclosing ones from seeing
  // the change.
  for (auto* bild = static_cast<Aufnahme::Bild*>(arg); bild; bild = bild->aussen) {
    if (!beobachtet(database, table) || !bild->spalten.contains(std::string_view(table))) continue;
    try {
      bild->gesehen(db, op, table, alt, jetzt);
    } catch (...) {
      // An exception must not unwind through SQLite's C code, so the failure is only noted here;
      // abschliessen raises it later and the deletion is rolled back.
      bild->unvollstaendig = true;
    }
  }
}

// The column names of every watched table, in their order.
std::map<std::string, std::vector<std::string>, std::less<>> spalten_lesen(SQLite::Database& db) {
  // Sorting by cid puts the names in table order, so position i here belongs to the value that the
  // pre-update hook delivers under index i.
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
  // Looks up each remembered rowid in the present state of the database, so the effects of
  // cascades and triggers are included. It has to run before the savepoint is released, while the
  // capture can still be undone as a whole.
  Inhalt inhalt;
  for (const auto& [name, rows] : bild.vorher) {
    const auto& spalten = bild.spalten.find(name)->second;
    Tabelle t{spalten, {}, {}};
    SQLite::Statement now(db, "SELECT * FROM " + store::sql::quote_identifier(name) + " WHERE rowid = ?1");
    for (const auto& [rowid, old_values] : rows) {
      // The statement is prepared once per table and reused; a new rowid can be bound only after
      // the reset.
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
      // The lengths can differ if the operation altered the table's columns, so only the positions
      // that all three lists share are compared.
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
    // Parse errors are turned into std::invalid_argument because that is the one type eintraege
    // catches to skip an unreadable entry.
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

// Writes the form that lese_inhalt reads, for example
// {"tabellen":{"courses":{"spalten":["id"],"geloescht":[[7,[7]]],"geaendert":[]}}}. Tables and
// changed columns come out sorted by name, since they are kept in maps, so equal content gives
// equal text. A change to the layout must be made in both functions.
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
        out += json_text(col) + ":[" + common::json::dump(pair.first) + ',' + common::json::dump(pair.second) + ']';
      }
      out += "}]";
    }
    out += "]}";
  }
  out += '}';
  // Left out when empty; lese_inhalt takes a missing `tot` as an empty list.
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
  // A reference, so the column must outlive this object; wert keeps it in a local variable for
  // that reason.
  const SQLite::Column& c;
  int type() const { return c.getType(); }
  std::int64_t integer() const { return c.getInt64(); }
  double real() const { return c.getDouble(); }
  const void* bytes() const { return type() == SQLITE_TEXT ? static_cast<const void*>(c.getText()) : c.getBlob(); }
  int size() const { return c.getBytes(); }
};
struct ValueSource {
  // Not owned. For a value from the pre-update hook, SQLite ends its life when the hook call
  // returns.
  sqlite3_value* v;
  int type() const { return sqlite3_value_type(v); }
  std::int64_t integer() const { return sqlite3_value_int64(v); }
  double real() const { return sqlite3_value_double(v); }
  const void* bytes() const {
    return type() == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(v)) : sqlite3_value_blob(v);
  }
  int size() const { return sqlite3_value_bytes(v); }
};

// Both sources share this conversion, so a value kept by the hook and the same value read back by
// a query compare as equal in unterschied. Separate conversions could report changes that never
// happened.
template <class Source>
Json wert_aus(const Source& src) {
  switch (src.type()) {
    case SQLITE_NULL: return nullptr;
    case SQLITE_INTEGER: return Json(static_cast<std::int64_t>(src.integer()));
    case SQLITE_FLOAT: {
      const double d = src.real();
      // JSON has no way to write infinity or NaN, so such a number is kept as null.
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      // The pointer is fetched before the size, because asking for the text may convert it to
      // UTF-8 and so change its length in bytes.
      const auto* text = static_cast<const char*>(src.bytes());
      return Json(common::text::valid_utf8({text ? text : "", static_cast<std::size_t>(src.size())}));
    }
    default: {
      static constexpr char hex[] = "0123456789abcdef";
      const auto* p = static_cast<const unsigned char*>(src.bytes());
      const int n = src.size();
      std::string s;
      s.reserve(static_cast<std::size_t>(n) * 2);
      // Two hex digits per byte, high half first: the byte 31 gives 31 >> 4 = 1 and 31 & 15 = 15,
      // written as "1f".
      for (int i = 0; i < n; ++i) {
        s += hex[p[i] >> 4];
        s += hex[p[i] & 15];
      }
      // The wrapping object tells a blob from a text with the same characters; binde_sql_wert
      // recognises it by the key "blob".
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

// The way back from wert: null, numbers, text and {"blob": hex} return to their SQLite types. JSON
// types that wert does not produce are mapped too, a boolean to 1 or 0 and an array to its JSON
// text.
void binde_sql_wert(SQLite::Statement& st, int index, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: st.bind(index); return;
    case Json::value_t::boolean: st.bind(index, static_cast<std::int64_t>(v.get<bool>() ? 1 : 0)); return;
    case Json::value_t::number_integer: st.bind(index, v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      // SQLite integers are signed 64-bit. 9223372036854775807 still fits and is bound as an
      // integer; 9223372036854775808 is bound as a floating-point number, which a plain cast would
      // have turned negative.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        st.bind(index, static_cast<std::int64_t>(u));
      else
        st.bind(index, static_cast<double>(u));
      return;
    }
    case Json::value_t::number_float: st.bind(index, v.get<double>()); return;
    case Json::value_t::string: st.bind(index, v.get_ref<const std::string&>()); return;
    case Json::value_t::array: st.bind(index, common::json::dump(v)); return;
    case Json::value_t::binary:
    case Json::value_t::object: {
      std::string bytes;
      const auto blob = v.is_object() ? v.find("blob") : v.end();
      if (v.is_object() && blob != v.end() && blob->is_string()) {
        const auto& s = blob->get_ref<const std::string&>();
        // Takes two digits at a time, so "1f" becomes 1 * 16 + 15 = 31. A pair with a character
        // that is not a hex digit is skipped, and a single digit left at the end is ignored.
        for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
          const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
          if (hi >= 0 && lo >= 0) bytes += static_cast<char>(hi * 16 + lo);
        }
      }
      // The string's data pointer is not null even without content, so an empty blob is bound as a
      // blob of length zero and not as NULL.
      st.bind(index, bytes.data(), static_cast<int>(bytes.size()));
      return;
    }
  }
}

// Needed beside the == of Json, which compares numbers across types and takes 1 and 1.0 as equal.
// Here they differ, so a column that changes from integer to real counts as changed, also deep
// inside arrays and objects.
bool gleich(const Json& a, const Json& b) {
  // Unsigned is tested before integer because is_number_integer is true for both. A 5 from the
  // parser is unsigned and a 5 from wert is signed; both get kind 1 and compare as equal.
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
    // With equal sizes, finding each key of `a` in `b` is enough; `b` cannot hold a further key.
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
    // A value above the signed maximum would turn into a negative rowid when cast, so it counts as
    // no rowid.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// --- capture ------------------------------------------------------------------------------------

std::string titel(SQLite::Database& db, const char* query, std::int64_t id) {
  // A title only labels the entry, so a failing query gives an empty title and does not stop the
  // deletion.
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
  // A savepoint also works inside a transaction or another capture. Nested captures use the same
  // name, and SQLite resolves it to the innermost one.
  db_.exec("SAVEPOINT papierkorb_aufnahme");
  offen_ = true;
  try {
    vorher_ = std::make_unique<Bild>();
    vorher_->spalten = spalten_lesen(db_);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the savepoint is ended here.
    // ROLLBACK TO undoes the changes but leaves the savepoint open, hence the RELEASE after it.
    db_.exec("ROLLBACK TO papierkorb_aufnahme; RELEASE papierkorb_aufnahme");
    offen_ = false;
    throw;
  }
  // Installed last, once nothing after it can throw, so SQLite is not left with a pointer to a
  // freed Bild. The call returns the argument of the hook it replaces, which is taken as the
  // enclosing capture; any other pre-update hook on this connection would break that cast.
  vorher_->aussen = static_cast<Bild*>(sqlite3_preupdate_hook(db_.getHandle(), &vor_aenderung, vorher_.get()));
}

Aufnahme::~Aufnahme() {
  // Comes first because SQLite holds a bare pointer to `vorher_`, which is freed right after this
  // destructor. After abschliessen it merely sets the same hook again.
  zuschauen_beenden();
  if (!offen_) return;
  try {
    // A failed rollback is swallowed: the destructor may be running during another exception, and
    // a second one would end the program.
    db_.exec("ROLLBACK TO papierkorb_aufnahme; RELEASE papierkorb_aufnahme");
  } catch (const std::exception&) {
  }
}

// The enclosing capture, if any, watches on alone.
void Aufnahme::zuschauen_beenden() noexcept {
  if (!vorher_) return;
  // Without an enclosing capture, both arguments are null and the hook is removed.
  sqlite3_preupdate_hook(db_.getHandle(), vorher_->aussen ? &vor_aenderung : nullptr, vorher_->aussen);
}

// If any step throws, `offen_` stays true and the destructor rolls back the deletion together with
// a half-made entry. Watching stops first, so `vorher_` no longer changes while it is compared.
void Aufnahme::abschliessen(std::string_view art, std::string_view titel) {
  zuschauen_beenden();
  if (vorher_->unvollstaendig)
    throw SQLite::Exception("Papierkorb: eine Änderung konnte nicht aufgenommen werden", SQLITE_NOMEM);
  const Inhalt inhalt = unterschied(db_, *vorher_);
  // An operation that changed nothing, or only inserted rows, leaves no entry in the trash.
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

// A node without a parent is a "playlist"; below that, the kind 'complex' makes a "block" and
// anything else a "section". An unknown id or a failing query also gives "playlist".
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
  // The 16 characters keep the date, hours and minutes and cut the seconds. If started_at is NULL
  // or not readable as a time, the whole concatenation becomes NULL and titel returns an empty
  // string.
  return titel(db,
               "SELECT COALESCE((SELECT name FROM playlists WHERE id = s.playlist_id), s.playlist_name, "
               "(SELECT name FROM courses WHERE id = s.course_id), 'Session') || ' · ' || "
               "substr(datetime(s.started_at, 'localtime'), 1, 16) FROM sessions s WHERE s.id = ?1",
               id);
}

// Replaces the content alone; kind and title stay, and an unknown id changes nothing.
void speichern(SQLite::Database& db, std::int64_t id, const Inhalt& inhalt) {
  SQLite::Statement q(db, "UPDATE papierkorb SET inhalt = ?2 WHERE id = ?1");
  q.bind(1, id);
  q.bind(2, schreibe_inhalt(inhalt));
  q.exec();
}

// Reads all entries into memory before returning, so a caller such as geloeschtes_vermerken can
// update the table while it walks through the result. Without `ausser`, NULL is bound and the
// first condition lets every row through.
std::vector<Geladen> eintraege(SQLite::Database& db, std::optional<std::int64_t> ausser) {
  SQLite::Statement q(db, "SELECT id, titel, inhalt FROM papierkorb WHERE ?1 IS NULL OR id <> ?1 ORDER BY id");
  if (ausser)
    q.bind(1, *ausser);
  else
    q.bind(1);
  std::vector<Geladen> result;
  while (q.executeStep()) {
    try {
      result.push_back(
          {q.getColumn(0).getInt64(), q.getColumn(1).getString(), lese_inhalt(q.getColumn(2).getString())});
    } catch (const std::invalid_argument&) {
      // an entry that does not read is invisible to the bookkeeping and the restore
    }
  }
  return result;
}

// --- references ---------------------------------------------------------------------------------

FremdschluesselMap fremdschluessel(SQLite::Database& db, const std::string& table) {
  // Keyed by the referring column. A column that takes part in several foreign keys keeps the one
  // listed last.
  FremdschluesselMap map;
  SQLite::Statement q(db, "SELECT \"table\", \"from\", on_delete FROM pragma_foreign_key_list(?1)");
  q.bind(1, table);
  while (q.executeStep()) {
    const std::string on_delete = q.getColumn(2).getString();
    map[q.getColumn(1).getString()] = {q.getColumn(0).getString(), iequals(on_delete, "SET NULL"),
                                       iequals(on_delete, "CASCADE")};
  }
  return map;
}

bool vorhanden(SQLite::Database& db, const std::string& table, std::int64_t rowid) {
  require_table(db, table);
  // A table name cannot be bound as a parameter, so it goes into the text as a quoted identifier.
  SQLite::Statement q(db, "SELECT EXISTS(SELECT 1 FROM " + store::sql::quote_identifier(table) + " WHERE rowid = ?1)");
  q.bind(1, rowid);
  // EXISTS yields exactly one row, so the result of the step needs no test.
  q.executeStep();
  return q.getColumn(0).getInt() != 0;
}

RowRefSet eigene(const Inhalt& inhalt) {
  RowRefSet own;
  for (const auto& [name, t] : inhalt.tabellen)
    for (const auto& row : t.geloescht) own.insert({name, row.rowid});
  return own;
}

// Collects the rows outside the entry that its content depends on: the targets of foreign keys in
// deleted rows, the changed rows themselves, and the targets their columns had before the change.
// NULL and other values that are no rowid refer to nothing.
RowRefSet bezuege(SQLite::Database& db, const Inhalt& inhalt) {
  const RowRefSet own = eigene(inhalt);
  RowRefSet refs;
  for (const auto& [name, t] : inhalt.tabellen) {
    const auto fks = fremdschluessel(db, name);
    // Position and target table of each foreign-key column, worked out once per table and not
    // again for each deleted row.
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
  // Removed at the end because a row may refer to one in a table that comes later. If playlist 4
  // is deleted with its children, their reference to 4 is met by the entry itself and drops out.
  for (const auto& r : own) refs.erase(r);
  return refs;
}

// Adds to `tot` of each entry those of `rows` it refers to. With `failed` set, the deletion may
// not have removed all of them, so a row is noted only if it is really gone.
void geloeschtes_vermerken(SQLite::Database& db, const std::vector<RowRef>& rows, bool failed) {
  if (rows.empty()) return;
  if (db.execAndGet("SELECT EXISTS(SELECT 1 FROM papierkorb)").getInt() == 0) return;
  const RowRefSet deleted(rows.begin(), rows.end());
  for (auto& entry : eintraege(db)) {
    // Rows already noted are left out, so repeated calls neither add duplicates nor rewrite the
    // entry.
    const RowRefSet known(entry.inhalt.tot.begin(), entry.inhalt.tot.end());
    std::vector<RowRef> neu;
    for (const auto& r : bezuege(db, entry.inhalt))
      if (deleted.contains(r) && !known.contains(r) && (!failed || !vorhanden(db, r.tabelle, r.rowid)))
        neu.push_back(r);
    if (neu.empty()) continue;
    // The set gives its rows in no fixed order; sorting makes the stored text repeatable. Earlier
    // notes keep their place in front.
    std::sort(neu.begin(), neu.end());
    entry.inhalt.tot.insert(entry.inhalt.tot.end(), neu.begin(), neu.end());
    speichern(db, entry.id, entry.inhalt);
  }
}

// The rowids of `table` that entries still refer to, ascending and without duplicates. Rows noted
// in `tot` are gone already and do not count.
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
    // The look into `tot` comes first because bezuege runs a query for each table of the entry.
    if (!tot.contains(row) && bezuege(db, entry.inhalt).contains(row)) titles.push_back(entry.titel);
  }
  return titles;
}

namespace {
// Finds the place of "course_id" in the entry's own column list, since the table may have had
// other columns when the entry was made. Changed rows are not considered.
bool holds_course_reference(const Inhalt& inhalt, const char* table, std::int64_t course_id) {
  const auto t = inhalt.tabellen.find(table);
  if (t == inhalt.tabellen.end()) return false;
  const auto col = std::find(t->second.spalten.begin(), t->second.spalten.end(), "course_id");
  if (col == t->second.spalten.end()) return false;
  const auto pos = static_cast<std::size_t>(col - t->second.spalten.begin());
  return std::any_of(t->second.geloescht.begin(), t->second.geloescht.end(), [&](const GeloeschteZeile& row) {
    // als_rowid gives an empty optional for NULL, which equals no course id.
    return pos < row.werte.size() && als_rowid(row.werte[pos]) == course_id;
  });
}
}  // namespace

std::vector<std::int64_t> kurs_eintraege(SQLite::Database& db, std::int64_t course_id) {
  std::vector<std::int64_t> ids;
  for (const auto& entry : eintraege(db)) {
    const auto courses = entry.inhalt.tabellen.find("courses");
    const bool holds_course = courses != entry.inhalt.tabellen.end() &&
                              std::any_of(courses->second.geloescht.begin(), courses->second.geloescht.end(),
                                          [&](const GeloeschteZeile& row) { return row.rowid == course_id; });
    if (!holds_course && !holds_course_reference(entry.inhalt, "sessions", course_id) &&
        !holds_course_reference(entry.inhalt, "participants", course_id))
      continue;
    ids.push_back(entry.id);
  }
  return ids;
}

// Returns the number of entries removed. The ids are gathered completely before the first one is
// deleted.
std::int64_t kurs_bereinigen(SQLite::Database& db, std::int64_t course_id) {
  std::int64_t count = 0;
  for (const auto id : kurs_eintraege(db, course_id)) {
    SQLite::Statement del(db, "DELETE FROM papierkorb WHERE id = ?1");
    del.bind(1, id);
    count += del.exec();
  }
  return count;
}

namespace gruppenplan_umschreiben {
// Walks nested arrays and replaces each integer that `ids` knows as an old participant. With 3 ->
// 11, [[3,5],[8]] becomes [[11,5],[8]]. Objects and text are left as they are.
void gehe(Json& value, const IdMap& ids) {
  if (const auto n = als_rowid(value)) {
    // Each number is looked up once, so with 3 -> 5 and 5 -> 9 a 3 becomes 5 and is not carried on
    // to 9.
    if (const auto it = ids.find({"participants", *n}); it != ids.end()) value = Json(it->second);
    return;
  }
  if (value.is_array())
    for (auto& element : value) gehe(element, ids);
}
}  // namespace gruppenplan_umschreiben

}  // namespace zv::store::papierkorb
