// One row of a foreign database as the merge checks it before copying. The input names a table
// of this schema (first byte; even bytes pick the questions) and its values, separated by NUL
// bytes, each led by its storage class: "n" null, "i" integer, "r" real, "b" blob, anything else
// text (the rest of the piece). The values fill the columns the check reads first (a question's
// type, options, title, texts, time and difficulty, then dates, then JSON texts), then the rest.
#include <algorithm>
#include <charconv>

#include "datenordner/zusammenfuehren_katalog.hpp"
#include "datenordner/zusammenfuehren_zeile.hpp"
#include "eingabe.hpp"
#include "store/store.hpp"

namespace zv::fuzz {

namespace {

namespace zk = datenordner::zusammenfuehren_katalog;
namespace zw = datenordner::zusammenfuehren_werte;

const std::vector<zk::Tabelle>& schema() {
  static const auto tabellen = [] {
    auto db = store::Store::open_in_memory();
    return db.with([](SQLite::Database& c) { return zk::tabellen(c); });
  }();
  return tabellen;
}

zw::Wert wert(std::string_view piece) {
  if (piece.empty()) return std::string();
  const std::string_view rest = piece.substr(1);
  switch (piece[0]) {
    case 'n': return std::monostate{};
    case 'i': {
      std::int64_t v = 0;
      std::from_chars(rest.data(), rest.data() + rest.size(), v);
      return v;
    }
    case 'r': {
      double v = 0;
      std::from_chars(rest.data(), rest.data() + rest.size(), v);
      return v;
    }
    case 'b': return zw::Blob{std::string(rest)};
    default: return std::string(rest);
  }
}

// Positions of the table's columns in the order the input fills them.
std::vector<std::size_t> fill_order(const zk::Tabelle& t) {
  static const std::vector<std::string_view> first = {"qtype",       "options_json",  "title",     "body_md",
                                                      "solution_md", "time_budget_s", "difficulty"};
  const auto rank = [&](const std::string& name) -> std::size_t {
    for (std::size_t i = 0; i < first.size(); ++i)
      if (name == first[i]) return i;
    if (name.ends_with("_at")) return first.size();
    if (name.ends_with("_json")) return first.size() + 1;
    return first.size() + 2;
  };
  std::vector<std::size_t> order(t.spalten.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rank(t.spalten[a]) < rank(t.spalten[b]); });
  return order;
}

}  // namespace

void one_merge(Bytes bytes) {
  const auto& tabellen = schema();
  if (bytes.empty()) return;
  const zk::Tabelle* t = nullptr;
  if (bytes[0] % 2 == 0)
    for (const auto& candidate : tabellen)
      if (candidate.name == "questions") t = &candidate;
  if (t == nullptr) t = &tabellen[bytes[0] % tabellen.size()];
  std::vector<zw::Wert> werte(t->spalten.size());
  std::string_view rest = text(bytes).substr(1);
  for (const std::size_t column : fill_order(*t)) {
    const auto end = rest.find('\0');
    werte[column] = wert(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  answer_or_refuse([&] { (void)datenordner::zusammenfuehren_zeile::annehmbar(*t, werte); });
}

}  // namespace zv::fuzz
