// Every refusal of the restructuring commands, in German and in English.
#include "playlists/edit_fixture.hpp"

namespace zv::testing {
namespace {

class Refusals : public EditDb {};

TEST_F(Refusals, MessagesInBothLanguages) {
  const Id r = root("R");
  const Id other = root("O");
  const Id s = section(r, "S");
  const Id child = section(s, "C");
  const Id block = complex(r, "B");
  const Id holder = section(r, "H");
  const Id inner_block = complex(holder, "IB");
  const Id under_block = section(block, "UB");
  const Id other_under_block = section(complex(other, "OB"), "OUB");
  Q open;
  open.qtype = "open";
  const Id text_item = item(s, question(open));
  const Id block_item = item(block, question());
  const Id other_item = item(child, question());

  const struct {
    const char* command;
    nlohmann::json args;
    const char* de;
    const char* en;
  } cases[] = {
      {"playlist_move",
       {{"id", other}, {"parentId", s}, {"position", 0}},
       "Eine Haupt-Playlist kann nicht untergeordnet werden",
       "A main playlist cannot be nested"},
      {"playlist_move",
       {{"id", s}, {"parentId", nullptr}, {"position", 0}},
       "Nur Haupt-Playlists liegen auf oberster Ebene",
       "Only main playlists live at the top level"},
      {"playlist_move",
       {{"id", s}, {"parentId", child}, {"position", 0}},
       "Ein Knoten kann nicht in seinen eigenen Teilbaum verschoben werden",
       "A node cannot be moved into its own subtree"},
      {"playlist_node_move_to",
       {{"id", s}, {"target", s}},
       "Ein Knoten kann nicht in seinen eigenen Teilbaum verschoben werden",
       "A node cannot be moved into its own subtree"},
      {"playlist_move",
       {{"id", holder}, {"parentId", under_block}, {"position", 0}},
       "Fragenblöcke lassen sich nicht verschachteln",
       "Question blocks cannot be nested"},
      {"playlist_node_move_to",
       {{"id", holder}, {"target", under_block}},
       "Fragenblöcke lassen sich nicht verschachteln",
       "Question blocks cannot be nested"},
      {"playlist_node_move_to",
       {{"id", other}, {"target", s}},
       "Eine Haupt-Playlist lässt sich nicht in eine andere einordnen",
       "A main playlist cannot be placed inside another one"},
      {"playlist_node_copy_to",
       {{"id", inner_block}, {"target", block}},
       "Ein Fragenblock enthält nur Fragen, keine Abschnitte",
       "A question block holds only questions, not sections"},
      {"playlist_ungroup",
       {{"id", r}},
       "Eine Haupt-Playlist lässt sich nicht auflösen",
       "A main playlist cannot be dissolved"},
      {"playlist_node_copy",
       {{"id", r}},
       "Eine Haupt-Playlist wird über Duplizieren kopiert",
       "A main playlist is copied via Duplicate"},
      {"playlist_root_copy_into", {{"id", s}, {"target", other}}, "Nur Haupt-Playlists", "Main playlists only"},
      {"playlist_root_copy_into",
       {{"id", other}, {"target", block}},
       "Ein Fragenblock enthält nur Fragen, keine Abschnitte",
       "A question block holds only questions, not sections"},
      {"playlist_root_copy_into",
       {{"id", r}, {"target", child}},
       "Eine Playlist lässt sich nicht in sich selbst einfügen",
       "A playlist cannot be inserted into itself"},
      {"playlist_root_copy_into",
       {{"id", r}, {"target", other_under_block}},
       "Fragenblöcke lassen sich nicht verschachteln",
       "Question blocks cannot be nested"},
      {"playlist_items_set_priority",
       {{"ids", {text_item}}, {"priority", 5}},
       "Priorität muss 1, 2 oder 3 sein",
       "Priority must be 1, 2 or 3"},
      {"playlist_item_set_pi",
       {{"id", text_item}, {"pi", true}},
       "Peer Instruction gibt es nur für Multiple-Choice-Fragen",
       "Peer instruction is only available for multiple-choice questions"},
      {"playlist_item_set_pi",
       {{"id", block_item}, {"pi", true}},
       "Peer Instruction gibt es nicht für Fragen in einem Fragenblock",
       "Peer instruction is not available for questions in a question block"},
      {"playlist_item_swap",
       {{"a", text_item}, {"b", other_item}},
       "Nur Einträge desselben Knotens tauschen",
       "Only items of the same node can be swapped"},
  };
  for (const auto& c : cases) {
    common::i18n::set_locale("de");
    EXPECT_EQ(code_of(c.command, c.args), "invalid") << c.command << " " << c.args.dump();
    EXPECT_EQ(message_of(c.command, c.args), c.de) << c.command << " " << c.args.dump();
    common::i18n::set_locale("en");
    EXPECT_EQ(message_of(c.command, c.args), c.en) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(count("papierkorb"), 0);
}

}  // namespace
}  // namespace zv::testing
