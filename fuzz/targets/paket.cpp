// A file lying in the exchange folder: its head as the listing reads it (a refusal becomes the
// reason shown beside the file), then the whole package as the take-over reads it and whether its
// root is known here.
#include "eingabe.hpp"
#include "handover/austausch.hpp"
#include "handover/uebernahme.hpp"
#include "store/store.hpp"
#include "transfer/zvx.hpp"

namespace zv::fuzz {

void one_paket(Bytes bytes) {
  static store::Store db = store::Store::open_in_memory();
  const auto path = as_file(bytes, "paket.zvx");
  handover::austausch::KopfCache cache;
  const auto kopf = cache.kopf(path, std::nullopt, bytes.size());
  if (!kopf.kopf) return;
  answer_or_refuse([&] {
    const auto gelesen = transfer::zvx::read(path);
    db.with([&](SQLite::Database& c) { (void)handover::uebernahme::erkennen(c, gelesen.bundle); });
  });
}

}  // namespace zv::fuzz
