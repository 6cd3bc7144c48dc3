/*
 * Lets a statistics test check the program's figures against a second calculation made from the
 * same database file. A test turns the names in its filter into ids with with_ids, gives the same
 * filter to the program and to oracle, and compares the two results. The helpers share the
 * function-local static behind archive, so whichever is called first builds the database.
 */
#pragma once
// The generated archive of the statistics tests, built once per test program, and the
// independent Python reference read over it for one filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "archive.hpp"
#include "store/helpers.hpp"
#include "store/store.hpp"

namespace zv::stats_testing {

using nlohmann::json;
using store::Store;

// The order of the members matters: they are initialised from top to bottom, as each needs the one
// before, and destroyed in reverse, so the store goes before its directory.
struct Archive {
  store::testing::TempDir dir;
  std::filesystem::path file = dir / "zentavio.db";
  Store store = Store::open(file);
  ArchiveIds ids = build_archive(store, 20240301, {24, 7, 6});
};

inline Archive& archive() {
  static Archive a;
  return a;
}

inline json oracle(const json& filter) {
  auto& a = archive();
  const auto filter_file = a.dir / "filter.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the interpreter opens it.
  std::ofstream(filter_file) << filter.dump();
  // Debian's interpreter where present: version-manager shims cost seconds per start.
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string command =
      python + " '" ZV_TEST_FIXTURES "/stats/oracle.py' '" + a.file.string() + "' '" + filter_file.string() + "'";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[65536];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // A non-zero exit status is recorded as a failure with the command; if the script also printed
    // nothing, the parse below throws.
    EXPECT_EQ(pclose(p), 0) << command;
  }
  return json::parse(out);
}

inline json with_ids(json f) {
  const auto& ids = archive().ids;
  const std::map<std::string, std::int64_t> named = {
      {"course_a", ids.course_a},       {"course_sample", ids.course_sample}, {"topic_root", ids.topic_root},
      {"topic_child", ids.topic_child}, {"topic_sample", ids.topic_sample},   {"topic_archived", ids.topic_archived}};
  // A numeric id passes through unchanged, and a name not in the map makes at throw.
  for (const char* key : {"course_id", "topic_id"})
    if (f.contains(key) && f[key].is_string()) f[key] = named.at(f[key].get<std::string>());
  return f;
}

}  // namespace zv::stats_testing
