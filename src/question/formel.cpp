#include "question/formel.hpp"

#include "question/cloze.hpp"
#include "common/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace zv::question::formel {

namespace {

// Generous for any real formula, small enough that neither the parser nor evaluating or
// destroying the term can exhaust the stack. The nesting limit counts parser levels: about
// three per bracket, one per sign, function or exponent.
constexpr std::size_t kMaxToks = 1000;
constexpr std::size_t kMaxTiefe = 200;

constexpr double kPi = 3.141592653589793;
constexpr double kE = 2.718281828459045;

constexpr std::array<double, 16> kProben = {0.37,  1.13,  2.71,  0.59,  1.87, 3.29, 0.83,  1.41,
                                            -0.47, -1.29, -2.33, -0.71, 2.17, 0.23, -1.73, 1.61};
constexpr std::size_t kMindestTreffer = 8;

constexpr std::array<std::string_view, 14> kFunktionen = {"sin",  "cos",  "tan", "asin", "acos", "atan", "sinh",
                                                          "cosh", "tanh", "exp", "ln",   "log",  "sqrt", "abs"};

struct Fehler {
  std::string text;
};

std::string in_anfuehrung(std::string_view s) { return "„" + std::string(s) + "“"; }

bool ist_funktion(std::string_view name) {
  return std::find(kFunktionen.begin(), kFunktionen.end(), name) != kFunktionen.end();
}

std::string_view laengste_funktion_am_anfang(std::string_view rest) {
  std::string_view best;
  for (const auto f : kFunktionen)
    if (rest.starts_with(f) && f.size() > best.size()) best = f;
  return best;
}

bool ist_ziffer(char32_t c) { return c >= U'0' && c <= U'9'; }
bool ist_trenner(char32_t c) { return c == U',' || c == U'.'; }

int hochziffer(char32_t c) {
  switch (c) {
    case U'⁰': return 0;
    case U'¹': return 1;
    case U'²': return 2;
    case U'³': return 3;
    default: return (c >= U'⁴' && c <= U'⁹') ? static_cast<int>(c - U'⁴') + 4 : -1;
  }
}

bool ist_buchstabe(char32_t c) {
  if (c == U'π') return false;
  return (c < 0x80) ? ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) : common::text::is_alphabetic(c);
}

char32_t code_point_at(std::string_view s, std::size_t i) { return common::text::next_code_point(s, i); }

Tok op_tok(char op) { return {Tok::Art::Operator, 0, {}, op}; }
Tok name_tok(std::string name) { return {Tok::Art::Name, 0, std::move(name), 0}; }

// Step 1: characters to tokens.
std::vector<Tok> zerlegen(std::string_view s) {
  std::vector<Tok> toks;
  std::size_t i = 0;
  while (i < s.size()) {
    if (toks.size() > kMaxToks) throw Fehler{"Term zu lang"};
    const std::size_t start = i;
    std::size_t after = i;
    const char32_t c = common::text::next_code_point(s, after);
    if (common::text::is_white_space(c)) {
      i = after;
      continue;
    }
    if (ist_ziffer(c) || (ist_trenner(c) && after < s.size() && ist_ziffer(code_point_at(s, after)))) {
      bool trenner = false;
      while (i < s.size() && (ist_ziffer(static_cast<unsigned char>(s[i])) || (!trenner && ist_trenner(s[i])))) {
        trenner = trenner || ist_trenner(s[i]);
        ++i;
      }
      const auto zahl_text = s.substr(start, i - start);
      const auto zahl = question::cloze::as_number(zahl_text);
      if (!zahl) throw Fehler{"Zahl " + in_anfuehrung(zahl_text)};
      toks.push_back({Tok::Art::Zahl, *zahl, {}, 0});
      continue;
    }
    if (const int ziffer = hochziffer(c); ziffer >= 0) {
      toks.push_back(op_tok('^'));
      toks.push_back({Tok::Art::Zahl, static_cast<double>(ziffer), {}, 0});
      i = after;
      continue;
    }
    if (c == U'π' || c == U'√') {
      toks.push_back(name_tok(c == U'π' ? "pi" : "sqrt"));
      i = after;
      continue;
    }
    if (ist_buchstabe(c)) {
      i = after;
      while (i < s.size()) {
        std::size_t next = i;
        const char32_t d = common::text::next_code_point(s, next);
        if (!ist_buchstabe(d) && d != U'_') break;
        i = next;
      }
      toks.push_back(name_tok(std::string(s.substr(start, i - start))));
      continue;
    }
    i = after;
    switch (c) {
      case U'+': toks.push_back(op_tok('+')); continue;
      case U'-':
      case U'–':
      case U'−': toks.push_back(op_tok('-')); continue;
      case U'*':
        if (i < s.size() && s[i] == '*') {
          ++i;
          toks.push_back(op_tok('^'));
        } else {
          toks.push_back(op_tok('*'));
        }
        continue;
      case U'·':
      case U'×':
      case U'⋅': toks.push_back(op_tok('*')); continue;
      case U'/':
      case U':':
      case U'÷': toks.push_back(op_tok('/')); continue;
      case U'^': toks.push_back(op_tok('^')); continue;
      case U'(':
      case U'[':
      case U'{': toks.push_back({Tok::Art::Auf, 0, {}, 0}); continue;
      case U')':
      case U']':
      case U'}': toks.push_back({Tok::Art::Zu, 0, {}, 0}); continue;
      default: {
        std::string zeichen;
        common::text::append_utf8(zeichen, c);
        throw Fehler{"Zeichen " + in_anfuehrung(zeichen)};
      }
    }
  }
  return toks;
}

// Step 2: a run of letters becomes known names, functions, pi or single letters.
void namen_teilen(std::string_view rest, const Namen& bekannt, std::vector<Tok>& out) {
  while (!rest.empty()) {
    if (out.size() > kMaxToks) throw Fehler{"Term zu lang"};
    const auto funktion = laengste_funktion_am_anfang(rest);
    std::string_view bekannter;
    for (const auto& n : bekannt)
      if (!n.empty() && rest.starts_with(n) && n.size() > bekannter.size()) bekannter = n;
    std::string_view teil;
    if (!bekannter.empty() && (common::text::code_points(bekannter) >= 2 || funktion.empty()))
      teil = bekannter;
    else if (!funktion.empty())
      teil = funktion;
    else if (rest.starts_with("pi"))
      teil = "pi";
    else
      teil = common::text::first_code_points(rest, 1);
    out.push_back(name_tok(std::string(teil)));
    rest.remove_prefix(teil.size());
  }
}

Term zahl(double z) { return {Term::Art::Zahl, z, {}, 0, {}}; }
Term binaer(char op, Term a, Term b) {
  Term t{Term::Art::Binaer, 0, {}, op, {}};
  t.teile.reserve(2);
  t.teile.push_back(std::move(a));
  t.teile.push_back(std::move(b));
  return t;
}
Term einstellig(Term::Art art, std::string name, Term arg) {
  Term t{art, 0, std::move(name), 0, {}};
  t.teile.push_back(std::move(arg));
  return t;
}

double funktion_anwenden(std::string_view f, double x) {
  if (f == "sin") return std::sin(x);
  if (f == "cos") return std::cos(x);
  if (f == "tan") return std::tan(x);
  if (f == "asin") return std::asin(x);
  if (f == "acos") return std::acos(x);
  if (f == "atan") return std::atan(x);
  if (f == "sinh") return std::sinh(x);
  if (f == "cosh") return std::cosh(x);
  if (f == "tanh") return std::tanh(x);
  if (f == "exp") return std::exp(x);
  if (f == "ln") return std::log(x);
  if (f == "log") return std::log10(x);
  if (f == "sqrt") return std::sqrt(x);
  if (f == "abs") return std::fabs(x);
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

class Leser::Tiefe {
 public:
  explicit Tiefe(Leser& l) : l_(l) {
    if (++l_.tiefe_ > kMaxTiefe) throw Fehler{"Term zu tief verschachtelt"};
  }
  ~Tiefe() { --l_.tiefe_; }
  Tiefe(const Tiefe&) = delete;
  Tiefe& operator=(const Tiefe&) = delete;

 private:
  Leser& l_;
};

const Tok* Leser::naechstes() const { return pos_ < toks_.size() ? &toks_[pos_] : nullptr; }

bool Leser::ist_op(char op) const {
  const auto* t = naechstes();
  return t && t->art == Tok::Art::Operator && t->op == op;
}

std::expected<Term, std::string> Leser::term() {
  try {
    pos_ = 0;
    tiefe_ = 0;
    auto t = summe();
    if (pos_ < toks_.size()) return std::unexpected("Rest nach dem Term");
    return t;
  } catch (Fehler& f) {
    return std::unexpected(std::move(f.text));
  }
}

Term Leser::summe() {
  Tiefe tiefe(*this);
  auto links = produkt();
  while (ist_op('+') || ist_op('-')) {
    const char op = toks_[pos_++].op;
    links = binaer(op, std::move(links), produkt());
  }
  return links;
}

Term Leser::produkt() {
  auto links = vorzeichen();
  while (const auto* t = naechstes()) {
    if (ist_op('*') || ist_op('/')) {
      const char op = toks_[pos_++].op;
      links = binaer(op, std::move(links), vorzeichen());
    } else if (t->art == Tok::Art::Zahl || t->art == Tok::Art::Name || t->art == Tok::Art::Auf) {
      links = binaer('*', std::move(links), potenz());
    } else {
      break;
    }
  }
  return links;
}

Term Leser::vorzeichen() {
  Tiefe tiefe(*this);
  while (ist_op('+')) ++pos_;
  if (ist_op('-')) {
    ++pos_;
    return einstellig(Term::Art::Negation, {}, vorzeichen());
  }
  return potenz();
}

Term Leser::potenz() {
  auto basis = atom();
  if (!ist_op('^')) return basis;
  ++pos_;
  return binaer('^', std::move(basis), vorzeichen());
}

Term Leser::atom() {
  Tiefe tiefe(*this);
  const auto* t = naechstes();
  if (!t) throw Fehler{"Term endet zu früh"};
  ++pos_;
  switch (t->art) {
    case Tok::Art::Zahl: return zahl(t->zahl);
    case Tok::Art::Name: {
      if (t->name == "pi") return zahl(kPi);
      if (ist_funktion(t->name)) {
        const auto* n = naechstes();
        auto arg = (n && n->art == Tok::Art::Auf) ? atom() : potenz();
        return einstellig(Term::Art::Funktion, t->name, std::move(arg));
      }
      return {Term::Art::Variable, 0, t->name, 0, {}};
    }
    case Tok::Art::Auf: {
      auto innen = summe();
      const auto* zu = naechstes();
      if (!zu || zu->art != Tok::Art::Zu) throw Fehler{"Klammer fehlt"};
      ++pos_;
      return innen;
    }
    case Tok::Art::Zu: throw Fehler{"Klammer zu viel"};
    case Tok::Art::Operator: break;
  }
  throw Fehler{in_anfuehrung(std::string(1, t->op)) + " an dieser Stelle"};
}

std::expected<Term, std::string> lesen(std::string_view text, const Namen& bekannt) {
  std::vector<Tok> toks;
  try {
    for (auto& tok : zerlegen(text)) {
      if (tok.art == Tok::Art::Name)
        namen_teilen(tok.name, bekannt, toks);
      else
        toks.push_back(std::move(tok));
    }
    if (toks.size() > kMaxToks) return std::unexpected("Term zu lang");
  } catch (Fehler& f) {
    return std::unexpected(std::move(f.text));
  }
  if (toks.empty()) return std::unexpected("leer");
  return Leser(std::move(toks)).term();
}

void variablen_in(const Term& term, Namen& namen) {
  if (term.art == Term::Art::Variable) namen.insert(term.name);
  for (const auto& teil : term.teile) variablen_in(teil, namen);
}

double wert(const Term& term, const Belegung& belegung) {
  switch (term.art) {
    case Term::Art::Zahl: return term.zahl;
    case Term::Art::Variable:
      if (const auto v = belegung(term.name)) return *v;
      return term.name == "e" ? kE : std::numeric_limits<double>::quiet_NaN();
    case Term::Art::Negation: return -wert(term.teile[0], belegung);
    case Term::Art::Funktion: return funktion_anwenden(term.name, wert(term.teile[0], belegung));
    case Term::Art::Binaer: break;
  }
  const double a = wert(term.teile[0], belegung);
  const double b = wert(term.teile[1], belegung);
  switch (term.op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    case '/': return a / b;
    default: return std::pow(a, b);
  }
}

bool gleichwertig(const Term& a, const Term& b) {
  Namen namen;
  variablen_in(a, namen);
  variablen_in(b, namen);
  // A lone e is Euler's number here as everywhere else, so e^x and exp(x) agree.
  namen.erase("e");
  const std::vector<std::string> reihe(namen.begin(), namen.end());

  std::size_t gezaehlt = 0;
  for (std::size_t i = 0; i < kProben.size(); ++i) {
    const Belegung belegung = [&](const std::string& name) -> std::optional<double> {
      const auto it = std::lower_bound(reihe.begin(), reihe.end(), name);
      if (it == reihe.end() || *it != name) return std::nullopt;
      const auto k = static_cast<std::size_t>(it - reihe.begin());
      return kProben[(i + 5 * k) % kProben.size()] * (1.0 + 0.1 * static_cast<double>(k));
    };
    const double x = wert(a, belegung);
    const double y = wert(b, belegung);
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    if (std::fabs(x - y) > std::max(1e-7 * std::max(std::fabs(x), std::fabs(y)), 1e-9)) return false;
    ++gezaehlt;
  }
  return gezaehlt >= kMindestTreffer;
}

Namen variablen_der_frage(const nlohmann::json& options) {
  Namen namen;
  if (options.is_object()) {
    if (const auto v = options.find("variables"); v != options.end() && v->is_array())
      for (const auto& n : *v)
        if (n.is_string()) namen.insert(n.get<std::string>());
    if (!namen.empty()) return namen;
    for (const auto& loesung : loesungen(options))
      if (const auto term = lesen(loesung, {})) variablen_in(*term, namen);
    namen.erase("e");
  }
  return namen;
}

std::vector<std::string> loesungen(const nlohmann::json& options) {
  std::vector<std::string> out;
  if (!options.is_object()) return out;
  const auto a = options.find("answers");
  if (a == options.end() || !a->is_array()) return out;
  for (const auto& s : *a)
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

int richtig(const nlohmann::json& options, std::string_view antwort) {
  const auto vars = variablen_der_frage(options);
  const auto term = lesen(antwort, vars);
  if (!term) return Unlesbar;
  Namen benutzt;
  variablen_in(*term, benutzt);
  for (const auto& n : benutzt)
    if (n != "e" && !vars.contains(n)) return Falsch;
  for (const auto& loesung : loesungen(options)) {
    const auto soll = lesen(loesung, vars);
    if (soll && gleichwertig(*term, *soll)) return Richtig;
  }
  return Falsch;
}

std::string schreibweise(std::string_view antwort) {
  std::string gemappt;
  for (std::size_t i = 0; i < antwort.size();) {
    const std::size_t start = i;
    const char32_t c = common::text::next_code_point(antwort, i);
    if (common::text::is_white_space(c)) continue;
    switch (c) {
      case U',': gemappt += '.'; break;
      case U':':
      case U'÷': gemappt += '/'; break;
      case U'·':
      case U'×':
      case U'⋅': gemappt += '*'; break;
      case U'–':
      case U'−': gemappt += '-'; break;
      default: gemappt.append(antwort.substr(start, i - start));
    }
  }
  std::string out;
  for (std::size_t i = 0; i < gemappt.size(); ++i) {
    if (gemappt[i] == '*' && i + 1 < gemappt.size() && gemappt[i + 1] == '*') {
      out += '^';
      ++i;
    } else {
      out += gemappt[i];
    }
  }
  return out;
}

}  // namespace zv::question::formel
