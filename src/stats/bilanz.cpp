/*
 * Works out how many questions of a session count and how many of them each participant answered
 * and got right, then turns that into JSON for single participants and for groups. The numbers
 * come by three routes: straight from SQL, from a prepared archive, or from a Tally fed answer by
 * answer. They share counting_questions, so the rules for what counts live in one place. Each
 * route first picks the counting questions and then adds up the answers to them. The JSON builders
 * take the SQL route through stand_nach.
 */
#include "stats/bilanz.hpp"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "answers/analysis.hpp"
#include "stats/answer_archive.hpp"
#include "stats/item_analysis.hpp"
#include "store/sql.hpp"

namespace zv::stats::bilanz {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Ids = std::unordered_set<std::int64_t>;

// The query must return the id in its first column and take the session ids as ?1, a JSON array
// read by json_each.
Ids id_set(SQLite::Database& db, const std::string& query, const std::string& session_ids) {
  Ids ids;
  store::sql::for_each_row(
      db, query, [&](const SQLite::Statement& st) { ids.insert(st.getColumn(0).getInt64()); }, session_ids);
  return ids;
}

// The listed types are gradable whatever their options say. A hotspot needs at least one region:
// {"regions": []} or options that are not an object give false.
bool gradable_by_type(const std::string& qtype, const json& options) {
  static const std::unordered_set<std::string> types = {"order",    "cloze",    "numeric",  "formula",
                                                        "mc_multi", "matching", "mc_single"};
  if (types.contains(qtype)) return true;
  if (qtype != "hotspot" || !options.is_object()) return false;
  const auto it = options.find("regions");
  return it != options.end() && it->is_array() && !it->empty();
}

// An unset value becomes JSON null, so the key stays in the output.
ordered_json nullable(std::optional<double> x) { return x ? ordered_json(*x) : ordered_json(); }

// Reads the text of group_concat, which is NULL for a group without members and then gives an
// empty list. "12, 7,x" gives {12, 7}.
std::vector<std::int64_t> member_ids(const std::optional<std::string>& text) {
  std::vector<std::int64_t> ids;
  if (!text) return ids;
  std::string_view rest(*text);
  while (true) {
    const auto comma = rest.find(',');
    // On the last piece comma is npos, and substr then takes all that is left.
    const auto piece = common::text::trim(rest.substr(0, comma));
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
    // The whole piece must be a number: "12a" stops early and an overflowing one sets ec, and both
    // are left out without an error.
    if (!piece.empty() && ec == std::errc{} && end == piece.data() + piece.size()) ids.push_back(id);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return ids;
}

}  // namespace

namespace {

// Holds only revealed questions that are not excluded. A session without any has no key, so
// callers must look it up with find.
std::unordered_map<std::int64_t, std::vector<Candidate>> candidates_of(SQLite::Database& db, const std::string& ids) {
  std::unordered_map<std::int64_t, std::vector<Candidate>> candidates;
  store::sql::for_each_row(
      db,
      "SELECT sq.session_id, sq.id, sq.question_id, q.qtype, sq.round, q.options_json\n"
      "  FROM session_questions sq JOIN questions q ON q.id = sq.question_id\n"
      " WHERE sq.session_id IN (SELECT value FROM json_each(?1)) AND sq.revealed_at IS NOT NULL\n"
      "   AND sq.excluded_at IS NULL",
      [&](const SQLite::Statement& st) {
        // The columns are not in the order of the fields: round is column 4 and comes before
        // qtype, column 3.
        candidates[st.getColumn(0).getInt64()].push_back(
            {st.getColumn(1).getInt64(), st.getColumn(2).getInt64(), st.getColumn(4).getInt64(),
             store::sql::get<std::string>(st.getColumn(3)),
             common::json::parse_or_null(store::sql::get<std::string>(st.getColumn(5)))});
      },
      ids);
  return candidates;
}

// Adds the session's candidates that count to `counting` and returns how many they are.
template <class GradedByTeacher, class GroupAnswered>
std::uint64_t counting_questions(const std::vector<Candidate>& candidates, const GradedByTeacher& graded_by_teacher,
                                 const GroupAnswered& group_answered, bool group_questions, Ids& counting) {
  std::uint64_t graded = 0;
  // Collected in a pass of its own, because the query has no fixed order and a second round may
  // come after its first.
  Ids second_round;
  for (const auto& c : candidates)
    if (c.round == 2) second_round.insert(c.question_id);
  for (const auto& c : candidates) {
    // A teacher's grade makes any type count, free text included.
    const bool gradable = gradable_by_type(c.qtype, c.options) || graded_by_teacher(c.sq_id);
    // A single group answer turns the whole question into a group question. One nobody answered
    // belongs to the single side.
    const bool by_groups = group_answered(c.sq_id);
    // If question 5 was played as 10 in round 1 and as 11 in round 2, 10 drops out. Only a second
    // round among the candidates does this, so an unrevealed or excluded one leaves the first in
    // place. It does so even when 11 itself belongs to the other side, groups or singles.
    const bool superseded = c.round == 1 && second_round.contains(c.question_id);
    if (gradable && by_groups == group_questions && !superseded) {
      counting.insert(c.sq_id);
      ++graded;
    }
  }
  return graded;
}

// Fills each session's graded count and returns the played questions that count.
template <class GradedByTeacher, class GroupAnswered>
Ids counting_questions(const std::vector<std::int64_t>& session_ids,
                       const std::unordered_map<std::int64_t, std::vector<Candidate>>& candidates,
                       const GradedByTeacher& graded_by_teacher, const GroupAnswered& group_answered,
                       bool group_questions, std::unordered_map<std::int64_t, Stand>& out) {
  Ids counting;
  for (const auto id : session_ids) {
    // Creates the entry before looking for candidates, so every requested session is in the
    // result, also one where nothing counts.
    auto& stand = out[id];
    const auto found = candidates.find(id);
    if (found == candidates.end()) continue;
    stand.graded = counting_questions(found->second, graded_by_teacher, group_answered, group_questions, counting);
  }
  return counting;
}

}  // namespace

std::unordered_map<std::int64_t, std::vector<Candidate>> candidates_of(SQLite::Database& db,
                                                                       const std::vector<std::int64_t>& session_ids) {
  return candidates_of(db, stats::item_analysis::id_list(session_ids));
}

// Only collects. Whether the question counts is not known until stand sees the candidates, so
// answers to questions that may later drop out are stored too.
void Tally::answer(std::int64_t sq_id, std::int64_t session_participant_id, bool group_like, bool excluded,
                   bool teacher_graded, std::uint8_t verdict) {
  // A group's answer marks its question as answered by groups even when it is set aside.
  if (group_like) group_answered_.insert(sq_id);
  // Comes after the group mark and before the grade: an excluded answer's grade does not make its
  // question gradable.
  if (excluded) return;
  if (teacher_graded) teacher_graded_.insert(sq_id);
  counted_[sq_id].push_back({session_participant_id, verdict == answers::analysis::Right});
}

// Combines the collected answers with the session's candidates. Expects the answers to have been
// fed through answer first, and leaves them in place afterwards.
Stand Tally::stand(SQLite::Database& db, std::int64_t session_id, const std::vector<Candidate>& candidates,
                   bool group_questions) {
  // Adds teacher's grades given to the plenum's answers. They can make a question count, but give
  // no participant a point here.
  store::sql::for_each_row(
      db,
      "SELECT a.session_question_id FROM session_participants sp JOIN answers a ON a.session_participant_id = sp.id\n"
      " WHERE sp.session_id = ?1 AND sp.client_id = 'plenum' AND a.grade IS NOT NULL AND a.excluded_at IS NULL",
      [&](const SQLite::Statement& st) { teacher_graded_.insert(st.getColumn(0).getInt64()); }, session_id);
  Stand stand;
  Ids counting;
  stand.graded = counting_questions(
      candidates, [&](std::int64_t sq) { return teacher_graded_.contains(sq); },
      [&](std::int64_t sq) { return group_answered_.contains(sq); }, group_questions, counting);
  for (const auto sq : counting) {
    const auto it = counted_.find(sq);
    // A counting question without counted answers raises graded but no participant's numbers.
    if (it == counted_.end()) continue;
    for (const auto& c : it->second) {
      // A participant seen for the first time starts at {0, 0}. Someone with no counted answer has
      // no entry at all.
      auto& [right, answered] = stand.per_participant[c.session_participant_id];
      ++answered;
      right += c.right ? 1 : 0;
    }
  }
  return stand;
}

// Empties all three collections, so the tally can start on other answers without old marks or
// answers leaking in.
void Tally::clear() {
  teacher_graded_.clear();
  group_answered_.clear();
  counted_.clear();
}

// Gives every requested session an entry, and participants only where they have a counted answer.
std::unordered_map<std::int64_t, Stand> staende(SQLite::Database& db, const std::vector<std::int64_t>& session_ids,
                                                bool group_questions) {
  const auto ids = stats::item_analysis::id_list(session_ids);
  const auto candidates = candidates_of(db, ids);
  // CROSS JOIN makes SQLite keep the written order, starting from the sessions' played questions
  // instead of scanning all answers. This query skips excluded answers; the group query after it
  // does not, which matches Tally::answer.
  const auto graded_by_teacher = id_set(db,
                                        "SELECT DISTINCT a.session_question_id FROM session_questions sq\n"
                                        "  CROSS JOIN answers a ON a.session_question_id = sq.id\n"
                                        " WHERE sq.session_id IN (SELECT value FROM json_each(?1))"
                                        " AND a.grade IS NOT NULL AND a.excluded_at IS NULL",
                                        ids);
  // Through the sessions' played questions: answers have no index by participant.
  const auto group_answered = id_set(db,
                                     "SELECT DISTINCT a.session_question_id FROM session_questions sq\n"
                                     "  CROSS JOIN answers a ON a.session_question_id = sq.id\n"
                                     "  JOIN session_participants sp ON sp.id = a.session_participant_id\n"
                                     " WHERE sq.session_id IN (SELECT value FROM json_each(?1))"
                                     " AND sp.client_id LIKE 'group-%'",
                                     ids);
  std::unordered_map<std::int64_t, Stand> out;
  const Ids counting = counting_questions(
      session_ids, candidates, [&](std::int64_t sq) { return graded_by_teacher.contains(sq); },
      [&](std::int64_t sq) { return group_answered.contains(sq); }, group_questions, out);
  // Rows arrive for all the sessions together; only those of counting questions are added, each to
  // its own session.
  stats::item_analysis::each_row(db, session_ids, false, [&](stats::item_analysis::Row&& r) {
    if (!counting.contains(r.sq_id)) return;
    auto& [right, answered] = out[r.session_id].per_participant[r.session_participant_id];
    ++answered;
    right += r.verdict == answers::analysis::Right ? 1 : 0;
  });
  return out;
}

// Same result without reading the answers again. The archive should come from the snapshot db
// sees, since the candidates are read from db while marks and answers come from the archive.
std::unordered_map<std::int64_t, Stand> staende(SQLite::Database& db, const stats::answer_archive::Archive& archive,
                                                const std::vector<std::int64_t>& session_ids, bool group_questions) {
  const auto candidates = candidates_of(db, stats::item_analysis::id_list(session_ids));
  // Null for a played question the archive does not hold; it then counts as neither teacher graded
  // nor answered by groups.
  const auto info_of = [&](std::int64_t sq) -> const stats::answer_archive::PlayedInfo* {
    const auto it = archive.played_index.find(sq);
    return it == archive.played_index.end() ? nullptr : &archive.info[it->second];
  };
  std::unordered_map<std::int64_t, Stand> out;
  const Ids counting = counting_questions(
      session_ids, candidates,
      [&](std::int64_t sq) {
        const auto* i = info_of(sq);
        return i && i->teacher_graded;
      },
      [&](std::int64_t sq) {
        const auto* i = info_of(sq);
        return i && i->group_answered;
      },
      group_questions, out);
  // Visits only the runs of counting questions, not all the rows of the archive.
  for (const auto sq : counting) {
    const auto it = archive.played_index.find(sq);
    if (it == archive.played_index.end()) continue;
    const auto& info = archive.info[it->second];
    auto& stand = out[archive.played[it->second].session->id];
    // The run holds only answers that may count, so excluded and plenum answers need no further
    // test here.
    for (auto r = info.begin; r != info.end; ++r) {
      const auto& row = archive.rows[r];
      auto& [right, answered] = stand.per_participant[row.session_participant_id];
      ++answered;
      right += row.correct == answers::analysis::Right ? 1 : 0;
    }
  }
  return out;
}

Stand stand_nach(SQLite::Database& db, std::int64_t session_id, bool group_questions) {
  // The entry exists because staende creates one per requested id. It is moved out of the
  // temporary map before that map is destroyed.
  return std::move(staende(db, {session_id}, group_questions)[session_id]);
}

ordered_json session_bilanz(SQLite::Database& db, std::int64_t session_id) {
  // Singles only: questions answered by groups are left out of graded and of every line.
  const auto stand = stand_nach(db, session_id, false);
  struct Line {
    std::string label, code;
    std::uint64_t right = 0, answered = 0;
  };
  std::vector<Line> lines;
  // Lists every single participant, so someone who never answered appears with 0 right and 0
  // answered. A NULL client_id fails both conditions and is left out.
  store::sql::for_each_row(
      db,
      "SELECT id, display_label, coalesce(short_code, '') FROM session_participants\n"
      " WHERE session_id = ?1 AND client_id <> 'plenum' AND client_id NOT LIKE 'group-%' ORDER BY id",
      [&](const SQLite::Statement& st) {
        Line line;
        line.label = store::sql::get<std::string>(st.getColumn(1));
        line.code = store::sql::get<std::string>(st.getColumn(2));
        if (const auto it = stand.per_participant.find(st.getColumn(0).getInt64()); it != stand.per_participant.end())
          std::tie(line.right, line.answered) = it->second;
        lines.push_back(std::move(line));
      },
      session_id);
  // Most right first, then most answered, then by label. Being stable, the sort leaves full ties
  // in id order from the query.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    if (a.right != b.right) return a.right > b.right;
    if (a.answered != b.answered) return a.answered > b.answered;
    return a.label < b.label;
  });
  ordered_json participants = ordered_json::array();
  // One bucket for each possible number right, from 0 to graded. With graded 3 and participants at
  // 3, 1 and 1 it becomes [0, 2, 0, 1].
  std::vector<std::uint64_t> distribution(stand.graded + 1, 0);
  std::vector<double> rights;
  double sum = 0;
  std::uint64_t place = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    // Equal numbers right share a place and the next place skips ahead: 5, 4, 4, 2 give places 1,
    // 2, 2, 4. The number answered orders the lines but does not split a place.
    if (i == 0 || line.right != lines[i - 1].right) place = i + 1;
    ordered_json z;
    z["label"] = line.label;
    z["code"] = line.code;
    z["right"] = line.right;
    z["answered"] = line.answered;
    z["place"] = place;
    participants.push_back(std::move(z));
    // The cap keeps the index inside the vector.
    ++distribution[std::min<std::uint64_t>(line.right, stand.graded)];
    rights.push_back(static_cast<double>(line.right));
    sum += static_cast<double>(line.right);
  }
  ordered_json out;
  out["graded"] = stand.graded;
  out["participants"] = std::move(participants);
  out["distribution"] = distribution;
  // Null without participants, which also avoids dividing by zero.
  out["mean"] = lines.empty() ? ordered_json() : ordered_json(sum / static_cast<double>(lines.size()));
  // Takes over rights, so it has to come after the last use of that vector.
  out["median"] = nullable(answers::analysis::median(std::move(rights)));
  return out;
}

// Sets each group's result beside what its members got right alone. The two sides cover different
// questions, so graded_group and graded_single are both given.
ordered_json gruppen_bilanz(SQLite::Database& db, std::int64_t session_id) {
  const auto single = stand_nach(db, session_id, false);
  const auto group = stand_nach(db, session_id, true);
  ordered_json groups = ordered_json::array();
  // The subquery joins the member ids into one text per group, which member_ids splits again;
  // groups come by round, then id.
  store::sql::for_each_row(
      db,
      "SELECT g.id, g.round, g.name, g.group_sp_id,\n"
      "       (SELECT group_concat(m.session_participant_id) FROM session_group_members m WHERE m.group_id = g.id)\n"
      "  FROM session_groups g WHERE g.session_id = ?1 ORDER BY g.round, g.id",
      [&](const SQLite::Statement& st) {
        const auto members = member_ids(store::sql::get<std::optional<std::string>>(st.getColumn(4)));
        std::uint64_t single_sum = 0;
        for (const auto id : members)
          if (const auto it = single.per_participant.find(id); it != single.per_participant.end())
            single_sum += it->second.first;
        // Stays at zero when the group's own participant has no counted answer.
        std::pair<std::uint64_t, std::uint64_t> own{0, 0};
        if (const auto it = group.per_participant.find(st.getColumn(3).getInt64()); it != group.per_participant.end())
          own = it->second;
        ordered_json g;
        g["name"] = store::sql::get<std::string>(st.getColumn(2));
        g["round"] = st.getColumn(1).getInt64();
        g["members"] = members.size();
        g["group_right"] = own.first;
        g["group_answered"] = own.second;
        g["single_sum"] = single_sum;
        // Null for a group without members, where there is nothing to divide by.
        g["single_mean"] = members.empty()
                               ? ordered_json()
                               : ordered_json(static_cast<double>(single_sum) / static_cast<double>(members.size()));
        groups.push_back(std::move(g));
      },
      session_id);
  ordered_json out;
  out["graded_group"] = group.graded;
  out["graded_single"] = single.graded;
  out["groups"] = std::move(groups);
  return out;
}

}  // namespace zv::stats::bilanz
