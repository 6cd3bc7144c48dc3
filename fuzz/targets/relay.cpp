// Frames through the internet relay: the host's reading of what the relay sends (a participant's
// message in the relay's own form, any other frame), and the relay's reading of a browser's or a
// host's message in the forms their senders write them, with the frame reading it falls back on.
#include <nlohmann/json.hpp>

#include "common/json/plain_form.hpp"
#include "common/json/strict.hpp"
#include "eingabe.hpp"
#include "server/relay_host.hpp"

namespace zv::fuzz {

void one_relay(Bytes bytes) {
  namespace pf = common::json::plain_form;
  const std::string_view t = text(bytes);
  if (const auto m = server::relay_host::relayed_message(t)) {
    // Views into the text, nothing else.
    if (m->from.data() < t.data() || m->payload.data() + m->payload.size() > t.data() + t.size()) __builtin_trap();
  }
  (void)server::relay_host::parse_frame(t);
  constexpr std::array<std::string_view, 2> browser = {R"({"v":2,"t":"msg","d":{"payload":")", R"("}})"};
  constexpr std::array<std::string_view, 3> host_to_one = {R"({"d":{"payload":")", R"(","to":")",
                                                           R"("},"t":"msg","v":1})"};
  (void)pf::match(t, browser);
  (void)pf::match(t, host_to_one);
  (void)common::json::parse(t, {.max_depth = 16});
}

}  // namespace zv::fuzz
