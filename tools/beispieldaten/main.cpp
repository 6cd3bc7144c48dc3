// Builds the shipped sample files from the authored content: one database per interface language
// (German base texts with English variants, and the reverse) and the content-named images.
//
//   zv_beispieldaten QUELLE ZIEL
//
// QUELLE holds einstieg.json, fragetypen.json and media/*.svg; ZIEL receives zentavio.db,
// zentavio.en.db and media/. Everything is derived from the source: the same source gives the same
// files, row for row.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "beispieldaten/schreiber.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zv_beispieldaten QUELLE ZIEL\n";
    return 2;
  }
  try {
    zv::tools::beispieldaten::erzeugen(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "zv_beispieldaten: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
