/*
 * Parses the input as Aiken questions and turns the result into JSON, tolerating refusals.
 */
#include <nlohmann/json.hpp>

#include "eingabe.hpp"
#include "transfer/import_parse.hpp"

namespace zv::fuzz {

void one_aiken(Bytes bytes) {
  answer_or_refuse(
      [&] { (void)transfer::import_record::to_json(transfer::import_parse::parse("aiken", text(bytes))); });
}

}  // namespace zv::fuzz
