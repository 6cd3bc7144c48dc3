#pragma once
// Single-instance guard: an advisory lock on "zentavio.lock" in the application data directory.
#include <filesystem>

namespace zv::shell::instanz {

// True when no other instance of the program runs. Every instance keeps a shared lock on the
// lock file until it ends, so later instances see it. Never fails: problems go to stderr and
// count as "first", so that the start-up clean-up still runs.
bool erste(const std::filesystem::path& verzeichnis);

}  // namespace zv::shell::instanz
