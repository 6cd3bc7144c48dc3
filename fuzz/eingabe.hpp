#pragma once
// The readers of outside input, each as one function of raw bytes: the fuzz programs call them,
// the replay of their findings and the shape table call the same ones. A function answers or
// refuses its input the way the program does (a refusal is an AppError or a database error with a
// message); anything else it lets escape, so that a crash, a sanitizer report or an exception
// nobody expects is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <SQLiteCpp/Exception.h>

#include "common/error.hpp"

namespace zv::fuzz {

using Bytes = std::span<const std::uint8_t>;

std::string_view text(Bytes bytes);

// A private folder of this process, made on first use and removed when it ends.
const std::filesystem::path& scratch();
// The bytes as the file `name` in the scratch folder (replaced each time).
std::filesystem::path as_file(Bytes bytes, std::string_view name);

// Runs `f`; a refusal the program shows to the user counts as an answer.
template <class F>
void answer_or_refuse(F&& f) {
  try {
    f();
  } catch (const AppError&) {
  } catch (const SQLite::Exception&) {
  }
}

// The bound every reader keeps, which the fuzzer's limits and the shape table check: peak memory at
// most this many bytes per byte of input (unpacked, for archives) plus a constant for libraries,
// tables and buffers of fixed size.
inline constexpr std::uint64_t kBytesPerInputByte = 64;
inline constexpr std::uint64_t kFixedBytes = std::uint64_t{64} << 20;

// What the bound is measured against: the input's bytes, or what the members of a ZIP archive
// unpack to when that is more. The members are unpacked to count them, their claimed sizes never
// trusted, and counted at most as far as the readers' own limit for a whole archive.
std::uint64_t measure(Bytes bytes);
// The peak memory a reader may reach for these bytes.
inline std::uint64_t memory_bound(std::uint64_t measured) { return kBytesPerInputByte * measured + kFixedBytes; }

struct Target {
  std::string_view name;
  void (*run)(Bytes);
  // The longest input the fuzzer builds: large enough for the reader's shapes to bite.
  std::size_t max_len;
};

// Every target, in a fixed order.
std::span<const Target> targets();
// The target of that name; none for an unknown name.
const Target* find(std::string_view name);

void one_sheet(Bytes);  // workbooks (xlsx, ods, xls) and CSV files of the table import
void one_csv(Bytes);    // the question spreadsheet as CSV text
void one_gift(Bytes);
void one_aiken(Bytes);
void one_moodle(Bytes);        // Moodle XML
void one_json(Bytes);          // the strict JSON reader
void one_zvx(Bytes);           // exchange files, ZIP or bare JSON
void one_paket(Bytes);         // handover packages in the exchange folder
void one_merge(Bytes);         // the merge's check of one foreign row
void one_participants(Bytes);  // the participant import of a course
void one_phone(Bytes);         // a participant device's message
void one_relay(Bytes);         // frames through the internet relay
void one_api(Bytes);           // the local HTTP API's request line and headers
void one_mcp(Bytes);           // the assistant-tool server's lines

}  // namespace zv::fuzz
