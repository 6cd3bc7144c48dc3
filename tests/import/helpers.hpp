#pragma once
// Shared pieces of the import tests: the interface language per test, fixtures, and comparing
// candidates with hand-written expectations.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/i18n.hpp"
#include "transfer/import_record.hpp"

namespace zv::testing {

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override { common::i18n::set_locale("en"); }
  void TearDown() override { common::i18n::set_locale("de"); }
};

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZV_TEST_FIXTURES) + "/import/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline nlohmann::json options_of(const transfer::import_record::ParsedQuestion& q) {
  return nlohmann::json::parse(q.options_json);
}

// Compares every key the expectation names with the candidate's JSON form.
inline void expect_candidates(const std::vector<transfer::import_record::ParsedQuestion>& got,
                              const nlohmann::json& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const nlohmann::ordered_json actual = transfer::import_record::to_json(got[i]);
    for (const auto& [key, value] : expected[i].items()) {
      EXPECT_EQ(nlohmann::json(actual.at(key)), value)
          << "candidate " << i << " (" << got[i].title << "), key " << key << "; error: " << got[i].error.value_or("-");
    }
  }
}

// What a reader made of one construct: the stored body, type and options, the warnings the preview
// shows and the reader's refusal (empty: the candidate is valid).
struct Construct {
  std::string qtype, body, options;
  nlohmann::json warnings;
  std::string error;
};

inline nlohmann::json warning(const std::string& code, nlohmann::json params = nlohmann::json::object()) {
  return nlohmann::json{{"code", code}, {"params", std::move(params)}};
}

inline void expect_construct(const transfer::import_record::ParsedQuestion& q, const Construct& c) {
  EXPECT_EQ(q.qtype, c.qtype);
  EXPECT_EQ(q.body_md, c.body);
  EXPECT_EQ(q.options_json, c.options);
  EXPECT_EQ(nlohmann::json(transfer::import_record::to_json(q).at("warnings")), c.warnings);
  EXPECT_EQ(q.valid, c.error.empty()) << q.error.value_or("-");
  if (!c.error.empty()) {
    EXPECT_EQ(q.error.value_or(""), c.error);
  }
}

}  // namespace zv::testing
