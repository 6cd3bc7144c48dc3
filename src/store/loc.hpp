#pragma once
// Stored titles, question texts, option texts, topic and playlist names in the display language of
// one report, with the base text wherever no translation exists. Made inside one Store::with
// closure and dropped with it; reads each question's and topic's translations at most once.
// Nothing here fails: where nothing can be read, the given text stays.
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace zv::store::loc {

class Loc {
 public:
  // The language is normalised (question::qlang::normalize); none means "de".
  Loc(SQLite::Database& db, std::optional<std::string_view> sprache);
  ~Loc();
  Loc(const Loc&) = delete;
  Loc& operator=(const Loc&) = delete;

  const std::string& sprache() const noexcept { return sprache_; }

  // Each replaces `text` by the translation when that is a non-blank string.
  void titel(std::int64_t frage_id, std::string& text);
  // A cloze body stays: its gaps belong to the base text.
  void fragetext(std::int64_t frage_id, std::string_view qtype, std::string& text);
  // The text of one choice, item or category with this id.
  void option(std::int64_t frage_id, std::string_view option_id, std::string& text);
  // The question's options (its options_json value) with every translated option text applied.
  nlohmann::json optionen(std::int64_t frage_id, const nlohmann::json& options);
  void thema(std::int64_t thema_id, std::string& name);
  // The topic name of the question's topic, when it has one and a name was given.
  void thema_der_frage(std::int64_t frage_id, std::optional<std::string>& thema_name);
  // Playlist node names are read on every call.
  void knoten(std::int64_t knoten_id, std::string& name);

 private:
  struct Caches;
  const nlohmann::json& frage(std::int64_t id);

  SQLite::Database& db_;
  std::string sprache_;
  std::unique_ptr<Caches> caches_;
};

}  // namespace zv::store::loc
