// The question spreadsheet pasted or loaded as text, and the answer the interface is sent.
#include <nlohmann/json.hpp>

#include "eingabe.hpp"
#include "transfer/import_parse.hpp"

namespace zv::fuzz {

void one_csv(Bytes bytes) {
  answer_or_refuse([&] { (void)transfer::import_record::to_json(transfer::import_parse::parse("csv", text(bytes))); });
}

}  // namespace zv::fuzz
