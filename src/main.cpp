// Entry point of the desktop program.
#include <cstdio>

#include "i18n.hpp"

int main(int, char**) {
  std::fprintf(stderr, "%s\n",
               std::string(zv::tr("ZentaVio: das Fenster-Programm ist noch nicht gebaut.",
                                  "ZentaVio: the windowed program is not built yet.")).c_str());
  return 0;
}
