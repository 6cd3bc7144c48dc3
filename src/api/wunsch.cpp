/*
 * Turns the query of a table request into a data scope, in two steps. wunsch() checks and parses
 * the parameters without a database, so relative days and names stay unresolved in the Wunsch it
 * returns. aufloesen() then asks the open database for what depends on it: the local date, the id
 * behind a course or topic name, and the newest matching session. Refusals travel back as text in
 * std::expected, and the first one found ends the work.
 */
#include "api/wunsch.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "store/sql.hpp"

namespace zv::api {
namespace {

using transfer::raw_data::Scope;

// Any other key makes wunsch() refuse the request. "format" and "probe" are let through here
// although wunsch() does not read them. A new parameter needs an entry here as well as its reading
// in wunsch().
constexpr std::array<std::string_view, 11> bekannte_schluessel = {
    "format", "probe", "session_id", "session", "von", "bis", "tage", "kurs", "kurs_id", "thema", "thema_id"};

// A missing key gives nullopt, a blank value an empty view; the readers below treat both as not
// given. The result is a view, so the query must outlive it.
std::optional<std::string_view> wert(const Query& query, std::string_view key) {
  const auto it = query.find(key);
  if (it == query.end()) return std::nullopt;
  return common::text::trim(it->second);
}

// Signed decimal, an optional "+" or "-" before the digits, within 64 bits.
std::optional<std::int64_t> ganzzahl(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // std::from_chars accepts a leading minus but no plus, so "+5" is parsed as "5". A second sign,
  // as in "+-5", has already been refused by the digit check.
  if (s.front() == '+') s.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Digits alone do not guarantee a fit: 9223372036854775808 is one too large for 64 bits, sets ec
  // and counts as no number.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

bool ist_ziffer(char c) { return c >= '0' && c <= '9'; }

// Accepts only real calendar days from year 1 on, in the form JJJJ-MM-TT. 2024-02-29 and
// 2000-02-29 pass, while 1900-02-29 fails because a full century is a leap year only when
// divisible by 400.
bool ist_datum(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  // Has to come before zahl(), which subtracts '0' from each character without checking it.
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!ist_ziffer(s[i])) return false;
  const auto zahl = [&](std::size_t from, std::size_t len) {
    int n = 0;
    for (std::size_t i = from; i < from + len; ++i) n = n * 10 + (s[i] - '0');
    return n;
  };
  const int jahr = zahl(0, 4), monat = zahl(5, 2), tag = zahl(8, 2);
  if (jahr < 1 || monat < 1 || monat > 12 || tag < 1) return false;
  static constexpr std::array<int, 12> laenge = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool schalt = (jahr % 4 == 0 && jahr % 100 != 0) || jahr % 400 == 0;
  // The index is in range only because the month was checked to be 1 to 12 above.
  const int max = monat == 2 && schalt ? 29 : laenge[static_cast<std::size_t>(monat - 1)];
  return tag <= max;
}

using Lesung = std::expected<void, std::string>;

// A blank value succeeds and leaves `out` unset, so "tage=" means the same as no "tage" at all.
Lesung ganzzahl_lesen(const Query& query, std::string_view key, std::optional<std::int64_t>& out) {
  const auto v = wert(query, key);
  if (!v || v->empty()) return {};
  const auto n = ganzzahl(*v);
  if (!n) return std::unexpected(std::string(key) + ": keine Zahl");
  out = *n;
  return {};
}

void text_lesen(const Query& query, std::string_view key, std::optional<std::string>& out) {
  const auto v = wert(query, key);
  if (v && !v->empty()) out = std::string(*v);
}

// The words for today and yesterday are kept as a kind, not as a date; datum_von() turns them into
// one when the query is resolved.
Lesung tag_lesen(const Query& query, std::string_view key, std::optional<Tag>& out) {
  const auto v = wert(query, key);
  if (!v || v->empty()) return {};
  const auto lower = common::text::to_lower(*v);
  if (lower == "heute" || lower == "today") {
    out = Tag{Tag::Art::Heute, {}};
  } else if (lower == "gestern" || lower == "yesterday") {
    out = Tag{Tag::Art::Gestern, {}};
  } else if (ist_datum(lower)) {
    out = Tag{Tag::Art::Datum, std::string(*v)};
  } else {
    return std::unexpected(std::string(key) + ": Datum als JJJJ-MM-TT, „heute“ oder „gestern“ erwartet");
  }
  return {};
}

// "session_id" wins over "session", which is read only when the former is missing or blank. Error
// messages name "session_id" in both cases.
Lesung session_lesen(const Query& query, std::optional<SessionWahl>& out) {
  auto v = wert(query, "session_id");
  if (!v || v->empty()) v = wert(query, "session");
  if (!v || v->empty()) return {};
  const auto lower = common::text::to_lower(*v);
  if (lower == "letzte" || lower == "last" || lower == "latest") {
    out = SessionWahl{SessionWahl::Art::Letzte, 0};
  } else if (lower == "heute" || lower == "today") {
    out = SessionWahl{SessionWahl::Art::Heute, 0};
  } else if (const auto id = ganzzahl(*v)) {
    out = SessionWahl{SessionWahl::Art::Kennung, *id};
  } else {
    return std::unexpected(std::string("session_id: Kennung, „letzte“ oder „heute“ erwartet"));
  }
  return {};
}

// The local calendar date that many days back, as the database computes it.
std::string tag_zurueck(SQLite::Database& db, std::int64_t days_back) {
  // The bound text is an SQLite date modifier: 0 gives "-0 days", today, and 6 gives "-6 days".
  // days_back must not be negative, since "--1 days" is no valid modifier and date() would return
  // null.
  return store::sql::one<std::string>(db, "SELECT date('now', 'localtime', ?1)",
                                      "-" + std::to_string(days_back) + " days");
}

std::string datum_von(SQLite::Database& db, const Tag& tag) {
  switch (tag.art) {
    case Tag::Art::Heute: return tag_zurueck(db, 0);
    case Tag::Art::Gestern: return tag_zurueck(db, 1);
    case Tag::Art::Datum: break;
  }
  return tag.datum;
}

// The search resumes behind the inserted text, so a replacement that itself contains the
// placeholder is not expanded again and the loop ends. The placeholder must not be empty.
std::string ersetzen(std::string text, std::string_view platzhalter, std::string_view durch) {
  for (auto pos = text.find(platzhalter); pos != std::string::npos; pos = text.find(platzhalter, pos + durch.size()))
    text.replace(pos, platzhalter.size(), durch);
  return text;
}

// `gesucht` must already be in lower case, because only the stored name is lowered here.
// Unreadable JSON, or entries without a text "name", simply do not match.
bool uebersetzt_gleich(std::string_view i18n_json, const std::string& gesucht) {
  const auto value = common::json::parse_or_null(i18n_json);
  if (!value.is_object()) return false;
  for (const auto& variante : value) {
    if (!variante.is_object()) continue;
    const auto it = variante.find("name");
    if (it != variante.end() && it->is_string() && common::text::to_lower(it->get_ref<const std::string&>()) == gesucht)
      return true;
  }
  return false;
}

// A given id wins and the name is then not looked up. With neither, the result is a success
// holding no id, which leaves the filter without that condition.
std::expected<std::optional<std::int64_t>, std::string> kennung(SQLite::Database& db, std::optional<std::int64_t> id,
                                                                const std::optional<std::string>& name,
                                                                std::string_view table, std::string_view was) {
  if (id) return id;
  if (!name) return std::optional<std::int64_t>();
  auto found = kennung_zum_namen(db, table, was, *name);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::optional<std::int64_t>(*found);
}

}  // namespace

// Unknown keys are refused first, so a mistyped filter gives an error instead of a table that
// silently ignores it.
std::expected<Wunsch, std::string> wunsch(const Query& query) {
  for (const auto& [key, value] : query)
    if (std::ranges::find(bekannte_schluessel, std::string_view(key)) == bekannte_schluessel.end())
      return std::unexpected("Unbekannter Parameter: " + common::text::valid_utf8(key));
  Wunsch w;
  if (auto r = session_lesen(query, w.session); !r) return std::unexpected(r.error());
  if (auto r = ganzzahl_lesen(query, "tage", w.tage); !r) return std::unexpected(r.error());
  // The range keeps the day count that aufloesen() derives from it, tage - 1, between 0 and 3659.
  if (w.tage && (*w.tage < 1 || *w.tage > 3660)) return std::unexpected(std::string("tage: 1 bis 3660"));
  if (auto r = tag_lesen(query, "von", w.von); !r) return std::unexpected(r.error());
  if (auto r = tag_lesen(query, "bis", w.bis); !r) return std::unexpected(r.error());
  if (auto r = ganzzahl_lesen(query, "kurs_id", w.kurs_id); !r) return std::unexpected(r.error());
  text_lesen(query, "kurs", w.kurs);
  if (auto r = ganzzahl_lesen(query, "thema_id", w.thema_id); !r) return std::unexpected(r.error());
  text_lesen(query, "thema", w.thema);
  return w;
}

std::expected<std::int64_t, std::string> kennung_zum_namen(SQLite::Database& db, std::string_view table,
                                                           std::string_view was, std::string_view name) {
  const auto gesucht = common::text::to_lower(name);
  // The constant '{}' and 0 give courses the same four columns as topics, so one loop reads both:
  // a course has no translated names and counts as active. Any table name other than "courses"
  // reads topics.
  const std::string query =
      table == "courses" ? "SELECT id, name, '{}', 0 FROM courses" : "SELECT id, name, i18n_json, archived FROM topics";
  std::vector<std::int64_t> aktive, archivierte;
  try {
    auto st = store::sql::prepare(db, query);
    while (st.executeStep()) {
      const auto gespeichert = store::sql::get<std::string>(st.getColumn(1));
      const auto i18n = store::sql::get<std::string>(st.getColumn(2));
      if (common::text::to_lower(gespeichert) != gesucht && !uebersetzt_gleich(i18n, gesucht)) continue;
      const auto id = st.getColumn(0).getInt64();
      (store::sql::get<std::int64_t>(st.getColumn(3)) != 0 ? archivierte : aktive).push_back(id);
    }
  } catch (const SQLite::Exception&) {
    return std::unexpected(AppError::from_current_exception().message());
  }
  // Archived topics count only when no active one matches: active 4 and archived 7 give 4, while
  // two active hits are ambiguous and only those two are listed.
  const auto& treffer = aktive.empty() ? archivierte : aktive;
  if (treffer.size() == 1) return treffer.front();
  const auto locale = common::i18n::locale();
  std::string text;
  if (treffer.empty()) {
    text = common::i18n::tr_in(locale, "{was}: „{name}“ gibt es nicht", "{was}: “{name}” does not exist");
  } else {
    text = common::i18n::tr_in(locale, "{was}: „{name}“ ist mehrdeutig (Kennungen {ids}) — bitte {was}_id verwenden",
                               "{was}: “{name}” is ambiguous (IDs {ids}) — please use {was}_id");
  }
  std::string ids;
  for (std::size_t i = 0; i < treffer.size(); ++i) ids += (i ? ", " : "") + std::to_string(treffer[i]);
  // With "kurs" as `was`, the hint "{was}_id" becomes "kurs_id", the parameter the caller can use
  // instead.
  text = ersetzen(std::move(text), "{was}", was);
  text = ersetzen(std::move(text), "{name}", name);
  return std::unexpected(ersetzen(std::move(text), "{ids}", ids));
}

std::int64_t letzte_session(SQLite::Database& db, const stats::StatsFilter& f) {
  // The session of the export's newest answer row under the same conditions. Sessions are walked
  // newest first along their start's index, and each asks its played questions (indexed by
  // session) whether one has an answer row (indexed by question): the first that has is the one,
  // so only the sessions after it are looked at.
  std::string query(stats::baum_definitionen);
  query +=
      "SELECT s.id FROM sessions s\n"
      " WHERE ";
  query += stats::sitzungs_bedingung;
  query +=
      "\n   AND EXISTS (SELECT 1 FROM session_questions sq JOIN questions q ON q.id = sq.question_id\n"
      "                WHERE sq.session_id = s.id AND ";
  query += stats::frage_bedingung;
  // Answers of the client "plenum" do not count, so a session having only those is passed over. Of
  // sessions with equal start, the higher id wins.
  query +=
      "\n                  AND EXISTS (SELECT 1 FROM answers a JOIN session_participants sp ON sp.id = "
      "a.session_participant_id\n"
      "                              WHERE a.session_question_id = sq.id AND sp.client_id <> 'plenum'))\n"
      " ORDER BY s.started_at DESC, s.id DESC LIMIT 1";
  // The values are bound by position, so their order must match the placeholders in the inserted
  // conditions. No matching session gives 0.
  return store::sql::maybe_one<std::int64_t>(db, query, f.from, f.to, f.course_id, f.topic_id, f.include_samples)
      .value_or(0);
}

// Names and days are resolved before the session kind is looked at, so an unknown course name is
// refused even when a session id is given, although that id alone then makes up the scope.
std::expected<Scope, std::string> aufloesen(SQLite::Database& db, const Wunsch& w, bool include_samples) {
  try {
    stats::StatsFilter filter;
    if (w.von) filter.from = datum_von(db, *w.von);
    if (w.bis) filter.to = datum_von(db, *w.bis);
    auto kurs = kennung(db, w.kurs_id, w.kurs, "courses", "kurs");
    if (!kurs) return std::unexpected(std::move(kurs.error()));
    auto thema = kennung(db, w.thema_id, w.thema, "topics", "thema");
    if (!thema) return std::unexpected(std::move(thema.error()));
    filter.course_id = *kurs;
    filter.topic_id = *thema;
    filter.include_samples = include_samples;
    // Comes after "von" and replaces it, while "bis" stays. Today counts as one of the days:
    // tage=7 starts 6 days back.
    if (w.tage) filter.from = tag_zurueck(db, *w.tage - 1);
    if (!w.session) return Scope{Scope::Filter{std::move(filter)}};
    switch (w.session->art) {
      case SessionWahl::Art::Kennung: return Scope{Scope::Session{w.session->id}};
      case SessionWahl::Art::Heute:
        filter.from = tag_zurueck(db, 0);
        // Today as session replaces any "von", "bis" and "tage" with a single day; course and
        // topic still apply.
        filter.to = filter.from;
        return Scope{Scope::Filter{std::move(filter)}};
      case SessionWahl::Art::Letzte: break;
    }
    // Must run before the filter is moved into the scope, which carries both the conditions and
    // the session found under them.
    const auto id = letzte_session(db, filter);
    return Scope{Scope::FilterSession{std::move(filter), id}};
  } catch (const SQLite::Exception&) {
    return std::unexpected(AppError::from_current_exception().message());
  } catch (const AppError& e) {
    return std::unexpected(e.message());
  }
}

}  // namespace zv::api
