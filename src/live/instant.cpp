/*
 * Turns a question typed in class into database rows and an entry of the running plan. The options
 * are built and the type is checked before anything is written; then the bank question, the
 * session's row and, for a session with a playlist, the playlist entry are stored one after
 * another. The reserved number joins them: it keys the row map, goes into the session's row and
 * numbers the plan item. The engine hears of the question last, when its rows exist.
 */
#include "live/instant.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "live/append.hpp"
#include "question/mischen.hpp"
#include "archive/archive.hpp"
#include "playlists/playlists.hpp"
#include "store/store.hpp"

namespace zv::live::instant {

namespace {

using nlohmann::json;

// One letter per possible choice. choice() indexes this without a bounds check, so kMaxChoices
// must not grow beyond its length.
constexpr std::string_view kLetters = "ABCDEFGHIJ";
constexpr std::uint32_t kMaxChoices = 10;

std::string tr_now(std::string_view de, std::string_view en) {
  return std::string(common::i18n::tr_in(common::i18n::locale(), de, en));
}

// The id is the lower-case form of the letter at the position: 0 gives "a", 9 gives "j". The index
// must be below 10.
json choice(std::size_t i, std::string text) {
  const char letter = kLetters[i];
  return json{{"id", std::string(1, static_cast<char>(letter - 'A' + 'a'))}, {"text_md", std::move(text)}};
}

// The given texts when at least two are left after trimming (ten at most), else letters only.
json choices_of(const Args& args) {
  std::vector<std::string> texts;
  if (args.choice_texts)
    for (const auto& t : *args.choice_texts) {
      // Blank texts drop out before the ids are given, so "Yes", " ", "No" become a and b without
      // a gap.
      const auto trimmed = common::text::trim(t);
      if (!trimmed.empty()) texts.emplace_back(trimmed);
    }
  json choices = json::array();
  if (texts.size() >= 2) {
    for (std::size_t i = 0; i < texts.size() && i < kMaxChoices; ++i) choices.push_back(choice(i, std::move(texts[i])));
    return choices;
  }
  // A count is pulled into 2 to 10: 1 becomes 2 and 25 becomes 10. Without a count there are four,
  // A to D.
  const std::uint32_t n = args.choice_count ? std::clamp<std::uint32_t>(*args.choice_count, 2, kMaxChoices) : 4;
  for (std::size_t i = 0; i < n; ++i) choices.push_back(choice(i, std::string(1, kLetters[i])));
  return choices;
}

AppError type_refused() {
  return AppError::invalid(
      tr_now("Sofortfragen: nur Abstimmung, Abstimmung+, Freitext, Schätzfrage, Wortwolke, Skala oder Ideenwand",
             "Instant questions: poll, poll+, open text, estimate, word cloud, scale or idea wall only"));
}

AppError no_session() { return AppError::invalid(tr_now("Keine laufende Session", "No running session")); }

// Step 6: the section for instant questions of the session's playlist, found under any of its
// names, so one made in another interface language is found again.
std::int64_t file_in_playlist(SQLite::Database& db, std::int64_t playlist_id, std::int64_t question_id) {
  const std::string_view de = "Sofortfragen", en = "Instant questions";
  const auto section =
      playlists::instant_question_node(db, playlist_id, common::i18n::tr(de, en), common::i18n::tr_alle(de, en));
  return playlists::playlist_append_question(db, section, question_id);
}

}  // namespace

// An unreleased word cloud or scale falls through to the same refusal as an unknown type. The
// empty "correct" list marks no choice as right.
json options_for(const Args& args, bool new_features) {
  const auto& t = args.qtype;
  if (t == "poll" || t == "poll_multi") return json{{"choices", choices_of(args)}, {"correct", json::array()}};
  if (t == "open") return json{{"max_len", 2000}};
  if (t == "estimate" || t == "ideas") return json::object();
  if (new_features && t == "wordcloud") return json{{"max_words", 3}, {"max_len", 30}};
  if (new_features && t == "scale") return json{{"min", 1}, {"max", 5}, {"label_min", ""}, {"label_max", ""}};
  throw type_refused();
}

// A title of blanks counts as none. The fallback is worded in the interface language of the moment
// and then stored as plain text.
std::string title_for(const std::optional<std::string>& title) {
  const auto trimmed = title ? common::text::trim(*title) : std::string_view();
  if (!trimmed.empty()) return std::string(trimmed);
  return tr_now("Sofortfrage", "Instant question");
}

bank::questions::QuestionInput question_input(const Args& args, const json& options) {
  bank::questions::QuestionInput in;
  in.qtype = args.qtype;
  in.title = title_for(args.title);
  // Dumped before the caller passes the options on for mixing, so the bank keeps the choices in
  // the order they were typed.
  in.options_json = options.dump();  // compact, keys sorted
  in.tags = "sofort";
  in.i18n_json = "{}";
  return in;
}

boost::asio::awaitable<std::int64_t> session_add_instant_question(std::shared_ptr<store::Store> store,
                                                                  SessionManager& mgr, Args args, bool new_features) {
  json options = options_for(args, new_features);
  const auto input = question_input(args, options);
  // Without a session nothing is created; the hold below still catches one that ends meanwhile.
  if (!mgr.is_active()) throw no_session();
  const auto question_id =
      store->with([&](SQLite::Database& db) { return bank::questions::question_create(db, input); });

  append::Reservation r = append::reserve(mgr, 1);
  const std::int64_t sq_id = r.first;
  const auto row = store->with(
      [&](SQLite::Database& db) { return archive::insert_session_question(db, r.session_id, question_id, sq_id); });
  // Must happen before the engine gets the question: recording a plenum answer looks up the row
  // here and refuses an unknown number.
  r.sq_rows->put(sq_id, row);

  // Stays empty for a session without a playlist; the plan item then names no playlist entry.
  std::optional<std::int64_t> playlist_item;
  if (r.playlist_id) {
    playlist_item =
        store->with([&](SQLite::Database& db) { return file_in_playlist(db, *r.playlist_id, question_id); });
    store->with([&](SQLite::Database& db) { archive::link_session_question_item(db, row, *playlist_item); });
  }

  const auto seed = store->with([&](SQLite::Database& db) { return question::mischen::saat_aus_db(db, r.session_id); });
  // Works on the local options meant for the engine, with a seed read for the session and the
  // question's id.
  question::mischen::anwenden(options, args.qtype, seed, static_cast<std::uint64_t>(question_id));

  session::state::PlaylistItem item;
  item.sq_id = sq_id;
  item.question_id = question_id;
  item.qtype = args.qtype;
  item.title = input.title;
  item.options = std::move(options);
  item.playlist_item_id = playlist_item;
  std::vector<session::state::PlaylistItem> items;
  items.push_back(std::move(item));
  auto inserting = append::insert_items(std::move(r.cmd), std::move(items), {}, true);
  co_await std::move(inserting);
  co_return sq_id;
}

}  // namespace zv::live::instant
