// Moodle XML, and the format the import settles on by itself for the same text.
#include <nlohmann/json.hpp>

#include "eingabe.hpp"
#include "transfer/import_parse.hpp"

namespace zv::fuzz {

void one_moodle(Bytes bytes) {
  answer_or_refuse([&] { (void)transfer::import_record::to_json(transfer::import_parse::parse("xml", text(bytes))); });
  answer_or_refuse([&] { (void)transfer::import_parse::parse("auto", text(bytes)); });
}

}  // namespace zv::fuzz
