/*
 * Makes an input longer by repeating one piece of it, with every choice drawn from a generator set
 * by the seed. For text, piece_of picks an element, line, field or short run, copies decides how
 * often it is repeated, and grown_text puts the result together. An archive is unpacked, one
 * member is grown as text and all are packed again. An empty string means that nothing could be
 * grown.
 */
#include "wachstum.hpp"

#include <zip.h>

#include <algorithm>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace zv::fuzz::wachstum {

namespace {

struct Piece {
  std::size_t at = 0, length = 0;
};

// The position of the next `c` at or after `from`, wrapping around to the start once.
std::optional<std::size_t> next_of(std::string_view s, char c, std::size_t from) {
  auto at = s.find(c, from);
  if (at == std::string_view::npos) at = s.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

// An element from a start tag to its end tag (or the tag alone when it closes itself).
std::optional<Piece> element(std::string_view s, std::size_t from) {
  for (int tries = 0; tries < 8; ++tries) {
    const auto start = next_of(s, '<', from);
    if (!start) return std::nullopt;
    from = *start + 1;
    // An end tag, a comment, a declaration or a lone '<' at the end cannot start an element; from
    // already lies past it, so the next try moves on.
    if (*start + 1 >= s.size() || std::string_view("/!?").find(s[*start + 1]) != std::string_view::npos) continue;
    std::size_t depth = 0;
    for (std::size_t i = *start; i < s.size();) {
      const auto close = s.find('>', i);
      if (close == std::string_view::npos) break;
      if (s[i + 1] == '/') {
        // Tags are counted, not matched by name: a start tag, a self-closing one and an end tag
        // give depths 1, 1, 0. The count cannot wrap, since the scan begins on a start tag and
        // returns at 0.
        --depth;
      } else if (s[i + 1] != '!' && s[i + 1] != '?' && s[close - 1] != '/') {
        ++depth;
      }
      if (depth == 0) return Piece{*start, close + 1 - *start};
      const auto next = s.find('<', close);
      if (next == std::string_view::npos) break;
      i = next;
    }
  }
  return std::nullopt;
}

// From one `delimiter` to the next: a line, or a field of a row when the piece holds no line end.
std::optional<Piece> between(std::string_view s, char delimiter, std::size_t from) {
  const auto a = next_of(s, delimiter, from);
  if (!a) return std::nullopt;
  const auto b = s.find(delimiter, *a + 1);
  if (b == std::string_view::npos) return Piece{*a, s.size() - *a};
  // The piece keeps its first delimiter and leaves out the second, so copies line up: in a;b;c the
  // piece ;b gives a;b;b;c.
  const Piece piece{*a, b - *a};
  if (delimiter != '\n' && s.substr(piece.at, piece.length).find('\n') != std::string_view::npos) return std::nullopt;
  return piece;
}

// s must not be empty, or the upper bound for from would wrap. A kind that finds nothing falls
// through to the next, and the last one yields a piece for any s.
std::optional<Piece> piece_of(std::string_view s, std::mt19937& random) {
  const std::size_t from = std::uniform_int_distribution<std::size_t>(0, s.size() - 1)(random);
  switch (random() % 8) {
    case 0:
    case 1:
      if (auto p = element(s, from)) return p;
      [[fallthrough]];
    case 2:
      if (auto p = between(s, '\n', from)) return p;
      [[fallthrough]];
    case 3:
      for (const char d : {';', ',', '\t'})
        if (auto p = between(s, d, from)) return p;
      [[fallthrough]];
    case 4:
      if (auto p = between(s, '{', from)) return p;
      [[fallthrough]];
    case 5:
      if (auto p = between(s, '~', from)) return p;
      [[fallthrough]];
    default:
      // A run of a few characters: escapes, entities, quotes.
      return Piece{from, std::min<std::size_t>(s.size() - from, 1 + random() % 6)};
  }
}

// How many copies go in: as many as fit, or some.
std::size_t copies(std::size_t room, std::mt19937& random) {
  // room must be at least 1, as case 2 divides by it. The last case gives a power of two from 2 to
  // 4096, cut to room.
  switch (random() % 4) {
    case 0:
    case 1: return room;
    case 2: return 1 + random() % room;
    default: return std::min<std::size_t>(room, std::size_t{2} << (random() % 12));
  }
}

std::string grown_text(std::string_view s, std::size_t max_size, std::mt19937& random) {
  if (s.empty() || s.size() >= max_size) return {};
  const auto piece = piece_of(s, random);
  if (!piece || piece->length == 0) return {};
  // Rounded down so that the result fits: 100 bytes, a limit of 1,000 and a piece of 30 leave room
  // for 30 copies, 1,000 bytes in all.
  const std::size_t room = (max_size - s.size()) / piece->length;
  if (room == 0) return {};
  const std::size_t n = copies(room, random);
  const std::string_view repeated = s.substr(piece->at, piece->length);
  std::string out;
  out.reserve(s.size() + n * repeated.size());
  out.append(s.substr(0, piece->at));
  for (std::size_t i = 0; i < n; ++i) out.append(repeated);
  out.append(s.substr(piece->at));
  return out;
}

struct Member {
  std::string name, bytes;
};

std::optional<std::vector<Member>> unpacked(std::string_view archive_bytes) {
  zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, nullptr);
  if (source == nullptr) return std::nullopt;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, nullptr);
  if (archive == nullptr) {
    zip_source_free(source);
    return std::nullopt;
  }
  std::vector<Member> members;
  bool whole = true;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count && whole; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr || file == nullptr) {
      whole = false;
      break;
    }
    Member member{name, {}};
    char buffer[64 * 1024];
    for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;) {
      member.bytes.append(buffer, static_cast<std::size_t>(n));
      if (member.bytes.size() > kMostMemberBytes) whole = false;
    }
    zip_fclose(file);
    members.push_back(std::move(member));
  }
  zip_discard(archive);
  // One member that cannot be opened or is longer than kMostMemberBytes rejects the archive, so
  // packed gets no list with members missing.
  if (!whole) return std::nullopt;
  return members;
}

std::string packed(const std::vector<Member>& members) {
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, nullptr);
  if (target == nullptr) return {};
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, nullptr);
  if (archive == nullptr) {
    zip_source_free(target);
    return {};
  }
  // zip_close gives up the archive's reference to target; this extra one keeps the written bytes
  // readable afterwards.
  zip_source_keep(target);
  bool ok = true;
  for (const auto& m : members) {
    // The final 0 leaves the bytes with members, and libzip reads them only in zip_close, so
    // members must stay unchanged until then.
    zip_source_t* content = zip_source_buffer(archive, m.bytes.data(), m.bytes.size(), 0);
    if (content == nullptr || zip_file_add(archive, m.name.c_str(), content, ZIP_FL_ENC_UTF_8) < 0) {
      if (content != nullptr) zip_source_free(content);
      ok = false;
      break;
    }
  }
  std::string out;
  // A failed close leaves the archive open.
  if (!ok || zip_close(archive) < 0) {
    zip_discard(archive);
    zip_source_free(target);
    return {};
  }
  if (zip_source_open(target) == 0) {
    zip_source_seek(target, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    if (size > 0) {
      out.resize(static_cast<std::size_t>(size));
      if (zip_source_read(target, out.data(), static_cast<zip_uint64_t>(size)) != size) out.clear();
    }
    zip_source_close(target);
  }
  zip_source_free(target);
  return out;
}

// One member grown; the archive packed anew, with fewer copies while it is too large.
std::string grown_archive(std::string_view s, std::size_t max_size, std::mt19937& random) {
  auto members = unpacked(s);
  if (!members || members->empty()) return {};
  auto& member = (*members)[random() % members->size()];
  const std::string original = std::move(member.bytes);
  // Each try starts from the same state, so it picks the same piece, and a smaller budget changes
  // only the number of copies.
  const auto state = random;
  for (std::size_t budget = kMostMemberBytes; budget >= 4096; budget /= 8) {
    random = state;
    // grown_text returns nothing unless the limit is above the text's length, so the limit is at
    // least one byte more.
    member.bytes = grown_text(original, std::max(budget, original.size() + 1), random);
    if (member.bytes.empty()) return {};
    std::string out = packed(*members);
    if (!out.empty() && out.size() <= max_size) return out;
  }
  return {};
}

}  // namespace

std::string grow(std::string_view input, std::size_t max_size, std::uint32_t seed) {
  std::mt19937 random(seed);
  if (input.starts_with("PK\x03\x04")) {
    // When the archive cannot be grown within max_size, its raw bytes are grown like text.
    if (std::string out = grown_archive(input, max_size, random); !out.empty()) return out;
  }
  return grown_text(input, max_size, random);
}

}  // namespace zv::fuzz::wachstum
