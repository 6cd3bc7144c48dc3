#pragma once
// The foreign database file of a merge: copied into a private folder and vetted there before
// anything migrates or attaches it. The picked file itself is only ever read as bytes.
#include <cstddef>
#include <filesystem>

namespace zv::datenordner::zusammenfuehren_pruefung {

// A private folder (mode 0700) in the temporary directory holding the working copy of the
// picked file and of its "-wal" file; the folder goes with the object, whatever it holds then
// (the copy, its log, a safety copy written before migrating it).
class Arbeitskopie {
 public:
  // Fails with the AppError "invalid" and the system's text when a copy fails; nothing stays.
  static Arbeitskopie anlegen(const std::filesystem::path& quelle);

  Arbeitskopie(Arbeitskopie&& other) noexcept;
  Arbeitskopie& operator=(Arbeitskopie&&) = delete;
  Arbeitskopie(const Arbeitskopie&) = delete;
  ~Arbeitskopie();

  const std::filesystem::path& datei() const { return datei_; }

 private:
  Arbeitskopie(std::filesystem::path ordner, std::filesystem::path datei);
  std::filesystem::path ordner_;
  std::filesystem::path datei_;
};

// The largest row a merge copies: far above anything the program writes (a text holds at most
// 1 MiB), far below what would swamp memory while the row is copied.
inline constexpr std::size_t kZeileHoechstens = std::size_t{32} << 20;

// Reads the copy on a read-only connection that trusts no schema and knows none of the
// application's functions: the integrity check must answer "ok", a newer schema is refused with
// the store's own text, and the file must hold the application's tables and no trigger, view,
// virtual table or generated column that the migrations of its version never create. A file
// that is no database, a row above kZeileHoechstens, and a version number below what its tables
// show are refused each with its own cause.
void pruefen(const std::filesystem::path& datei);

}  // namespace zv::datenordner::zusammenfuehren_pruefung
