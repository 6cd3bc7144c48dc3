// The views of the statistics: questions, times, topics, a topic over time, the key figures and the
// overview of a filter.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "answers/analysis.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "stats/answer_archive.hpp"
#include "stats/filter_statement.hpp"
#include "stats/choices.hpp"
#include "stats/stats.hpp"
#include "stats/topic_tree.hpp"
#include "store/sql.hpp"

namespace zv::stats {

namespace {

using nlohmann::ordered_json;

// An empty optional becomes JSON null instead of a missing key, so a record keeps the same keys
// whatever its values.
template <class T>
ordered_json nullable(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json();
}

// Three decimals, halves away from zero: 2 of 3 right gives 0.667.
double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

// JSON has no form for infinity or NaN, so both become null here.
ordered_json real_or_null(double x) { return std::isfinite(x) ? ordered_json(x) : ordered_json(); }

// The statement text: tree definitions, then the select.
std::string mit_baeumen(std::string_view select) {
  std::string q(baum_definitionen);
  q += select;
  return q;
}

// An id without a title gives the empty text rather than null, because nach_text_sortieren needs a
// string under its key.
std::string stored_title(const std::unordered_map<std::int64_t, std::string>& titles, std::int64_t id) {
  const auto it = titles.find(id);
  return it == titles.end() ? std::string() : it->second;
}

// Null both for a question without a topic and for a topic id the tree has no name for.
ordered_json topic_name(const TopicTree& tree, std::optional<std::int64_t> topic) {
  if (!topic) return nullptr;
  const auto it = tree.names.find(*topic);
  return it == tree.names.end() ? ordered_json() : ordered_json(it->second);
}

// Records sorted by the stored text under `key`, byte order, then by the id under `id_key`.
void nach_text_sortieren(ordered_json& list, const char* key, const char* id_key) {
  // Each record must hold a string under key and an integer under id_key; get_ref throws on
  // another type. The tie-break by id matters because callers fill these lists from unordered
  // maps: without it, records with equal titles could change places between calls.
  std::sort(list.begin(), list.end(), [&](const ordered_json& a, const ordered_json& b) {
    const auto& ta = a[key].get_ref<const std::string&>();
    const auto& tb = b[key].get_ref<const std::string&>();
    if (ta != tb) return ta < tb;
    return a[id_key].get<std::int64_t>() < b[id_key].get<std::int64_t>();
  });
}

// Upper and lower 27 % of one session's participants by their round-1 score.
void discrimination_of_session(const std::vector<const ARow*>& rows,
                               std::unordered_map<std::int64_t, std::vector<double>>& values) {
  // Everybody with a round-1 answer gets an entry. A wrong or ungradable answer adds 0 but still
  // puts the participant into the ranking, so n is the number of participants and not of those who
  // scored.
  std::unordered_map<std::int64_t, std::int64_t> score;
  for (const ARow* r : rows) {
    if (r->round != 1) continue;
    score[r->session_participant_id] += r->correct == answers::analysis::Right ? 1 : 0;
  }
  const std::int64_t n = static_cast<std::int64_t>(score.size());
  // With fewer than two participants there is no upper and lower group to compare.
  if (n < 2) return;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranking(score.begin(), score.end());
  // Equal scores are ordered by the lower participant id, since the map hands them over in no
  // fixed order and the cut could otherwise fall differently each time.
  std::sort(ranking.begin(), ranking.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  // 10 participants give round(2.7) = 3, so ranks 1 to 3 form the upper group, ranks 8 to 10 the
  // lower one, and the four between belong to neither. k must stay within 1 and n / 2, or a group
  // would be empty or one participant would be in both.
  std::int64_t k = static_cast<std::int64_t>(std::round(0.27 * static_cast<double>(n)));
  if (k == 0) k = 1;
  k = std::min(k, n / 2);
  std::unordered_map<std::int64_t, int> gruppe;  // 1 upper, -1 lower
  for (std::int64_t i = 0; i < k; ++i) {
    gruppe[ranking[static_cast<std::size_t>(i)].first] = 1;
    gruppe[ranking[static_cast<std::size_t>(n - 1 - i)].first] = -1;
  }
  struct Zaehler {
    std::int64_t upper_n = 0, upper_right = 0, lower_n = 0, lower_right = 0;
  };
  std::unordered_map<std::int64_t, Zaehler> per_question;
  std::vector<std::int64_t> reihenfolge;
  for (const ARow* r : rows) {
    // Ungradable answers are left out here although their authors were ranked above, so the shares
    // below rest on right and wrong answers alone.
    if (r->round != 1 || r->correct == answers::analysis::NotGradable) continue;
    auto [it, neu] = per_question.try_emplace(r->question_id());
    if (neu) reihenfolge.push_back(r->question_id());
    const auto g = gruppe.find(r->session_participant_id);
    // The question is registered before this step, so one answered only by the middle of the
    // ranking has an entry with zero counts, which is dropped below.
    if (g == gruppe.end()) continue;
    const bool right = r->correct == answers::analysis::Right;
    if (g->second > 0) {
      ++it->second.upper_n;
      it->second.upper_right += right;
    } else {
      ++it->second.lower_n;
      it->second.lower_right += right;
    }
  }
  for (const auto q : reihenfolge) {
    const auto& z = per_question[q];
    // Both groups need at least one gradable answer, else a share would divide by zero. With 3 of
    // 3 right above and 1 of 3 below the value is 1 - 0.333 = 0.667; a negative value means the
    // weaker group did better. Each session adds at most one value per question, and questions_aus
    // takes their mean.
    if (z.upper_n == 0 || z.lower_n == 0) continue;
    values[q].push_back(static_cast<double>(z.upper_right) / static_cast<double>(z.upper_n) -
                        static_cast<double>(z.lower_right) / static_cast<double>(z.lower_n));
  }
}

// A question put to the class in a session of the filter: opened and not taken out, answered or not.
struct Posed {
  std::int64_t sq_id = 0;
  std::int64_t question_id = 0;
  std::string qtype;
  std::optional<std::int64_t> topic_id;
  std::int64_t session_id = 0;
  std::string started_at;
};

// Every played question of the filter, as the overview's count of asked questions counts them; a
// question nobody answered has no answer rows and is known only from here.
std::vector<Posed> posed_questions(SQLite::Database& db, const StatsFilter& filter) {
  // The select list follows the member order of Posed, because the records are filled by position.
  // Moving a column or a member means moving the other too.
  std::string q = mit_baeumen(
      "SELECT sq.id, q.id, q.qtype, q.topic_id, s.id, s.started_at FROM session_questions sq"
      " JOIN sessions s ON s.id = sq.session_id JOIN questions q ON q.id = sq.question_id"
      " WHERE sq.opened_at IS NOT NULL AND sq.excluded_at IS NULL AND ");
  q += sitzungs_bedingung;
  q += " AND ";
  q += frage_bedingung;
  auto st = filter_statement(db, q, filter);
  std::vector<Posed> out;
  while (st.executeStep())
    out.push_back({st.getColumn(0).getInt64(), st.getColumn(1).getInt64(),
                   store::sql::get<std::string>(st.getColumn(2)),
                   store::sql::get<std::optional<std::int64_t>>(st.getColumn(3)), st.getColumn(4).getInt64(),
                   store::sql::get<std::string>(st.getColumn(5))});
  return out;
}

// A question with counted answers gets its figures from the rows; one that was only asked gets an
// empty row from posed_questions; one that was never in a session goes into never_played. The rows
// must have been loaded with the same filter, and they must outlive the call, as the aggregates
// point to texts they keep alive.
ordered_json questions_aus(SQLite::Database& db, const StatsFilter& filter, const AnswerRows& rows) {
  const auto tree = topic_tree(db);
  const auto titles = question_titles(db);

  // Rows come in runs of one played question: what a run shares is looked up once.
  std::unordered_map<std::int64_t, std::vector<const ARow*>> per_session;
  // The ranking needs all answers of a session together, across its questions, so the runs are
  // first gathered by session.
  for (const auto& [first, last] : rows.runs()) {
    auto& list = per_session[first->session_id()];
    for (const ARow* r = first; r != last; ++r) list.push_back(r);
  }
  std::unordered_map<std::int64_t, std::vector<double>> disc;
  for (const auto& [sid, session_rows] : per_session) discrimination_of_session(session_rows, disc);

  // n counts the answers of every round. gradable and right cover round 1 only, while the pi_
  // counters set round 1 against all later rounds taken together. The two pointers refer to texts
  // in the archive behind the rows and spare a copy per question.
  struct QAgg {
    std::optional<std::int64_t> topic_id;
    const std::string* qtype = nullptr;
    const std::string* last_used = nullptr;
    std::unordered_set<std::int64_t> sessions;
    std::int64_t n = 0, gradable = 0, right = 0;
    std::int64_t pi_n1 = 0, pi_r1 = 0, pi_n2 = 0, pi_r2 = 0;
  };
  std::unordered_map<std::int64_t, QAgg> aggs;
  for (const auto& [first, last] : rows.runs()) {
    auto [it, neu] = aggs.try_emplace(first->question_id());
    auto& a = it->second;
    if (neu) {
      a.topic_id = first->topic_id();
      a.qtype = &first->qtype();
    }
    a.n += last - first;
    a.sessions.insert(first->session_id());
    // The start times are compared as stored text, which gives the latest one as long as they
    // share one sortable format.
    if (!a.last_used || first->session_start() > *a.last_used) a.last_used = &first->session_start();
    // A run belongs to one played question and so to one round; its first row speaks for all.
    const bool first_round = first->round == 1;
    for (const ARow* r = first; r != last; ++r) {
      if (r->correct == answers::analysis::NotGradable) continue;
      const bool right = r->correct == answers::analysis::Right;
      if (first_round) {
        ++a.gradable;
        a.right += right;
        ++a.pi_n1;
        a.pi_r1 += right;
      } else {
        ++a.pi_n2;
        a.pi_r2 += right;
      }
    }
  }
  const auto counts = choices::choice_counts(rows);
  const auto lists = choices::choice_lists(db);

  ordered_json out_rows = ordered_json::array(), pi = ordered_json::array();
  for (const auto& [qid, a] : aggs) {
    std::int64_t dead = 0;
    const auto list = lists.find(qid);
    // With fewer than 10 gradable answers in round 1 no option is called dead, and neither is one
    // of a question without a choice list.
    if (list != lists.end() && a.gradable >= 10) {
      // An option is dead below 2 % of the gradable answers, but the limit is at least 1. With 10
      // answers it is 1, so only an option nobody chose is dead; with 200 it is 4, so one chosen 3
      // times is dead too.
      const double threshold = std::max(static_cast<double>(a.gradable) * 0.02, 1.0);
      const auto c = counts.find(qid);
      for (const auto& [choice, correct] : list->second) {
        // Correct options are left out: only wrong ones can be dead.
        if (correct) continue;
        std::int64_t chosen = 0;
        if (c != counts.end())
          if (const auto it = c->second.find(choice); it != c->second.end()) chosen = it->second;
        if (static_cast<double>(chosen) < threshold) ++dead;
      }
    }
    ordered_json row;
    row["question_id"] = qid;
    row["title"] = stored_title(titles, qid);
    row["qtype"] = *a.qtype;
    row["topic_id"] = nullable(a.topic_id);
    row["topic_name"] = topic_name(tree, a.topic_id);
    row["uses"] = a.sessions.size();
    row["n"] = a.n;
    // The share of right answers in round 1, from 0 to 1. Without a gradable answer it is null,
    // not 0, which would read as everybody being wrong.
    row["p"] = a.gradable > 0 ? ordered_json(round3(static_cast<double>(a.right) / static_cast<double>(a.gradable)))
                              : ordered_json();
    const auto d = disc.find(qid);
    if (d != disc.end() && !d->second.empty()) {
      double sum = 0;
      // A plain mean over the sessions: each counts the same, however many took part.
      for (const double v : d->second) sum += v;
      row["disc"] = round3(sum / static_cast<double>(d->second.size()));
    } else {
      row["disc"] = nullptr;
    }
    row["last_used"] = a.last_used && !a.last_used->empty() ? ordered_json(*a.last_used) : ordered_json();
    row["dead_options"] = dead;
    out_rows.push_back(std::move(row));
    // The comparison needs gradable answers in round 1 and in a later round; this also keeps both
    // divisions from zero. p1 and p2 stay unrounded.
    if (a.pi_n1 > 0 && a.pi_n2 > 0) {
      ordered_json p;
      p["question_id"] = qid;
      p["title"] = stored_title(titles, qid);
      p["n1"] = a.pi_n1;
      p["n2"] = a.pi_n2;
      p["p1"] = static_cast<double>(a.pi_r1) / static_cast<double>(a.pi_n1);
      p["p2"] = static_cast<double>(a.pi_r2) / static_cast<double>(a.pi_n2);
      pi.push_back(std::move(p));
    }
  }
  // Asked but never answered: a row of its own with no answers, so that every tab counts it as asked.
  struct Unanswered {
    const Posed* first = nullptr;
    std::unordered_set<std::int64_t> sessions;
    const std::string* last_used = nullptr;
  };
  // This list has to stay unchanged until the rows below are built, because the entries of
  // unanswered point into it.
  const auto posed = posed_questions(db, filter);
  std::map<std::int64_t, Unanswered> unanswered;
  for (const auto& p : posed) {
    // A question with even one counted answer in the filter already has its row above; a second
    // one here would list it twice.
    if (aggs.contains(p.question_id)) continue;
    auto& u = unanswered[p.question_id];
    if (!u.first) u.first = &p;
    u.sessions.insert(p.session_id);
    if (!u.last_used || p.started_at > *u.last_used) u.last_used = &p.started_at;
  }
  for (const auto& [qid, u] : unanswered) {
    ordered_json row;
    row["question_id"] = qid;
    row["title"] = stored_title(titles, qid);
    row["qtype"] = u.first->qtype;
    row["topic_id"] = nullable(u.first->topic_id);
    row["topic_name"] = topic_name(tree, u.first->topic_id);
    row["uses"] = u.sessions.size();
    row["n"] = 0;
    row["p"] = nullptr;
    row["disc"] = nullptr;
    row["last_used"] = u.last_used && !u.last_used->empty() ? ordered_json(*u.last_used) : ordered_json();
    row["dead_options"] = 0;
    out_rows.push_back(std::move(row));
  }
  // Sorting comes after both loops, so answered and unanswered questions end up in one common
  // order.
  nach_text_sortieren(out_rows, "title", "question_id");
  nach_text_sortieren(pi, "title", "question_id");

  std::string q =
      mit_baeumen("SELECT q.id, q.title, q.qtype, q.topic_id, q.created_at FROM questions q WHERE q.archived = 0 AND ");
  q += frage_bedingung;
  // This looks at all sessions, not just those of the filter: a question placed in a test run or
  // outside the period is not listed as never played.
  q += " AND NOT EXISTS (SELECT 1 FROM session_questions sq WHERE sq.question_id = q.id) ORDER BY q.created_at, q.id";
  auto st = filter_statement(db, q, filter);
  ordered_json never = ordered_json::array();
  while (st.executeStep()) {
    ordered_json n;
    n["question_id"] = st.getColumn(0).getInt64();
    n["title"] = store::sql::get<std::string>(st.getColumn(1));
    n["qtype"] = store::sql::get<std::string>(st.getColumn(2));
    n["topic_name"] = topic_name(tree, store::sql::get<std::optional<std::int64_t>>(st.getColumn(3)));
    n["created_at"] = store::sql::get<std::string>(st.getColumn(4));
    never.push_back(std::move(n));
  }
  ordered_json out;
  out["rows"] = std::move(out_rows);
  out["pi"] = std::move(pi);
  out["never_played"] = std::move(never);
  return out;
}

ordered_json time_rows(SQLite::Database& db, const AnswerRows& rows) {
  const auto titles = question_titles(db);
  struct Gruppe {
    const ARow* first = nullptr;
    std::vector<double> times;
    std::int64_t n = 0;
  };
  std::unordered_map<std::int64_t, Gruppe> gruppen;
  for (const auto& [first, last] : rows.runs()) {
    auto& g = gruppen[first->question_id()];
    if (!g.first) g.first = first;
    // n counts every answer, while the times below take only positive ones not given by a group.
    // n_times can therefore be smaller than n, and it tells how many values the median rests on.
    g.n += last - first;
    for (const ARow* r = first; r != last; ++r)
      if (r->time_taken_s && *r->time_taken_s > 0 && !r->group) g.times.push_back(*r->time_taken_s);
  }
  ordered_json out = ordered_json::array();
  for (auto& [qid, g] : gruppen) {
    // Read before the vector is moved into median, after which its size can no longer be relied
    // on.
    const auto n_times = g.times.size();
    const auto med = answers::analysis::median(std::move(g.times));
    ordered_json row;
    row["question_id"] = qid;
    row["title"] = stored_title(titles, qid);
    row["qtype"] = g.first->qtype();
    row["topic_id"] = nullable(g.first->topic_id());
    row["soll_s"] = nullable(g.first->time_budget_s());
    row["ist_median_s"] = nullable(med);
    row["n"] = g.n;
    row["n_times"] = n_times;
    const auto soll = g.first->time_budget_s();
    // A median of 75 s against a budget of 60 s gives 125.0. It is null without a median or
    // without a positive budget, which also avoids a division by zero.
    row["ratio_pct"] = soll && *soll > 0 && med ? pct(*med / static_cast<double>(*soll)) : ordered_json();
    out.push_back(std::move(row));
  }
  nach_text_sortieren(out, "title", "question_id");
  return out;
}

// Sessions are counted per playlist, then each playlist is traced up to its root, and all figures
// are added up there. One record therefore stands for a whole playlist tree, with the planned time
// of the tree set against the time its sessions took.
ordered_json playlist_plans(SQLite::Database& db, const StatsFilter& filter) {
  std::string runs_q =
      mit_baeumen("SELECT s.playlist_id, count(*) FROM sessions s WHERE s.playlist_id IS NOT NULL AND ");
  runs_q += sitzungs_bedingung;
  runs_q += " GROUP BY s.playlist_id";
  auto runs = filter_statement(db, runs_q, filter);
  struct Plan {
    std::int64_t sessions = 0;
    std::vector<std::int64_t> members;
  };
  std::map<std::int64_t, Plan> plans;
  // Climbs from a playlist to the one without a parent. UNION drops repeated rows, so the climb
  // ends even if the parent links form a circle; it then finds no root, and the loop below throws
  // NoRow.
  SQLite::Statement top(db,
                        "WITH RECURSIVE up(id, parent_id) AS (SELECT id, parent_id FROM playlists WHERE id = ?1 "
                        "UNION SELECT p.id, p.parent_id FROM playlists p JOIN up ON p.id = up.parent_id) "
                        "SELECT id FROM up WHERE parent_id IS NULL");
  while (runs.executeStep()) {
    const auto pid = runs.getColumn(0).getInt64();
    // A statement used again must be reset before new values can be bound to it.
    top.reset();
    store::sql::bind_all(top, pid);
    if (!top.executeStep()) throw store::sql::NoRow();
    auto& plan = plans[top.getColumn(0).getInt64()];
    plan.sessions += runs.getColumn(1).getInt64();
    // The grouping above gives each playlist once, so no member is entered twice and its time is
    // not added twice.
    plan.members.push_back(pid);
  }
  // The difference of two Julian days times 86400 gives seconds: opened at 10:00:00 and closed at
  // 10:01:30 makes 90. Questions without both times are left out, and COALESCE gives 0.0 when none
  // remain.
  std::string stand_q = mit_baeumen(
      "SELECT COALESCE(SUM((julianday(sq.closed_at) - julianday(sq.opened_at)) * 86400.0), 0.0)\n"
      "  FROM session_questions sq JOIN sessions s ON s.id = sq.session_id\n"
      " WHERE s.playlist_id = ?6 AND sq.opened_at IS NOT NULL AND sq.closed_at IS NOT NULL AND ");
  stand_q += sitzungs_bedingung;
  ordered_json out = ordered_json::array();
  for (const auto& [root, plan] : plans) {
    // sub contains the root itself and everything below it. SQL's sum skips questions without a
    // budget and is NULL when none has one, so plan_s is then null rather than 0.
    auto head = store::sql::prepare(
        db,
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT p.id FROM playlists p JOIN sub ON p.parent_id = sub.id)\n"
        "SELECT (SELECT name FROM playlists WHERE id = ?1),\n"
        "       (SELECT sum(q.time_budget_s) FROM playlist_items i JOIN sub ON sub.id = i.playlist_id\n"
        "          JOIN questions q ON q.id = i.question_id)",
        root);
    if (!head.executeStep()) throw store::sql::NoRow();
    // The total over all sessions of the tree, not the time of one run; overview divides it by the
    // number of sessions. The values bound below must follow the order ?1 to ?5 of the filter,
    // with the member as ?6.
    double stand = 0;
    for (const auto member : plan.members)
      stand += store::sql::one<double>(db, stand_q, filter.from, filter.to, filter.course_id, filter.topic_id,
                                       filter.include_samples, member);
    ordered_json p;
    p["playlist_id"] = root;
    p["name"] = store::sql::get<std::string>(head.getColumn(0));
    p["plan_s"] = nullable(store::sql::get<std::optional<std::int64_t>>(head.getColumn(1)));
    p["stand_s"] = stand;
    p["sessions"] = plan.sessions;
    out.push_back(std::move(p));
  }
  nach_text_sortieren(out, "name", "playlist_id");
  return out;
}

// Sessions and played questions are counted in SQL, while answers, score and participation come
// from the rows, so these must have been loaded with the same filter.
ordered_json kpis_aus(SQLite::Database& db, const StatsFilter& filter, const AnswerRows& rows) {
  const auto participants = participants_by_session(db, filter);
  // With a topic chosen, a session of other topics only is no session of this one (as its questions
  // and answers are not): the count of sessions and the monthly chart follow the topic too.
  std::string sessions_q = mit_baeumen(" SELECT count(*) FROM sessions s WHERE ");
  sessions_q += sitzungs_bedingung;
  sessions_q += " AND ";
  sessions_q += sitzungs_thema_bedingung;
  std::string played_q = mit_baeumen(
      " SELECT count(*) FROM session_questions sq JOIN sessions s ON s.id = sq.session_id"
      " JOIN questions q ON q.id = sq.question_id WHERE sq.opened_at IS NOT NULL AND sq.excluded_at IS NULL AND ");
  played_q += sitzungs_bedingung;
  played_q += " AND ";
  played_q += frage_bedingung;
  double sum = 0;
  std::int64_t scored = 0;
  // Answers without a score leave both the sum and the divisor alone, so they do not pull the mean
  // down.
  for (const auto& r : rows)
    if (r.score) {
      sum += *r.score;
      ++scored;
    }
  const auto rates = answer_rates(rows, participants);
  // Participation is the mean of the rates per played question, not weighted by the size of the
  // session: rates of 1.0 and 0.5 give 75.0, whether 5 or 50 people took part. Played questions
  // without a rate are left out of it.
  double rate_sum = 0;
  for (const auto& [sq, rate] : rates) rate_sum += rate;
  ordered_json k;
  auto count = [&](const std::string& q) {
    auto st = filter_statement(db, q, filter);
    if (!st.executeStep()) throw store::sql::NoRow();
    return st.getColumn(0).getInt64();
  };
  k["sessions"] = count(sessions_q);
  k["questions_played"] = count(played_q);
  k["answers"] = rows.size();
  k["avg_score_pct"] = scored > 0 ? pct(sum / static_cast<double>(scored)) : ordered_json();
  k["participation_pct"] = rates.empty() ? ordered_json() : pct(rate_sum / static_cast<double>(rates.size()));
  return k;
}

// Percentage of a (sum, count) pair; null without a count.
ordered_json pct_of(double sum, std::uint64_t count) {
  return count == 0 ? ordered_json() : pct(sum / static_cast<double>(count));
}

}  // namespace

std::unordered_map<std::int64_t, std::string> question_titles(SQLite::Database& db) {
  std::unordered_map<std::int64_t, std::string> titles;
  auto st = store::sql::prepare(db, "SELECT id, title FROM questions");
  while (st.executeStep()) titles[st.getColumn(0).getInt64()] = store::sql::get<std::string>(st.getColumn(1));
  return titles;
}

// A share of 0.12345 becomes 123.45, then 123, then 12.3.
ordered_json pct(double share) { return real_or_null(std::round(share * 1000.0) / 10.0); }

ordered_json questions(SQLite::Database& db, const StatsFilter& filter) {
  return questions_aus(db, filter, load_rows(db, filter));
}

ordered_json times(SQLite::Database& db, const StatsFilter& filter) {
  const auto rows = load_rows(db, filter);
  ordered_json out;
  out["rows"] = time_rows(db, rows);
  out["playlists"] = playlist_plans(db, filter);
  return out;
}

// Each run of answers is added to every topic on its chain, so the rows overlap and must not be
// summed. Answers and questions without a topic are collected under the empty key.
ordered_json topics(SQLite::Database& db, const StatsFilter& filter) {
  const auto rows = load_rows(db, filter);
  const auto tree = topic_tree(db);
  std::vector<std::string> months;
  // The first seven characters of the start, as in "2024-03", are the month. Only months with
  // counted answers get a column.
  for (const auto& [first, last] : rows.runs()) months.push_back(first->session_start().substr(0, 7));
  std::sort(months.begin(), months.end());
  months.erase(std::unique(months.begin(), months.end()), months.end());
  std::unordered_map<std::string, std::size_t> month_index;
  for (std::size_t i = 0; i < months.size(); ++i) month_index[months[i]] = i;

  struct Tally {
    std::uint64_t answers = 0, scored = 0;
    double sum = 0;
    std::unordered_set<std::int64_t> played;
    std::vector<std::pair<double, std::uint64_t>> monthly;
  };
  // The pointers collected in run_tallies need a container whose entries stay in place while
  // others are added, as those of std::map do.
  std::map<std::optional<std::int64_t>, Tally> tallies;
  std::map<std::optional<std::int64_t>, std::int64_t> totals;
  // One chain per topic rather than per row.
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> chains;
  const auto keys_of = [&](std::optional<std::int64_t> topic) -> std::vector<std::optional<std::int64_t>> {
    if (!topic) return {std::nullopt};
    auto [it, neu] = chains.try_emplace(*topic);
    if (neu) it->second = tree.chain(*topic);
    return {it->second.begin(), it->second.end()};
  };
  // A run of rows shares its month and its topic chain.
  std::vector<Tally*> run_tallies;
  for (const auto& [first, last] : rows.runs()) {
    // The month is certain to be in the index, since months was built from the same rows.
    const auto m = month_index[first->session_start().substr(0, 7)];
    run_tallies.clear();
    for (const auto& key : keys_of(first->topic_id())) {
      auto& t = tallies[key];
      // One slot per month, made before the score loop writes to slot m; on later runs the size
      // already fits and nothing changes.
      t.monthly.resize(months.size());
      t.answers += static_cast<std::uint64_t>(last - first);
      t.played.insert(first->question_id());
      run_tallies.push_back(&t);
    }
    for (const ARow* r = first; r != last; ++r) {
      if (!r->score) continue;
      for (Tally* t : run_tallies) {
        t->sum += *r->score;
        ++t->scored;
        t->monthly[m].first += *r->score;
        ++t->monthly[m].second;
      }
    }
  }
  // A question asked without answers was played all the same.
  for (const auto& p : posed_questions(db, filter))
    for (const auto& key : keys_of(p.topic_id)) {
      auto& t = tallies[key];
      // Needed even though no score is added here, because row_of reads a slot for each month.
      t.monthly.resize(months.size());
      t.played.insert(p.question_id);
    }
  std::unordered_set<std::int64_t> counted;
  std::string q = mit_baeumen("SELECT q.id, q.topic_id FROM questions q WHERE q.archived = 0 AND ");
  q += frage_bedingung;
  auto st = filter_statement(db, q, filter);
  while (st.executeStep()) {
    // The questions that are not archived and pass the filter. played_questions counts only ids
    // from this set, so that an archived question that was played does not push it past
    // total_questions.
    counted.insert(st.getColumn(0).getInt64());
    for (const auto& key : keys_of(store::sql::get<std::optional<std::int64_t>>(st.getColumn(1)))) ++totals[key];
  }
  // A topic nobody was asked about still gets a full row: zeros for the counts, null for the
  // score, and a monthly list as long as months, so that its positions match the other rows.
  const auto row_of = [&](std::optional<std::int64_t> key, std::uint32_t depth, std::string name) {
    ordered_json row;
    row["topic_id"] = nullable(key);
    row["depth"] = depth;
    row["name"] = std::move(name);
    const auto t = tallies.find(key);
    row["n"] = t == tallies.end() ? 0 : t->second.answers;
    row["score_pct"] = t == tallies.end() ? ordered_json() : pct_of(t->second.sum, t->second.scored);
    std::int64_t played = 0;
    if (t != tallies.end())
      for (const auto id : t->second.played) played += counted.contains(id);
    row["played_questions"] = played;
    const auto total = totals.find(key);
    row["total_questions"] = total == totals.end() ? 0 : total->second;
    ordered_json monthly = ordered_json::array();
    for (std::size_t i = 0; i < months.size(); ++i)
      monthly.push_back(t == tallies.end() ? ordered_json()
                                           : pct_of(t->second.monthly[i].first, t->second.monthly[i].second));
    row["monthly"] = std::move(monthly);
    return row;
  };
  ordered_json out_rows = ordered_json::array();
  for (const auto& b : tree.order) {
    const auto name = tree.names.find(b.id);
    out_rows.push_back(row_of(b.id, b.depth, name == tree.names.end() ? std::string() : name->second));
  }
  // The row without a topic comes last, and only when such a question was answered or asked. With
  // a topic chosen it would have no place.
  if (!filter.topic_id && tallies.contains(std::nullopt)) out_rows.push_back(row_of(std::nullopt, 0, ""));
  ordered_json out;
  out["months"] = months;
  out["rows"] = std::move(out_rows);
  return out;
}

ordered_json topic_longitudinal(SQLite::Database& db, const StatsFilter& filter, std::optional<std::int64_t> topic_id) {
  StatsFilter f = filter;
  // A topic given here replaces the one in the filter; without one the filter's own topic stays in
  // force.
  if (topic_id) f.topic_id = topic_id;
  const auto rows = load_rows(db, f);
  struct Punkt {
    std::int64_t session_id = 0;
    const std::string* start = nullptr;
    std::int64_t n = 0;
    double sum = 0;
    std::uint64_t count = 0;
  };
  // The rows come by session start, so appending on first sight keeps the points in time order.
  // The map only gives each session's position in this list.
  std::vector<Punkt> punkte;
  std::unordered_map<std::int64_t, std::size_t> index;
  for (const auto& [first, last] : rows.runs()) {
    // The size before the append is the position the new point will take. The reference to the
    // point is fetched after the append, as growing the vector may move its entries.
    auto [it, neu] = index.try_emplace(first->session_id(), punkte.size());
    if (neu) punkte.push_back({first->session_id(), &first->session_start()});
    auto& p = punkte[it->second];
    p.n += last - first;
    for (const ARow* r = first; r != last; ++r)
      if (r->score) {
        p.sum += *r->score;
        ++p.count;
      }
  }
  ordered_json out = ordered_json::array();
  for (const auto& p : punkte) {
    ordered_json point;
    point["session_id"] = p.session_id;
    point["started_at"] = *p.start;
    point["n"] = p.n;
    // n counts all answers of the session, the score only those that have one; without such an
    // answer the point stays, with a null score.
    point["score_pct"] = pct_of(p.sum, p.count);
    out.push_back(std::move(point));
  }
  return out;
}

ordered_json kpis_for(SQLite::Database& db, const StatsFilter& filter) {
  return kpis_aus(db, filter, load_rows(db, filter));
}

ordered_json overview(SQLite::Database& db, const StatsFilter& filter) {
  // The rows of the filter are read once and shared by every figure of the same snapshot.
  const auto rows = load_rows(db, filter);
  ordered_json out;
  out["kpis"] = kpis_aus(db, filter, rows);
  // The previous period has the same number of days and ends the day before this one. From
  // 2024-03-11 to 2024-03-17 is 6 + 1 = 7 days, which gives 2024-03-04 to 2024-03-10. With one
  // side open there is no length to go by, so prev is null.
  if (filter.from && filter.to) {
    auto st =
        store::sql::prepare(db,
                            "SELECT date(?1, '-' || CAST(julianday(?2) - julianday(?1) + 1 AS INTEGER) || ' days'),"
                            " date(?1, '-1 day')",
                            *filter.from, *filter.to);
    // A bound that SQLite cannot read as a date makes the result NULL, which is refused here
    // rather than passed on as a filter.
    if (!st.executeStep() || st.getColumn(0).isNull() || st.getColumn(1).isNull())
      throw SQLite::Exception(std::string(tr("Ungültiger Zeitraum", "Invalid period")), SQLITE_MISMATCH);
    StatsFilter prev = filter;
    prev.from = st.getColumn(0).getString();
    prev.to = st.getColumn(1).getString();
    out["prev"] = kpis_for(db, prev);
  } else {
    out["prev"] = nullptr;
  }
  // Months without a session give no point, so whoever draws the chart has to fill the gaps.
  std::string activity_q = mit_baeumen("SELECT strftime('%Y-%m', s.started_at) AS m, count(*) FROM sessions s WHERE ");
  activity_q += sitzungs_bedingung;
  activity_q += " AND ";
  activity_q += sitzungs_thema_bedingung;
  activity_q += " GROUP BY m ORDER BY m";
  auto activity = filter_statement(db, activity_q, filter);
  ordered_json points = ordered_json::array();
  while (activity.executeStep()) {
    ordered_json p;
    p["month"] = store::sql::get<std::string>(activity.getColumn(0));
    p["sessions"] = activity.getColumn(1).getInt64();
    points.push_back(std::move(p));
  }
  out["activity"] = std::move(points);

  std::string pool_q = mit_baeumen("SELECT q.qtype, count(*) FROM questions q WHERE q.archived = 0 AND ");
  pool_q += frage_bedingung;
  pool_q += " GROUP BY q.qtype";
  auto pool_st = filter_statement(db, pool_q, filter);
  std::map<std::string, std::array<std::int64_t, 3>> mix;  // answers, played, pool
  while (pool_st.executeStep()) mix[pool_st.getColumn(0).getString()][2] = pool_st.getColumn(1).getInt64();
  // Sets of played question ids: one that appears both in the rows and among the posed questions
  // counts once.
  std::map<std::string, std::unordered_set<std::int64_t>> played;
  for (const auto& [first, last] : rows.runs()) {
    mix[first->qtype()][0] += last - first;
    played[first->qtype()].insert(first->sq_id);
  }
  for (const auto& p : posed_questions(db, filter)) {
    // The lookup alone creates the entry. Without it a type that was asked but has neither answers
    // nor unarchived questions would be missing from the list.
    mix[p.qtype];
    played[p.qtype].insert(p.sq_id);
  }
  ordered_json type_mix = ordered_json::array();
  for (auto& [qtype, c] : mix) {
    ordered_json t;
    t["qtype"] = qtype;
    t["answers"] = c[0];
    t["played"] = played.contains(qtype) ? played[qtype].size() : 0;
    t["pool"] = c[2];
    type_mix.push_back(std::move(t));
  }
  out["type_mix"] = std::move(type_mix);

  const auto tree = topic_tree(db);
  std::map<std::int64_t, std::pair<double, std::int64_t>> roots;
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> root_cache;
  for (const auto& [first, last] : rows.runs()) {
    if (!first->topic_id()) continue;
    auto [it, neu] = root_cache.try_emplace(*first->topic_id());
    if (neu) it->second = tree.root_of(*first->topic_id());
    if (!it->second) continue;
    // The entry for a root is only created at the first scored answer. Each root in the map thus
    // has a count of at least 1, and the division below cannot meet a zero.
    std::pair<double, std::int64_t>* s = nullptr;
    for (const ARow* r = first; r != last; ++r) {
      if (!r->score) continue;
      if (!s) s = &roots[*it->second];
      s->first += *r->score;
      ++s->second;
    }
  }
  ordered_json root_topics = ordered_json::array();
  for (const auto& [root, s] : roots) {
    const auto name = tree.names.find(root);
    if (name == tree.names.end()) continue;
    ordered_json t;
    t["topic_id"] = root;
    t["name"] = name->second;
    t["score_pct"] = pct(s.first / static_cast<double>(s.second));
    t["n"] = s.second;
    root_topics.push_back(std::move(t));
  }
  // The map delivers the roots by ascending id, and the stable sort keeps that order among equal
  // percentages. The comparison reads plain numbers and would throw on a null.
  std::stable_sort(root_topics.begin(), root_topics.end(), [](const ordered_json& a, const ordered_json& b) {
    return a["score_pct"].get<double>() > b["score_pct"].get<double>();
  });
  out["root_topics"] = std::move(root_topics);

  // Works on the rows already loaded and also supplies the never_played count below.
  const auto q = questions_aus(db, filter, rows);
  std::int64_t neg_disc = 0;
  // A question counts from 10 answers on, over all rounds. disc is null where no session gave a
  // value, so its type is tested before it is read as a number.
  for (const auto& row : q["rows"])
    if (row["n"].get<std::int64_t>() >= 10 && row["disc"].is_number() && row["disc"].get<double>() < 0) ++neg_disc;
  // A plan is exceeded when the mean time of one run goes beyond 1.2 times the plan.
  std::int64_t over_plan = 0;
  for (const auto& p : playlist_plans(db, filter)) {
    // A tree without a planned time cannot exceed it. For a plan of 600 s and 2400 s over 3
    // sessions, one run took 800 s, which is beyond 720 and counts.
    if (!p["plan_s"].is_number() || p["plan_s"].get<std::int64_t>() <= 0) continue;
    const double per_run =
        p["stand_s"].get<double>() / static_cast<double>(std::max<std::int64_t>(p["sessions"].get<std::int64_t>(), 1));
    if (per_run > 1.2 * static_cast<double>(p["plan_s"].get<std::int64_t>())) ++over_plan;
  }
  ordered_json hints;
  hints["neg_disc"] = neg_disc;
  hints["never_played"] = q["never_played"].size();
  hints["over_plan"] = over_plan;
  out["hints"] = std::move(hints);
  return out;
}

}  // namespace zv::stats
