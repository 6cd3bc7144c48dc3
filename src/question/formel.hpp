#pragma once
// Formula answers: reading a typed formula into a term, evaluating it, and deciding numerically
// whether two formulas are the same function (sixteen fixed sample points).
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zv::question::formel {

using Namen = std::set<std::string>;  // byte order

struct Tok {
  enum class Art { Zahl, Name, Operator, Auf, Zu };
  Art art;
  double zahl = 0;
  std::string name;
  char op = 0;
};

struct Term {
  enum class Art { Zahl, Variable, Negation, Binaer, Funktion };
  Art art = Art::Zahl;
  double zahl = 0;
  std::string name;         // variable or function name
  char op = 0;              // + - * / ^
  std::vector<Term> teile;  // operands: one for negation and call, two for a binary operation

  bool operator==(const Term&) const = default;
};

// Recursive descent over the tokens; refuses nesting deeper than a fixed limit instead of
// running out of stack.
class Leser {
 public:
  explicit Leser(std::vector<Tok> toks) : toks_(std::move(toks)) {}
  // The whole token list as one term, or the German error text.
  std::expected<Term, std::string> term();

 private:
  Term summe();
  Term produkt();
  Term vorzeichen();
  Term potenz();
  Term atom();
  const Tok* naechstes() const;
  bool ist_op(char op) const;

  std::vector<Tok> toks_;
  std::size_t pos_ = 0;
  std::size_t tiefe_ = 0;
  class Tiefe;
};

// Term of the text, splitting runs of letters by the known names; or the German error text.
std::expected<Term, std::string> lesen(std::string_view text, const Namen& bekannt);
void variablen_in(const Term& term, Namen& namen);

using Belegung = std::function<std::optional<double>(const std::string&)>;
double wert(const Term& term, const Belegung& belegung);

bool gleichwertig(const Term& a, const Term& b);

Namen variablen_der_frage(const nlohmann::json& options);
std::vector<std::string> loesungen(const nlohmann::json& options);

enum Bewertung : int { Falsch = 0, Richtig = 1, Unlesbar = 2 };
int richtig(const nlohmann::json& options, std::string_view antwort);

// Notation with blanks dropped and operator glyphs unified, for grouping answers.
std::string schreibweise(std::string_view antwort);

}  // namespace zv::question::formel
