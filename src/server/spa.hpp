#pragma once
// The participant client's pages and files as the LAN server answers them: the start page behind
// the join link, the wrong-code page, the join metadata, the client's files and media files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/embedded.hpp"
#include "media/media.hpp"

namespace zv::server::spa {

// An HTTP answer: status, headers, body.
using Antwort = media::Answer;

inline constexpr std::string_view kBundle = "participant";
inline constexpr std::string_view kFallbackPage =
    "<!doctype html><meta charset=utf-8><body>Studenten-SPA fehlt (ui-student build).";

struct MetaParticipant {
  std::int64_t id = 0;
  std::string name;
};

std::string_view mime_of(std::string_view path);
std::string prozent_dekodiert(std::string_view text);
std::string_view wrong_code_page();

// Whether a request's Accept-Encoding admits gzip ("gzip", "x-gzip" or "*" with a q above 0).
bool nimmt_gzip(std::string_view accept_encoding);

// A file of the participant bundle as it goes to one browser: the gzip form the build packed beside
// it when there is one and the browser takes it. `headers` holds Content-Encoding when compressed
// and Vary whenever a compressed form exists, so that a cache keeps the two apart.
struct Versand {
  std::string_view body;
  std::vector<std::pair<std::string, std::string>> headers;
};
Versand versand(const common::embedded::File& file, std::string_view accept_encoding);

Antwort root(std::string_view code);
Antwort join_page(std::string_view session_code, std::string_view path_code, std::string_view accept_encoding = {});
Antwort meta(std::string_view mode, const std::vector<MetaParticipant>& participants, bool allow_guests);
Antwort asset(std::string_view path, std::string_view accept_encoding = {});
Antwort media_file(const std::filesystem::path& media_dir, std::string_view file_ref);

}  // namespace zv::server::spa
