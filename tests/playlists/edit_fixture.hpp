#pragma once
// The playlist database of the playlist tests with the restructuring commands and the trash bound,
// and readers for slot orders.
#include "commands/papierkorb.hpp"
#include "commands/playlist_edit.hpp"
#include "common/i18n.hpp"
#include "playlists/fixture.hpp"

namespace zv::testing {

class EditDb : public PlaylistDb {
 protected:
  EditDb() {
    bind_area(&commands::playlist_edit::bind);
    bind_area(&commands::papierkorb::bind);
    common::i18n::set_locale("de");
  }
  ~EditDb() override { common::i18n::set_locale("de"); }

  // The node's slots in slot order, "i<id>" for items and "n<id>" for child nodes.
  std::vector<std::string> slots(Id node) {
    std::vector<std::string> out;
    with([&](SQLite::Database& db) {
      for (const auto& s : playlists::slots_of(db, node))
        out.push_back((s.kind == playlists::SlotKind::Item ? "i" : "n") + std::to_string(s.id));
    });
    return out;
  }
  static std::string I(Id id) { return "i" + std::to_string(id); }
  static std::string N(Id id) { return "n" + std::to_string(id); }

  std::int64_t sort_of_node(Id id) { return one<std::int64_t>("SELECT sort_order FROM playlists WHERE id = ?1", id); }
  std::int64_t sort_of_item(Id id) {
    return one<std::int64_t>("SELECT sort_order FROM playlist_items WHERE id = ?1", id);
  }
  std::string name_of(Id id) { return one<std::string>("SELECT name FROM playlists WHERE id = ?1", id); }
  std::string i18n_of(Id id) { return one<std::string>("SELECT i18n_json FROM playlists WHERE id = ?1", id); }
  Id count(const std::string& table) { return one<Id>("SELECT count(*) FROM " + table); }
  // The error message of a refused command.
  std::string message_of(const std::string& name, const nlohmann::json& args) {
    const auto e = fails(name, args);
    return e.is_object() ? e.value("message", "") : e.dump();
  }
  Id complex(Id parent, const std::string& name = "B") {
    const Id id = section(parent, name);
    ok("playlist_set_complex", {{"id", id}, {"complex", true}, {"i18nJson", "{}"}});
    return id;
  }
};

}  // namespace zv::testing
