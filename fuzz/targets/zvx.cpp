// An exchange file as the import reads it: the file (ZIP or bare JSON, told by its content), the
// preview the teacher sees, and the media taken into a media folder; and the same bytes as the
// bundle text the import checks when it is pasted.
#include <nlohmann/json.hpp>

#include "eingabe.hpp"
#include "transfer/preview.hpp"
#include "transfer/zvx.hpp"

namespace zv::fuzz {

void one_zvx(Bytes bytes) {
  namespace fs = std::filesystem;
  const auto path = as_file(bytes, "austausch.zvx");
  const fs::path media = scratch() / "media";
  answer_or_refuse([&] {
    const auto gelesen = transfer::zvx::read(path);
    nlohmann::ordered_json shown;
    to_json(shown, transfer::preview(gelesen.bundle, gelesen.media));
    fs::create_directories(media);
    (void)transfer::zvx::store_media(media, gelesen);
  });
  std::error_code ec;
  fs::remove_all(media, ec);
  answer_or_refuse([&] {
    nlohmann::ordered_json shown;
    to_json(shown, transfer::check_json(text(bytes)));
  });
}

}  // namespace zv::fuzz
