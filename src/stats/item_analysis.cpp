/*
 * Works out how the questions of one session did: share of right answers, separation of strong
 * from weak participants, choices, confidence, times, chart and segments. It rests on two loads,
 * the items in sort order and the answer rows with their verdicts, joined by played question id.
 * One reader supplies the rows; it leaves out the plenum and whatever is excluded, and takes a
 * teacher's grade before grading by type. Ranking and segments are settled over the whole session
 * first, because the items are then split by them. The same reader also serves callers that want
 * the rows of many sessions.
 */
#include "stats/item_analysis.hpp"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <span>
#include <string_view>
#include <unordered_set>

#include "common/json/strict.hpp"
#include "answers/ideas_chart.hpp"
#include "answers/analysis.hpp"
#include "stats/question_detail.hpp"
#include "store/sql.hpp"
#include "common/json/lookup.hpp"

namespace zv::stats::item_analysis {
namespace {

using common::json::lookup::member;
using common::json::lookup::text_at;
using nlohmann::json;
using nlohmann::ordered_json;

// A null pointer, a value that is no array and entries that are no text count as not found, so
// callers can pass on an optional member unchecked.
bool holds_text(const json* array, const std::string& text) {
  if (!array || !array->is_array()) return false;
  for (const auto& e : *array)
    if (e.is_string() && e.get_ref<const std::string&>() == text) return true;
  return false;
}

bool takes(const json& payload, const std::string& id) {
  if (const auto* choice = text_at(payload, "choice"); choice && *choice == id) return true;
  return holds_text(member(payload, "choices"), id);
}

ordered_json real_or_null(std::optional<double> x) {
  return x && std::isfinite(*x) ? ordered_json(*x) : ordered_json();
}

// Right rows over gradable rows: answers that cannot be graded stay out of every share.
struct Share {
  std::size_t right = 0, gradable = 0;
  void add(std::uint8_t verdict) {
    if (verdict == answers::analysis::NotGradable) return;
    ++gradable;
    right += verdict == answers::analysis::Right ? 1 : 0;
  }
  // Empty, not 0, without a gradable answer. One right, one wrong and one not gradable give 1 / 2
  // = 0.5.
  std::optional<double> value() const {
    if (gradable == 0) return std::nullopt;
    return static_cast<double>(right) / static_cast<double>(gradable);
  }
};

bool choice_type(const std::string& qtype) {
  return qtype == "mc_single" || qtype == "mc_multi" || qtype == "poll" || qtype == "poll_multi";
}

// The shares go over the rows, not over the picks, so with several picks allowed they can add up
// to more than 1: answers {A, B}, {A} and {B} give A and B 2 / 3 each. Polls are listed too;
// without a list of correct choices their entries are marked false.
ordered_json distractors(const ItemMeta& item, const std::vector<const Row*>& rows) {
  ordered_json out = ordered_json::array();
  if (!choice_type(item.qtype)) return out;
  const auto* choices = member(item.options, "choices");
  if (!choices || !choices->is_array()) return out;
  const auto* correct = member(item.options, "correct");
  for (const auto& entry : *choices) {
    const auto* id_text = text_at(entry, "id");
    const std::string id = id_text ? *id_text : std::string();
    std::size_t count = 0;
    for (const auto* r : rows) count += takes(r->payload, id) ? 1 : 0;
    ordered_json d;
    d["id"] = id;
    d["text_md"] = answers::analysis::option_text_md(entry);
    d["count"] = count;
    d["pct"] = rows.empty() ? 0.0 : static_cast<double>(count) / static_cast<double>(rows.size());
    d["correct"] = holds_text(correct, id);
    out.push_back(std::move(d));
  }
  return out;
}

ordered_json confidence(const std::vector<const Row*>& rows) {
  ordered_json out = ordered_json::array();
  // One payload with the member is enough to list the levels; from then on, answers without a text
  // there count as none.
  const bool any = std::any_of(rows.begin(), rows.end(), [](const Row* r) { return member(r->payload, "confidence"); });
  if (!any) return out;
  constexpr std::array<const char*, 4> levels = {"sure", "unsure", "guess", "none"};
  std::array<std::size_t, 4> n{};
  std::array<Share, 4> shares{};
  for (const auto* r : rows) {
    const auto* text = text_at(r->payload, "confidence");
    const std::string_view level = text ? std::string_view(*text) : std::string_view("none");
    const auto i = static_cast<std::size_t>(std::find(levels.begin(), levels.end(), level) - levels.begin());
    if (i == levels.size()) continue;  // a level of its own, listed nowhere
    ++n[i];
    shares[i].add(r->verdict);
  }
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // The first three levels are listed even with n = 0, but none appears only if some answer fell
    // there.
    if (i == 3 && n[i] == 0) continue;
    ordered_json c;
    c["level"] = levels[i];
    c["n"] = n[i];
    c["p"] = real_or_null(shares[i].value());
    out.push_back(std::move(c));
  }
  return out;
}

// The payload pointers and cluster views lead into the rows, which must outlive the call. An ideas
// chart also needs sender and cluster, so it does not go through chart_of.
json chart(const ItemMeta& item, const std::vector<const Row*>& rows) {
  if (item.qtype == "ideas") {
    std::vector<answers::charts::IdeaAnswer> answers;
    answers.reserve(rows.size());
    for (const auto* r : rows)
      answers.push_back(
          {r->client_id, &r->payload, r->cluster ? std::optional<std::string_view>(*r->cluster) : std::nullopt});
    return answers::charts::ideas_chart(item.sq_id, answers, {});
  }
  std::vector<const json*> payloads;
  payloads.reserve(rows.size());
  for (const auto* r : rows) payloads.push_back(&r->payload);
  return stats::question_detail::chart_of(item.qtype, item.options, payloads);
}

struct Ranking {
  std::unordered_set<std::int64_t> upper, lower;
};

// Scores a person by the right answers over the session's rows. Adding 0 still creates the entry,
// so someone with nothing right is ranked as well. With 10 people group_size gives 3: the first
// three form upper, the last three lower.
Ranking rank_people(const std::vector<Row>& rows) {
  std::unordered_map<std::int64_t, std::size_t> score;
  for (const auto& r : rows) score[r.session_participant_id] += r.verdict == answers::analysis::Right ? 1 : 0;
  std::vector<std::pair<std::int64_t, std::size_t>> sorted(score.begin(), score.end());
  // Equal scores are ordered by id; otherwise the hash map's order could decide who falls into a
  // group.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  Ranking out;
  const auto k = group_size(sorted.size());
  for (std::size_t i = 0; i < k; ++i) {
    out.upper.insert(sorted[i].first);
    out.lower.insert(sorted[sorted.size() - 1 - i].first);
  }
  return out;
}

// n counts the rows of a segment, gradable or not, while p looks at the gradable ones. People
// without a label fall into no segment, so the n values can add up to less than the question's n.
ordered_json segments(const Segmentierung& seg, const std::vector<const Row*>& rows, bool gradable) {
  ordered_json out = ordered_json::array();
  for (const auto& label : seg.labels) {
    std::size_t n = 0;
    Share share;
    for (const auto* r : rows) {
      const auto it = seg.label_of.find(r->session_participant_id);
      if (it == seg.label_of.end() || it->second != label) continue;
      ++n;
      share.add(r->verdict);
    }
    ordered_json s;
    s["name"] = label;
    s["n"] = n;
    s["p"] = n > 0 && gradable ? real_or_null(share.value()) : ordered_json();
    out.push_back(std::move(s));
  }
  return out;
}

ordered_json times(const std::vector<const Row*>& rows, ordered_json& mean, ordered_json& median) {
  ordered_json list = ordered_json::array();
  std::vector<double> values;
  for (const auto* r : rows)
    if (r->time_taken_s) {
      values.push_back(*r->time_taken_s);
      list.push_back(real_or_null(*r->time_taken_s));
    }
  mean = values.empty()
             ? ordered_json()
             : real_or_null(std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size()));
  // Comes last because it takes the values away, which the mean above still needs.
  median = real_or_null(answers::analysis::median(std::move(values)));
  return list;
}

}  // namespace

std::size_t group_size(std::size_t participants) {
  if (participants <= 1) return 0;
  const auto rounded = static_cast<std::size_t>(std::round(0.27 * static_cast<double>(participants)));
  return std::min(participants / 2, std::max<std::size_t>(1, rounded));
}

// Written as a JSON array so that one bound value carries the whole list to json_each. An empty
// list gives [], which selects no session.
std::string id_list(const std::vector<std::int64_t>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(ids[i]);
  }
  return text + "]";
}

namespace {

// The verdicts of one played question's answers; payloads repeat, so short ones are graded once.
class Grader {
 public:
  // The memo knows answers by their text alone. A Grader must therefore serve a single question,
  // with the same type, options and body in every call; shared between two, it could give one
  // question's verdict for the other's answer. If parsed is given, it has to be the parse of text
  // and spares a second one.
  std::uint8_t verdict(const std::string& qtype, const json& options, const std::string& body, std::string_view text,
                       const json* parsed) {
    if (!answers::analysis::gradable_type(qtype)) return answers::analysis::NotGradable;
    if (text.size() <= memo_max_bytes)
      if (const auto it = memo_.find(text); it != memo_.end()) return it->second;
    const auto v = parsed ? answers::analysis::is_correct(qtype, options, body, *parsed)
                          : answers::analysis::is_correct(qtype, options, body, common::json::parse_or_null(text));
    if (text.size() <= memo_max_bytes) memo_.emplace(std::string(text), v);
    return v;
  }

 private:
  // The transparent hash, together with equal_to<>, lets find take the view as it is, without
  // building a string for the lookup.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  static constexpr std::size_t memo_max_bytes = 256;
  std::unordered_map<std::string, std::uint8_t, TextHash, std::equal_to<>> memo_;
};

// Calls f while the statement is still running. A question's type, options and body are read at
// its first row and kept by question id together with its Grader, so two rounds of a question
// share one memo. The connection must know the SQL function zv_cloze_body, or the second statement
// cannot be prepared.
void read_rows(SQLite::Database& db, const std::vector<std::int64_t>& session_ids, bool with_payload, bool ordered,
               const std::function<void(Row&&)>& f) {
  struct Question {
    std::string qtype, body;
    json options;
    Grader grader;
  };
  std::unordered_map<std::int64_t, Question> questions;
  std::string query =
      "SELECT sq.session_id, sq.id, sq.question_id, a.session_participant_id, sp.client_id, a.payload_json,\n"
      "       a.time_taken_s, a.grade, a.cluster\n"
      // From the sessions' played questions to their answers: CROSS JOIN keeps SQLite from
      // scanning every answer of the archive for a few sessions.
      "  FROM session_questions sq\n"
      "  CROSS JOIN answers a ON a.session_question_id = sq.id\n"
      "  JOIN session_participants sp ON sp.id = a.session_participant_id\n"
      " WHERE sq.session_id IN (SELECT value FROM json_each(?1)) AND sp.client_id <> 'plenum'\n"
      "   AND sq.excluded_at IS NULL AND a.excluded_at IS NULL";
  if (ordered) query += "\n ORDER BY sq.session_id, sq.sort_order, sq.id, a.id";
  auto st = store::sql::prepare(db, query, id_list(session_ids));
  SQLite::Statement question_st(
      db, "SELECT qtype, options_json, zv_cloze_body(body_md, i18n_json) FROM questions WHERE id = ?1");
  while (st.executeStep()) {
    Row r;
    r.session_id = st.getColumn(0).getInt64();
    r.sq_id = st.getColumn(1).getInt64();
    r.question_id = st.getColumn(2).getInt64();
    auto [it, fresh] = questions.try_emplace(r.question_id);
    auto& q = it->second;
    if (fresh) {
      // SQLite refuses new values for a statement that was stepped and not reset.
      question_st.reset();
      store::sql::bind_all(question_st, r.question_id);
      if (!question_st.executeStep()) throw store::sql::NoRow();
      q.qtype = store::sql::get<std::string>(question_st.getColumn(0));
      q.options = common::json::parse_or_null(store::sql::get<std::string>(question_st.getColumn(1)));
      q.body = store::sql::get<std::string>(question_st.getColumn(2));
    }
    r.session_participant_id = st.getColumn(3).getInt64();
    const auto& payload_column = st.getColumn(5);
    // A view into SQLite's buffer, good until the statement steps on. What may be kept longer, the
    // parsed payload and the memo's key, is a copy.
    const std::string_view text(static_cast<const char*>(payload_column.getBlob()),
                                static_cast<std::size_t>(payload_column.getBytes()));
    // Without payloads, client_id and payload keep their defaults, and the text is parsed only if
    // the Grader has to grade it.
    if (with_payload) {
      r.client_id = store::sql::get<std::string>(st.getColumn(4));
      r.payload = common::json::parse_or_null(text);
    }
    r.time_taken_s = store::sql::get<std::optional<double>>(st.getColumn(6));
    // A teacher's grade goes before the grading by type, and it makes an answer count even if its
    // type cannot be graded: 100 and above is right, 99 is wrong.
    if (const auto grade = store::sql::get<std::optional<std::int64_t>>(st.getColumn(7)))
      r.verdict = *grade >= 100 ? answers::analysis::Right : answers::analysis::Wrong;
    else
      r.verdict = q.grader.verdict(q.qtype, q.options, q.body, text, with_payload ? &r.payload : nullptr);
    if (auto cluster = store::sql::get<std::optional<std::string>>(st.getColumn(8)); cluster && !cluster->empty())
      r.cluster = std::move(cluster);
    f(std::move(r));
  }
}

}  // namespace

std::vector<Row> load_rows(SQLite::Database& db, std::int64_t session_id) {
  std::vector<Row> rows;
  read_rows(db, {session_id}, true, true, [&](Row&& r) { rows.push_back(std::move(r)); });
  return rows;
}

// Gives up the order: rows of different sessions or questions may come mixed, so f must not rely
// on runs.
void each_row(SQLite::Database& db, const std::vector<std::int64_t>& session_ids, bool with_payload,
              const std::function<void(Row&&)>& f) {
  read_rows(db, session_ids, with_payload, false, f);
}

// Takes the questions that were opened or have an answer. An excluded one stays in the list with
// its flag, but read_rows yields no rows for it, so its analysis shows n = 0. excluded_answers
// counts the answers that were set aside themselves, without the plenum's.
std::vector<ItemMeta> load_items(SQLite::Database& db, std::int64_t session_id) {
  std::vector<ItemMeta> items;
  store::sql::for_each_row(
      db,
      "SELECT sq.id, sq.question_id, q.title, zv_cloze_body(q.body_md, q.i18n_json), q.qtype, sq.round, "
      "q.options_json,\n"
      "       sq.excluded_at IS NOT NULL,\n"
      "       (SELECT count(*) FROM answers x JOIN session_participants xp ON xp.id = x.session_participant_id\n"
      "         WHERE x.session_question_id = sq.id AND x.excluded_at IS NOT NULL AND xp.client_id <> 'plenum')\n"
      "  FROM session_questions sq JOIN questions q ON q.id = sq.question_id\n"
      " WHERE sq.session_id = ?1\n"
      "   AND (sq.opened_at IS NOT NULL OR EXISTS (SELECT 1 FROM answers y WHERE y.session_question_id = sq.id))\n"
      " ORDER BY sq.sort_order, sq.id",
      [&](const SQLite::Statement& st) {
        ItemMeta m;
        m.sq_id = st.getColumn(0).getInt64();
        m.question_id = st.getColumn(1).getInt64();
        m.title = store::sql::get<std::string>(st.getColumn(2));
        m.body = store::sql::get<std::string>(st.getColumn(3));
        m.qtype = store::sql::get<std::string>(st.getColumn(4));
        m.round = st.getColumn(5).getInt64();
        m.options = common::json::parse_or_null(store::sql::get<std::string>(st.getColumn(6)));
        m.excluded = st.getColumn(7).getInt64() != 0;
        m.excluded_answers = st.getColumn(8).getInt64();
        items.push_back(std::move(m));
      },
      session_id);
  return items;
}

// The first poll in item order whose options set segment to true splits the session; without one
// there is no segmentation. The labels keep the order of the poll's choices.
std::optional<Segmentierung> segmentierung(const std::vector<ItemMeta>& items, const std::vector<Row>& rows) {
  const auto it = std::find_if(items.begin(), items.end(), [](const ItemMeta& m) {
    const auto* flag = member(m.options, "segment");
    return m.qtype == "poll" && flag && flag->is_boolean() && flag->get<bool>();
  });
  if (it == items.end()) return std::nullopt;
  Segmentierung seg;
  seg.sq_id = it->sq_id;
  seg.title = it->title;
  std::unordered_map<std::string, std::string> label_by_id;
  if (const auto* choices = member(it->options, "choices"); choices && choices->is_array())
    for (const auto& choice : *choices)
      if (const auto* id = text_at(choice, "id")) {
        const auto label = answers::analysis::option_text_md(choice);
        seg.labels.push_back(label);
        label_by_id.try_emplace(*id, label);
      }
  // If a person has several rows on the poll, the last one with a known choice decides; someone
  // without a known choice gets no label.
  for (const auto& r : rows) {
    if (r.sq_id != seg.sq_id) continue;
    const auto* choice = text_at(r.payload, "choice");
    if (!choice) continue;
    if (const auto found = label_by_id.find(*choice); found != label_by_id.end())
      seg.label_of[r.session_participant_id] = found->second;
  }
  return seg;
}

// Empty both when the session has no segment poll and when nobody answered it with a known choice.
std::unordered_map<std::int64_t, std::string> segment_je_person(SQLite::Database& db, std::int64_t session_id) {
  const auto items = load_items(db, session_id);
  const auto rows = load_rows(db, session_id);
  auto seg = segmentierung(items, rows);
  return seg ? std::move(seg->label_of) : std::unordered_map<std::int64_t, std::string>{};
}

ordered_json item_analysis(SQLite::Database& db, std::int64_t session_id) {
  const auto items = load_items(db, session_id);
  const auto rows = load_rows(db, session_id);
  const auto ranking = rank_people(rows);
  const auto seg = segmentierung(items, rows);
  // The pointers lead into rows, which must not change from here on.
  std::unordered_map<std::int64_t, std::vector<const Row*>> by_item;
  for (const auto& r : rows) by_item[r.sq_id].push_back(&r);
  static const std::vector<const Row*> none;

  ordered_json out = ordered_json::array();
  for (const auto& item : items) {
    const auto found = by_item.find(item.sq_id);
    const auto& own = found == by_item.end() ? none : found->second;
    Share all, upper, lower;
    for (const auto* r : own) {
      all.add(r->verdict);
      if (ranking.upper.contains(r->session_participant_id)) upper.add(r->verdict);
      if (ranking.lower.contains(r->session_participant_id)) lower.add(r->verdict);
    }
    // Decided by the verdicts, not by the type: a single answer graded by the teacher is enough.
    const bool gradable = all.gradable > 0;
    ordered_json s;
    s["session_question_id"] = item.sq_id;
    s["question_id"] = item.question_id;
    s["title"] = item.title;
    s["body_md"] = item.body;
    s["qtype"] = item.qtype;
    s["round"] = item.round;
    s["n"] = own.size();
    s["p"] = real_or_null(all.value());
    const auto pu = upper.value(), pl = lower.value();
    // The upper group's share of right answers less the lower group's: 0.9 and 0.4 give 0.5, and a
    // negative value means the lower group did better. Null if either group has no gradable answer
    // to this question.
    s["discrimination"] = gradable && pu && pl ? real_or_null(*pu - *pl) : ordered_json();
    s["distractors"] = distractors(item, own);
    ordered_json mean, median;
    auto list = times(own, mean, median);
    s["mean_time_s"] = std::move(mean);
    s["median_time_s"] = std::move(median);
    s["times"] = std::move(list);
    const auto c = chart(item, own);
    s["chart"] = c.is_null() ? ordered_json() : ordered_json(c);
    s["excluded"] = item.excluded;
    s["excluded_answers"] = item.excluded_answers;
    s["confidence"] = gradable ? confidence(own) : ordered_json::array();
    // The poll that defines the segments is not split by them, since a segment there would just
    // repeat its own choice.
    const bool segmented = seg && seg->sq_id != item.sq_id;
    s["segment_title"] = segmented ? seg->title : std::string();
    s["segments"] = segmented && !own.empty() ? segments(*seg, own, gradable) : ordered_json::array();
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace zv::stats::item_analysis
