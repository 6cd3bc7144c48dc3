// The strict reader on any value, written back as the program writes values, and on a typed
// record with a nested list, both with the options the program's callers use.
#include <nlohmann/json.hpp>

#include "common/json/strict.hpp"
#include "eingabe.hpp"

namespace zv::fuzz {

namespace {

namespace sj = common::json;

struct Teil {
  std::string id;
  std::optional<std::string> text;
  std::vector<std::uint32_t> zahlen;
  std::vector<Teil> teile;
  nlohmann::json rest;
};

const sj::Record<Teil>& record_of(sj::Tag<Teil>);

const sj::Record<Teil>& teil_record() {
  static const auto r = sj::Record<Teil>("struct Teil")
                            .required("id", &Teil::id)
                            .field("text", &Teil::text)
                            .field("zahlen", &Teil::zahlen)
                            .tree("teile", &Teil::teile)
                            .field("rest", &Teil::rest);
  return r;
}

const sj::Record<Teil>& record_of(sj::Tag<Teil>) { return teil_record(); }

}  // namespace

void one_json(Bytes bytes) {
  const std::string_view t = text(bytes);
  if (const auto value = sj::parse(t)) {
    const std::string written = sj::dump(*value);
    // What the program writes it reads back.
    if (!sj::parse(written)) __builtin_trap();
  }
  (void)sj::parse(t, {.max_depth = 16, .last_repeat_wins = true, .byte_columns = true, .first_value_only = true});
  (void)teil_record().read(t);
  (void)teil_record().read(t, {.skip_unknown_keys = true});
}

}  // namespace zv::fuzz
