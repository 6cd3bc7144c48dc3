#pragma once
// Read-mostly views of playlist nodes: notes and their targets, the node info (path and booked
// time), the print data of a subtree and the flat list of all nodes.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "playlists/playlists.hpp"
#include "bank/questions.hpp"

namespace zv::playlists::playlist_views {

using Id = std::int64_t;

// ---- Notes ----------------------------------------------------------------------------------

// Stores the note trimmed (blank clears it); `updated_at` stays.
void note_set(SQLite::Database& db, Id node, std::string_view note);
// The node and its chain up to the main playlist, the nodes below it in tree order, then the topic
// tree of the questions its subtree holds.
std::vector<bank::questions::MerkZiel> note_targets(SQLite::Database& db, Id node);

// ---- Node info, print data, node list ---------------------------------------------------------

struct NodeInfo {
  std::string path;  // main playlist › … › node
  double time_s = 0;
  Id root_id = 0;
};

struct PrintQuestion {
  Id node_id = 0;
  Id question_id = 0;
  std::string title;
  std::string qtype;
  std::string body_md;
  std::string options_json;
  std::string solution_md;
  std::int64_t sort_order = 0;
};

struct PrintData {
  std::string path;
  std::vector<playlists::PlaylistNode> nodes;
  std::vector<PrintQuestion> questions;  // by node id, then slot, then item id
};

struct PlaylistNodeFlat {
  Id id = 0;
  std::optional<Id> parent_id;
  Id root_id = 0;
  std::string kind;
  std::string name;
  std::int64_t sort_order = 0;
  std::string i18n_json;
};

// Names translated into `lang` where a translation is not blank; without a language base names.
NodeInfo node_info(SQLite::Database& db, Id node, const std::optional<std::string>& lang);
PrintData print_data(SQLite::Database& db, Id node, const std::optional<std::string>& lang);
std::vector<PlaylistNodeFlat> playlist_nodes_all(SQLite::Database& db);

nlohmann::ordered_json to_json(const NodeInfo& i);
nlohmann::ordered_json to_json(const PrintQuestion& q);
nlohmann::ordered_json to_json(const PrintData& d);
nlohmann::ordered_json to_json(const PlaylistNodeFlat& n);

}  // namespace zv::playlists::playlist_views
