/*
 * Decodes JSON arguments into question records and search filters, and binds the commands that
 * create, change, read and search questions. Decoding comes first and throws on bad input, so a
 * handler here sees complete records. The input decoder is also used by the comparison of an
 * edited question.
 */
#include "commands/questions.hpp"

#include "commands/bind.hpp"
#include "bank/question_notes.hpp"
#include "store/store.hpp"
#include "common/text.hpp"

namespace zv::commands {

// This decoder stands in the source file, while the one for QuestionInput is in the header because
// other command files decode that type too.
template <>
struct Decode<zv::bank::questions::QuestionFilter> {
  static zv::bank::questions::QuestionFilter from(const nlohmann::json& v) { return questions::filter_from_json(v); }
};

namespace questions {
namespace {

// A key that may be missing but, when present, must hold a value of the type (null refused).
template <class T>
void read_if_present(const nlohmann::json& obj, std::string_view key, T& out) {
  // When the key is absent, out keeps the value its struct was created with, so the defaults live
  // in the record types and not here.
  if (obj.contains(key)) out = field<T>(obj, key);
}

}  // namespace

// Three readers express three rules: field demands the key, optional_field yields none, and
// read_if_present keeps the default. So {"title": "A"} alone is refused for its absent qtype,
// while an absent body_md is accepted.
zv::bank::questions::QuestionInput input_from_json(const nlohmann::json& v) {
  expect_object(v);
  zv::bank::questions::QuestionInput in;
  in.topic_id = optional_field<std::int64_t>(v, "topic_id");
  in.qtype = field<std::string>(v, "qtype");
  in.title = field<std::string>(v, "title");
  read_if_present(v, "body_md", in.body_md);
  in.options_json = field<std::string>(v, "options_json");
  read_if_present(v, "solution_md", in.solution_md);
  in.difficulty = optional_field<std::int64_t>(v, "difficulty");
  read_if_present(v, "tags", in.tags);
  in.source = optional_field<std::string>(v, "source");
  in.time_budget_s = optional_field<std::int64_t>(v, "time_budget_s");
  in.scenario_id = optional_field<std::int64_t>(v, "scenario_id");
  read_if_present(v, "i18n_json", in.i18n_json);
  return in;
}

// No key is required, so {} decodes to a filter made of the defaults.
zv::bank::questions::QuestionFilter filter_from_json(const nlohmann::json& v) {
  expect_object(v);
  zv::bank::questions::QuestionFilter f;
  read_if_present(v, "query", f.query);
  f.topic_id = optional_field<std::int64_t>(v, "topic_id");
  read_if_present(v, "topic_recursive", f.topic_recursive);
  f.qtype = optional_field<std::string>(v, "qtype");
  read_if_present(v, "include_archived", f.include_archived);
  return f;
}

std::int64_t question_create(store::Store& store, const zv::bank::questions::QuestionInput& input,
                             const std::optional<std::string>& note) {
  return store.with([&](SQLite::Database& db) {
    // The question must exist first, since its new id is what the note is attached to.
    const std::int64_t id = zv::bank::questions::question_create(db, input);
    // A note of blanks counts as no note: the question is created, note_set is not called, and the
    // id is returned as usual.
    if (note && !common::text::is_blank(*note)) zv::bank::question_notes::note_set(db, false, id, *note);
    return id;
  });
}

void bind(Registry& registry) {
  using zv::bank::questions::QuestionFilter;
  using zv::bank::questions::QuestionInput;
  commands::bind(registry, "question_create", &question_create);
  commands::bind(registry, "question_update", [](store::Store& store, std::int64_t id, const QuestionInput& input) {
    store.with([&](SQLite::Database& db) { zv::bank::questions::question_update(db, id, input); });
  });
  commands::bind(registry, "question_get", [](store::Store& store, std::int64_t id) {
    return store.with([&](SQLite::Database& db) { return zv::bank::questions::question_get(db, id); });
  });
  commands::bind(registry, "question_search", [](store::Store& store, const QuestionFilter& filter) {
    return store.with([&](SQLite::Database& db) { return zv::bank::questions::question_search(db, filter); });
  });
}

}  // namespace questions
}  // namespace zv::commands
