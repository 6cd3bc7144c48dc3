// Handouts: texts with files pushed to everybody, to groups or to persons, kept for late devices.
#include <algorithm>

#include "session/state.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;

// Joins several lambdas into one callable with an overload for each, so that std::visit picks the
// branch by the alternative held. The calls below give no catch-all branch, so an alternative
// added to HandoutAn stops them compiling until it is handled.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Compilers without deduction for aggregates (clang before 17) need the guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Reads all or nothing: a single element that is not a string refuses the whole array. An empty
// array is accepted and gives an empty list, which as a rule then reaches nobody.
std::optional<std::vector<std::string>> texts(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& v : value) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Accepts the shapes to_json(HandoutAn) writes: the bare string "Alle", or an object whose one key
// names the rule, such as {"Gruppen": ["g1", "g2"]}. The form {"Alle": null} is read as well.
std::optional<HandoutAn> rule_from_json(const json& value) {
  if (value.is_string()) {
    if (value.get<std::string>() == "Alle") return handout_an::Alle{};
    return std::nullopt;
  }
  // The size check must come first: begin() is dereferenced below, and with exactly one key there
  // is no doubt which rule is meant.
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  const std::string& key = value.begin().key();
  const json& inner = value.begin().value();
  if (key == "Alle" && inner.is_null()) return handout_an::Alle{};
  // A known key whose value is not a list of strings falls through to the final return and is
  // refused like an unknown key.
  if (key == "Gruppen")
    if (auto slots = texts(inner)) return handout_an::Gruppen{std::move(*slots)};
  if (key == "Personen")
    if (auto ids = texts(inner)) return handout_an::Personen{std::move(*ids)};
  return std::nullopt;
}

// Gives a number only for whole values from zero up. A float such as 3.0 is refused, not rounded,
// and -1 is refused instead of wrapping to a huge count.
std::optional<std::uint64_t> unsigned_of(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // The library tags a value built from a signed C++ integer as signed even when it is not
  // negative, so 5 can arrive here and still has to be accepted.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

// Reads a handout either as an array of four values by position or as an object by field name.
// Both ways only set the four pointers, so the checks after them are shared.
std::optional<Handout> handout_from_json(const json& value) {
  const json* msg = nullptr;
  const json* an = nullptr;
  const json* sent = nullptr;
  const json* count = nullptr;
  if (value.is_array()) {
    // Without names the position alone gives the meaning: message, rule, time sent, number of
    // recipients. Any other length is refused.
    if (value.size() != 4) return std::nullopt;
    msg = &value[0];
    an = &value[1];
    sent = &value[2];
    count = &value[3];
  } else if (value.is_object()) {
    const auto field = [&](const char* key) -> const json* {
      const auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    msg = field("msg");
    an = field("an");
    sent = field("sent_ms");
    count = field("empfaenger");
    // All four fields are required, and none gets a default. Further keys in the object are
    // ignored.
    if (!msg || !an || !sent || !count) return std::nullopt;
  } else {
    return std::nullopt;
  }
  auto files = protocol::files_msg_from_json(*msg);
  auto rule = rule_from_json(*an);
  const auto sent_ms = unsigned_of(*sent);
  const auto empfaenger = unsigned_of(*count);
  if (!files || !rule || !sent_ms || !empfaenger) return std::nullopt;
  return Handout{std::move(*rule), std::move(*files), *sent_ms, *empfaenger};
}

}  // namespace

// Decides from the state at the time of the call, so a rule by groups follows the current
// membership: somebody who changes group later is judged by the new slot.
bool SessionState::handout_fuer(const Handout& handout, std::string_view client_id) const {
  return std::visit(Overloaded{
                        [](const handout_an::Alle&) { return true; },
                        [&](const handout_an::Personen& p) {
                          return std::find(p.client_ids.begin(), p.client_ids.end(), client_id) != p.client_ids.end();
                        },
                        [&](const handout_an::Gruppen& g) {
                          // A client without a group gets a null pointer here and is not addressed
                          // by a rule on groups.
                          const Group* group = group_of(client_id);
                          return group && std::find(g.slots.begin(), g.slots.end(), group->slot) != g.slots.end();
                        },
                    },
                    handout.an);
}

// Stores the handout and returns its message together with the persons in the room it is meant
// for. The stored rule stays usable for handout_fuer afterwards; the returned list covers just
// those who have a record now.
std::pair<protocol::FilesMsg, std::vector<std::string>> SessionState::add_handout(std::string text,
                                                                                  std::vector<protocol::FileItem> files,
                                                                                  HandoutAn rule,
                                                                                  std::uint64_t now_ms) {
  Handout handout;
  handout.an = std::move(rule);
  // Numbers continue from the last handout, so the list has to stay in the order of sending: after
  // ids 1, 2 and 3 the next is 4, and an empty list starts again at 1.
  handout.msg.id = handouts.empty() ? 1 : handouts.back().msg.id + 1;
  handout.msg.text = std::move(text);
  handout.msg.files = std::move(files);
  handout.sent_ms = now_ms;
  std::vector<std::string> recipients;
  for (const auto& [key, record] : participants)
    if (state::is_person(key) && handout_fuer(handout, key)) recipients.push_back(key);
  // Sorting makes the returned order independent of how the map iterates.
  std::sort(recipients.begin(), recipients.end());
  // The count has to be set before the copy goes into the list. It records how many were reached
  // at sending and does not grow when late devices fetch the handout.
  handout.empfaenger = recipients.size();
  // The list gets a copy because the message of the local one is moved into the result on the next
  // line.
  handouts.push_back(handout);
  return {std::move(handout.msg), std::move(recipients)};
}

// Builds the teacher's view of the handouts. Files are reduced to name and size, and the rule
// becomes a word in "to" plus readable names; for a handout to everybody "names" stays empty.
json SessionState::handouts_cockpit() const {
  json list = json::array();
  for (const auto& h : handouts) {
    json files = json::array();
    for (const auto& f : h.msg.files) files.push_back({{"name", f.name}, {"size", f.size}});
    json names = json::array();
    const char* to = std::visit(Overloaded{
                                    [](const handout_an::Alle&) { return "alle"; },
                                    [&](const handout_an::Gruppen& g) {
                                      for (const auto& slot : g.slots) {
                                        // The slot itself stands in as the name when there is no
                                        // group phase or when no group in it has that slot any
                                        // more.
                                        std::string name = slot;
                                        if (group_phase)
                                          for (const auto& group : group_phase->groups)
                                            if (group.slot == slot) {
                                              name = group.name;
                                              break;
                                            }
                                        names.push_back(std::move(name));
                                      }
                                      return "gruppen";
                                    },
                                    [&](const handout_an::Personen& p) {
                                      // label_of falls back to the client id, so a person whose
                                      // record has gone still appears in the list.
                                      for (const auto& id : p.client_ids) names.push_back(label_of(id));
                                      return "personen";
                                    },
                                },
                                h.an);
    list.push_back({{"id", h.msg.id},
                    {"text", h.msg.text},
                    {"files", std::move(files)},
                    {"to", to},
                    {"names", std::move(names)},
                    {"recipients", h.empfaenger},
                    {"sent_ms", h.sent_ms}});
  }
  return list;
}

// Writes the form rule_from_json reads back, for example {"Personen": ["a", "b"]}. Changing a key
// here means changing it there too, or stored rules no longer load.
json to_json(const HandoutAn& an) {
  return std::visit(Overloaded{
                        [](const handout_an::Alle&) { return json("Alle"); },
                        [](const handout_an::Gruppen& g) {
                          return json{{"Gruppen", g.slots}};
                        },
                        [](const handout_an::Personen& p) {
                          return json{{"Personen", p.client_ids}};
                        },
                    },
                    an);
}

// Uses the field names handout_from_json looks up, so a handout written here is read through its
// object branch.
json to_json(const Handout& handout) {
  return {{"msg", protocol::to_json(handout.msg)},
          {"an", to_json(handout.an)},
          {"sent_ms", handout.sent_ms},
          {"empfaenger", handout.empfaenger}};
}

// One unreadable handout refuses the whole list, so a caller gets either every handout in its old
// order or nothing. The order matters because add_handout takes the next id from the last element.
std::optional<std::vector<Handout>> handouts_from_json(const json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<Handout> out;
  out.reserve(list.size());
  for (const auto& value : list) {
    auto handout = handout_from_json(value);
    if (!handout) return std::nullopt;
    out.push_back(std::move(*handout));
  }
  return out;
}

}  // namespace zv::session::state
