#include "store/papierkorb.hpp"

namespace zv::store::papierkorb {

void geloeschtes_vermerken(SQLite::Database&, const std::vector<RowRef>&, bool) {}

}  // namespace zv::store::papierkorb
