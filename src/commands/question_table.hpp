#pragma once
// Commands of the question spreadsheet: the export of chosen questions and the empty template.
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/export_tabelle.hpp"

namespace zv::store {
class Store;
}

namespace zv::commands {
class Registry;
}

namespace zv::commands::question_table {

// Loads and converts the questions under the store's lock, then writes the workbook after the lock
// is released, so a slow disk does not stall other store users. An unknown id fails the whole
// export before anything is written.
zv::transfer::export_tabelle::ExportStats questions_export_table(store::Store& store,
                                                                 const std::vector<std::int64_t>& question_ids,
                                                                 const std::string& path, const std::string& lang);

void bind(Registry& registry);

}  // namespace zv::commands::question_table
