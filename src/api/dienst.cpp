/*
 * Holds the API's shared state behind small accessors, with one mutex for each guarded value.
 * zugang and fehler hand out copies, so callers go on working without the lock. The factory loads
 * the settings inside the store's connection callback and only then builds the object around them.
 */
#include "api/dienst.hpp"

#include "store/store.hpp"

namespace zv::api {

Dienst::Dienst(std::filesystem::path data_dir, Zugang zugang)
    : data_dir_(std::move(data_dir)), db_path_(data_dir_ / "zentavio.db"), zugang_(std::move(zugang)) {}

Zugang Dienst::zugang() const {
  std::shared_lock lock(zugang_mutex_);
  return zugang_;
}

void Dienst::zugriff_zaehlen(std::int64_t now) noexcept {
  // Two separate atomics: a reader in between can see the new count with the old time.
  abrufe_.fetch_add(1);
  letzter_zugriff_.store(now);
}

std::optional<std::string> Dienst::fehler() const {
  std::lock_guard lock(fehler_mutex_);
  return fehler_;
}

void Dienst::fehler_setzen(std::optional<std::string> fehler) {
  std::lock_guard lock(fehler_mutex_);
  fehler_ = std::move(fehler);
}

void Dienst::einmal_setzen(std::string schluessel, std::int64_t bis) {
  std::lock_guard lock(einmal_mutex_);
  einmal_ = Einmal{std::move(schluessel), bis};
}

std::shared_ptr<Dienst> erstellen(const std::filesystem::path& data_dir, store::Store& store) {
  auto zugang = store.with([&](SQLite::Database& db) { return laden(data_dir, db); });
  return std::make_shared<Dienst>(data_dir, std::move(zugang));
}

}  // namespace zv::api
