/*
 * Checks the rule that accepts or refuses one upload entry, a JSON object with ref, name, mime and
 * size, and then the lookup of a MIME type by file extension. One accepted entry is the base; a
 * helper applies the changes of each table row to it, so a row shows just the field under test and
 * the verdict expected for it.
 */
#include "media/upload.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "media/media.hpp"

namespace zv {
namespace {

TEST(UploadEntry, Validity) {
  const std::string ref = std::string(64, 'a') + ".pdf";
  // A null in the changes erases the key instead of storing null, so the row with a null size
  // tests an entry without any size.
  auto entry = [&](nlohmann::json changes) {
    nlohmann::json e = {{"ref", ref}, {"name", "Bericht.pdf"}, {"mime", "application/pdf"}, {"size", 10}};
    for (const auto& [k, v] : changes.items()) {
      if (v.is_null()) {
        e.erase(k);
      } else {
        e[k] = v;
      }
    }
    return e;
  };
  struct Case {
    nlohmann::json entry;
    bool ok;
  };
  // The size limit is inclusive: 52428800 passes and 52428801 fails. A size of 1.0 fails because
  // it is a JSON float, although its value is whole.
  const Case cases[] = {
      {entry(nlohmann::json::object()), true},
      {entry({{"ref", std::string(64, 'A') + ".png"}, {"size", 0}}), true},
      {entry({{"size", 52428800}}), true},
      {entry({{"size", 52428801}}), false},
      {entry({{"size", -1}}), false},
      {entry({{"size", 1.0}}), false},
      {entry({{"size", "10"}}), false},
      {entry({{"name", std::string(120, 'x')}}), true},
      {entry({{"name",
               [] {
                 std::string s;
                 for (int i = 0; i < 120; ++i) s += "ä";
                 return s;
               }()}}),
       true},  // characters, not bytes
      {entry({{"name", std::string(121, 'x')}}), false},
      {entry({{"name", ""}}), false},
      {entry({{"mime", 5}}), false},
      {entry({{"ref", std::string(64, 'a') + ".PNG"}}), false},
      {entry({{"ref", std::string(64, 'a') + ".jpeg"}}), false},
      {entry({{"ref", std::string(64, 'a') + ".pdf.pdf"}}), false},
      {entry({{"ref", std::string(64, 'a')}}), false},
      {entry({{"ref", std::string(64, 'a') + "."}}), false},
      {entry({{"ref", std::string(65, 'a') + ".pdf"}}), false},
      {entry({{"ref", std::string(63, 'a') + "g.pdf"}}), false},
      {entry({{"deleted", true}}), false},
      {entry({{"size", nullptr}}), false},
      {nlohmann::json::array(), false},
  };
  // The replace handler keeps dump from throwing on invalid UTF-8 while a failure message is
  // built.
  for (const auto& c : cases)
    EXPECT_EQ(media::upload::gueltig(c.entry), c.ok)
        << c.entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  EXPECT_EQ(media::upload::mime_fuer("md"), "text/markdown");
  EXPECT_FALSE(media::upload::mime_fuer("").has_value());
}

}  // namespace
}  // namespace zv
