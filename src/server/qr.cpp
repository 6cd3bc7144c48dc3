/*
 * Encodes text as a QR code in as few bits as it can and draws it as SVG. A shortest-path pass
 * picks numeric, alphanumeric or byte mode for each byte, runs of one mode become segments, and
 * the library fits them into a version. Both public functions share the encode step, so the
 * version reported is the one drawn.
 */
#include "server/qr.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <qrcodegen.hpp>
#include <vector>

#include <fmt/format.h>

namespace zv::server {
namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

// The values index the cost arrays, so kCharCost and count_bits must keep this order.
enum Mode : std::size_t { Byte = 0, Alnum = 1, Numeric = 2 };
constexpr std::size_t kModes = 3;
constexpr std::string_view kAlnumChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

bool encodable(Mode m, unsigned char c) {
  switch (m) {
    case Numeric: return c >= '0' && c <= '9';
    case Alnum: return kAlnumChars.find(static_cast<char>(c)) != std::string_view::npos;
    default: return true;
  }
}

// Bits per character in sixths of a bit: numeric packs 3 digits in 10 bits, alphanumeric 2 in 11.
constexpr std::array<std::uint64_t, kModes> kCharCost = {48, 33, 20};

// Character count field widths per version range 1-9, 10-26, 27-40.
std::array<std::uint64_t, kModes> count_bits(int version) {
  if (version <= 9) return {8, 9, 10};
  if (version <= 26) return {16, 11, 12};
  return {16, 13, 14};
}

// The mode of each byte giving the shortest bit stream at this version's field widths.
std::vector<Mode> optimal_modes(std::string_view data, int version) {
  constexpr auto inf = std::numeric_limits<std::uint64_t>::max() / 4;
  const auto bits = count_bits(version);
  std::array<std::uint64_t, kModes> head{};
  // Opening a segment costs a 4-bit mode indicator plus its count field, in sixths: numeric at
  // version 1 is (4 + 10) * 6 = 84.
  for (std::size_t m = 0; m < kModes; ++m) head[m] = (4 + bits[m]) * 6;
  auto prev = head;
  std::vector<std::array<Mode, kModes>> from(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    std::array<std::uint64_t, kModes> cur{};
    std::array<bool, kModes> ok{};
    for (std::size_t m = 0; m < kModes; ++m) {
      ok[m] = encodable(static_cast<Mode>(m), c);
      cur[m] = ok[m] ? prev[m] + kCharCost[m] : inf;
      from[i][m] = static_cast<Mode>(m);
    }
    // Switching after this byte: the open segment is padded to whole bits, the new one starts.
    for (std::size_t to = 0; to < kModes; ++to)
      for (std::size_t src = 0; src < kModes; ++src) {
        if (!ok[src]) continue;
        // Rounding up to a multiple of 6 ends the segment on a whole bit: one digit after a header
        // of 84 stands at 104 and becomes 108, so the digit takes 4 bits.
        const auto switched = (cur[src] + 5) / 6 * 6 + head[to];
        if (switched < cur[to]) {
          cur[to] = switched;
          from[i][to] = static_cast<Mode>(src);
        }
      }
    prev = cur;
  }
  std::vector<Mode> modes(data.size());
  if (data.empty()) return modes;
  std::size_t best = 0;
  for (std::size_t m = 1; m < kModes; ++m)
    if (prev[m] < prev[best]) best = m;
  auto state = static_cast<Mode>(best);
  for (std::size_t i = data.size(); i-- > 0;) {
    // from[i][state] is the mode byte i is written in when `state` is open after it, so the walk
    // must run from the last byte back.
    state = from[i][state];
    modes[i] = state;
  }
  return modes;
}

std::vector<QrSegment> segments_for(std::string_view data, int version) {
  const auto modes = optimal_modes(data, version);
  std::vector<QrSegment> segs;
  for (std::size_t start = 0; start < data.size();) {
    std::size_t end = start;
    while (end < data.size() && modes[end] == modes[start]) ++end;
    const std::string part(data.substr(start, end - start));
    // A NUL byte is encodable in byte mode alone, so the C strings passed below are not cut short.
    switch (modes[start]) {
      case Numeric: segs.push_back(QrSegment::makeNumeric(part.c_str())); break;
      case Alnum: segs.push_back(QrSegment::makeAlphanumeric(part.c_str())); break;
      default: segs.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(part.begin(), part.end())));
    }
    start = end;
  }
  return segs;
}

std::optional<QrCode> encode(std::string_view text) {
  // One segmentation per range of field widths; the first range that holds the data wins.
  constexpr std::array<std::pair<int, int>, 3> ranges = {{{1, 9}, {10, 26}, {27, 40}}};
  for (const auto& [low, high] : ranges) {
    try {
      // The segments are optimal for this range's field widths, so the version is confined to low
      // to high; the final false keeps level MEDIUM even where a higher one would fit.
      return QrCode::encodeSegments(segments_for(text, low), QrCode::Ecc::MEDIUM, low, high, -1, false);
    } catch (const qrcodegen::data_too_long&) {
    }
  }
  return std::nullopt;
}

}  // namespace

int qr_version(std::string_view text) {
  const auto code = encode(text);
  return code ? code->getVersion() : 0;
}

std::string qr_svg(std::string_view text) {
  const auto code = encode(text);
  if (!code) return {};
  const int n = code->getSize();
  // Pixels per module, rounded up so that the code with four blank modules on each side is at
  // least 240 wide: version 1 has 21 modules, 268 / 29 gives 9, and the picture is 261.
  const int s = std::max(1, (240 + n + 8 - 1) / (n + 8));
  const int px = (n + 8) * s;
  std::string path;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      if (code->getModule(c, r))
        fmt::format_to(std::back_inserter(path), "M{},{}h{}v{}h-{}z", (c + 4) * s, (r + 4) * s, s, s, s);
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" "
      "shape-rendering=\"crispEdges\"><rect width=\"{0}\" height=\"{0}\" fill=\"#fff\"/>"
      "<path fill=\"#000\" d=\"{1}\"/></svg>\n",
      px, path);
}

}  // namespace zv::server
