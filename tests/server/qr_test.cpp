/*
 * Checks the QR encoder through its two outputs: the version chosen for a text and the SVG drawn
 * from it. The SVG is examined as plain text, by searching for attributes and path fragments, so a
 * change in how it is written can break these tests even if the picture stays the same.
 */
#include "server/qr.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace zv::server {
namespace {

// Gives the side length only when width, height and both viewBox extents agree. The failures, -1
// for no match and -2 for unequal numbers, can never equal an expected width.
int svg_width(const std::string& svg) {
  std::smatch m;
  if (!std::regex_search(svg, m, std::regex("width=\"(\\d+)\" height=\"(\\d+)\" viewBox=\"0 0 (\\d+) (\\d+)\"")))
    return -1;
  if (m[1] != m[2] || m[1] != m[3] || m[1] != m[4]) return -2;
  return std::stoi(m[1]);
}

TEST(QrSvg, VersionAndPixelSize) {
  struct Case {
    std::string text;
    int version;
    int width;
  };
  // Width is the modules per side plus a quiet zone of 4 on both sides, times the pixels per
  // module. Version 1 has 21 modules: (21 + 8) * 9 = 261.
  const std::vector<Case> cases = {
      {"a", 1, 29 * 9},
      {std::string(40, 'q'), 3, 37 * 7},
      {"a" + std::string(60, '7'), 3, 37 * 7},  // digits packed numerically after one byte
      {std::string(2331, 'q'), 40, 185 * 2},
      {"HTTP://192.168.1.2:8712/J/123456", 2, 33 * 8},  // alphanumeric all through
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(qr_version(c.text), c.version);
    const auto svg = qr_svg(c.text);
    EXPECT_EQ(svg_width(svg), c.width);
    EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#000\""), std::string::npos);
  }
}

TEST(QrSvg, TooLongTextGivesNothing) {
  EXPECT_EQ(qr_svg(std::string(3000, 'q')), "");
  // One byte more than the 2331 that still fit version 40 above.
  EXPECT_EQ(qr_version(std::string(2332, 'q')), 0);
}

TEST(QrSvg, ZeroBytesAreEncodedNotCutOff) {
  // The explicit length keeps all five bytes; without it the string would end at "ab".
  const std::string with_nul("ab\0cd", 5);
  EXPECT_EQ(qr_version(with_nul), 1);
  // 100 bytes with a zero in front need more than version 1 holds.
  EXPECT_GT(qr_version(std::string(1, '\0') + std::string(99, 'x')), 1);
}

TEST(QrSvg, DarkModulesSitInsideTheQuietZone) {
  const auto svg = qr_svg("a");
  // Version 1 at 9 px: the finder pattern's corner module starts at (4 * 9, 4 * 9).
  EXPECT_NE(svg.find("M36,36h9v9h-9z"), std::string::npos);
  EXPECT_EQ(svg.find("M0,"), std::string::npos);
}

}  // namespace
}  // namespace zv::server
