/*
 * Fills an open database with a small fixed topic tree and playlist tree, so tests can quote their
 * ids and uids literally; the topics and playlists tables must exist and these ids must still be
 * free.
 */
#pragma once
#include <SQLiteCpp/Database.h>

namespace zv::handover::testing {

// Topics Mathe(1) > Bruch(2) > Kürzen(3), Physik(4); root playlist Woche(10) > Tag(11).
inline void pflanze_baum(SQLite::Database& db) {
  db.exec(R"(INSERT INTO topics (id, parent_id, name, sort_order, uid) VALUES
               (1, NULL, 'Mathe', 0, 'aaaa0000000000000000000000000001'),
               (2, 1, 'Bruch', 0, 'aaaa0000000000000000000000000002'),
               (3, 2, 'Kürzen', 0, 'aaaa0000000000000000000000000003'),
               (4, NULL, 'Physik', 1, 'aaaa0000000000000000000000000004');
             INSERT INTO playlists (id, parent_id, kind, name, uid) VALUES
               (10, NULL, 'root', 'Woche', 'bbbb0000000000000000000000000010');)");
  // Row 10 has to be inserted first: the child copies its kind from there, and without that row
  // the SELECT yields nothing and no child is created.
  db.exec(
      "INSERT INTO playlists (id, parent_id, kind, name, uid) SELECT 11, 10, kind, 'Tag', "
      "'bbbb0000000000000000000000000011' FROM playlists WHERE id = 10");
}

}  // namespace zv::handover::testing
