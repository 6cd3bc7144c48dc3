// The assistant tool server: the line protocol byte for byte, the tool list, and tool calls against
// a scripted HTTP peer and against the real API server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "api/mcp.hpp"
#include "api_server.hpp"
#include "support/loopback.hpp"

namespace zv::api::mcp {
namespace {

using nlohmann::json;

// Runs the whole input through one schleife() call and returns everything it wrote. The end of the
// string is the end of input, so the loop must return 0 by itself. The check does not abort, so a
// wrong status still leaves the output to compare.
std::string ablauf(const std::string& eingabe, const Konfiguration& k = {}) {
  std::istringstream ein(eingabe);
  std::ostringstream aus;
  EXPECT_EQ(schleife(ein, aus, k), 0);
  return aus.str();
}

// The protocol error a line that is no JSON gets, as written.
const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"
                                "\n";

// `depth` arrays inside each other, the innermost empty.
std::string tief(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each case starts a fresh loop. The inputs of several lines show that a rejected line costs one
// error reply at most and that the lines after it are still answered. Replies list their members
// in alphabetical order, which also reorders an object used as id: {"b":1,"a":[2]} comes back as
// {"a":[2],"b":1}.
TEST(McpProtocol, LinesAndTheirRepliesByteForByte) {
  struct Fall {
    std::string eingabe;
    std::string ausgabe;
  };
  // Shared by the first two cases: the reply ends in a bare line feed whether the request line had
  // no line end or CR LF.
  const std::string ping = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                           "\n";
  // Some inputs are less obvious than they look. A line holding only a no-break space (C2 A0)
  // counts as blank. C3 before the closing quote is a cut-off two-byte sequence, ED A0 80 an
  // encoded surrogate and C0 AF an overlong form, so all three are invalid UTF-8.
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, and 1e400
  // overflows a double. The long line carries 2^21 bytes, twice the 1 MiB limit.
  const Fall faelle[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", ping},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
       "\r\n",
       ping},
      {R"({"id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"
                                      "\n"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"method":"tools/call","params":{"name":"sessions"}})", ""},
      // A value without an "id" member gets no reply: a batch as a whole, a number.
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", ""},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])", ""},
      {"[]", ""},
      {"5", ""},
      // A member named twice makes the line no JSON, as everywhere the program reads JSON.
      {R"({"id":1,"id":2,"method":"ping"})", parse_error},
      {R"({"id":1,"method":"ping","method":"tools/list"})", parse_error},
      {R"({"id":"a","method":"tools/call","params":{"name":"info","name":"sessions"}})", parse_error},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"
                                         "\n"},
      {R"({"id":"abc","method":"ping"})", R"({"id":"abc","jsonrpc":"2.0","result":{}})"
                                          "\n"},
      {R"({"id":{"b":1,"a":[2]},"method":"ping"})", R"({"id":{"a":[2],"b":1},"jsonrpc":"2.0","result":{}})"
                                                    "\n"},
      {R"({"id":2})", R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"
                      "\n"},
      {R"({"id":2,"method":"Ping"})", R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"
                                      "\n"},
      {R"({"id":2,"method":5})", R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"
                                 "\n"},
      {"{", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"
            "\n"},
      {R"({"id":1} x)", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"
                        "\n"},
      {"\n   \n\t\n\xC2\xA0\n"
       R"({"id":3,"method":"ping"})"
       "\n\n",
       R"({"id":3,"jsonrpc":"2.0","result":{}})"
       "\n"},
      {R"({"id":1,"method":"ping"})"
       "\n"
       R"({"id":2,"method":"ping"})",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"
       "\n"
       R"({"id":2,"jsonrpc":"2.0","result":{}})"
       "\n"},
      // A line that is not UTF-8 is a parse error, and the server answers on.
      {R"({"id":1,"method":"ping"})"
       "\n\xFF\xFE\n"
       R"({"id":2,"method":"ping"})"
       "\n",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"
       "\n" +
           parse_error +
           R"({"id":2,"jsonrpc":"2.0","result":{}})"
           "\n"},
      {"{\"id\":3,\"method\":\"ping\",\"x\":\"\xC3\"}\n"
       R"({"id":4,"method":"ping"})",
       parse_error + R"({"id":4,"jsonrpc":"2.0","result":{}})"
                     "\n"},
      {"\xED\xA0\x80\n\xC0\xAF\n"
       R"({"id":5,"method":"ping"})",
       parse_error + parse_error +
           R"({"id":5,"jsonrpc":"2.0","result":{}})"
           "\n"},
      // Nesting beyond the reader's depth is a parse error, and the next line is answered.
      {R"({"method":"ping","id":)" + tief(100'000) +
           "}\n"
           R"({"id":5,"method":"ping"})",
       parse_error + R"({"id":5,"jsonrpc":"2.0","result":{}})"
                     "\n"},
      {R"({"id":6,"method":"tools/call","params":)" + tief(200'000) +
           "}\n"
           R"({"id":6,"method":"ping"})",
       parse_error + R"({"id":6,"jsonrpc":"2.0","result":{}})"
                     "\n"},
      // 128 levels with the message itself are read, 129 are not.
      {R"({"id":)" + tief(127) + R"(,"method":"ping"})", R"({"id":)" + tief(127) +
                                                             R"(,"jsonrpc":"2.0","result":{}})"
                                                             "\n"},
      {R"({"id":)" + tief(128) + R"(,"method":"ping"})", parse_error},
      // A numeric id goes back as it came, whatever a double would make of it.
      {R"({"id":18446744073709551616,"method":"ping"})", R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})"
                                                         "\n"},
      {R"({"method":"ping","id": 123456789012345678901234567890 })",
       R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"
       "\n"},
      {R"({"id":1e400,"method":"ping"})", R"({"id":1e400,"jsonrpc":"2.0","result":{}})"
                                          "\n"},
      {R"({"id":-0.50,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":-0.50,"jsonrpc":"2.0"})"
       "\n"},
      {R"({"id":"7","id":7.0,"method":"ping"})", parse_error},
      {R"({"id":7.0,"id":"7","method":"ping"})", parse_error},
      {R"({"id":01,"method":"ping"})", parse_error},
      {R"({"id":1e400,"method":"ping"} x)", parse_error},
      // A line past 1 MiB is not kept: a parse error, and the next line is answered.
      {R"({"id":1,"method":"ping","x":")" + std::string(std::size_t{1} << 21, 'x') +
           "\"}\n"
           R"({"id":2,"method":"ping"})",
       parse_error + R"({"id":2,"jsonrpc":"2.0","result":{}})"
                     "\n"},
  };
  // The entire output is compared, so a reply too many fails a case just as a wrong byte does.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.eingabe);
    EXPECT_EQ(ablauf(f.eingabe), f.ausgabe);
  }
}

// A string protocolVersion is returned unchanged, with no check against a list of known versions.
// A number, a params array or no params at all makes the server offer 2025-06-18.
TEST(McpProtocol, InitializeEchoesAStringVersionOnly) {
  // The server's name and version are part of the expected bytes, so a new program version has to
  // be entered here too.
  const std::string rest = R"(,"serverInfo":{"name":"zentavio","version":"1.22.0"}}})"
                           "\n";
  // The expected reply is split around the protocol version, the one part that differs between the
  // cases. It can be cut there because the members are sorted: capabilities and instructions come
  // before protocolVersion, serverInfo after it.
  const std::string anfang =
      R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"ZentaVio-Auswertungen (Sessions, Fragen, Antworten, Kennzahlen) über die lokale HTTP-Schnittstelle. Große Tabellen mit Eingrenzungen abrufen (kurs, thema, tage, session_id=letzte). Spaltennamen sind deutsch und im ZentaVio-Handbuch Abschnitt 8.12 und 10.9 beschrieben.","protocolVersion":)";
  struct Fall {
    std::string params;
    std::string version;
  };
  // Each params text brings its own leading comma, because it is pasted between the method and the
  // closing brace. A case without params therefore still gives valid JSON.
  for (const auto& f :
       {Fall{R"(,"params":{"protocolVersion":"2024-11-05"})", R"("2024-11-05")"},
        Fall{R"(,"params":{"protocolVersion":""})", R"("")"}, Fall{"", R"("2025-06-18")"},
        Fall{R"(,"params":{"protocolVersion":3})", R"("2025-06-18")"}, Fall{R"(,"params":[])", R"("2025-06-18")"}}) {
    SCOPED_TRACE(f.params);
    EXPECT_EQ(ablauf(R"({"id":1,"method":"initialize")" + f.params + "}"), anfang + f.version + rest);
  }
}

// The order of the tools is fixed as well as their names, and the checks below reach the
// descriptors by index: 0 is info, 1 to 3 are the table tools, 4 is kennzahlen.
TEST(McpTools, TheListHoldsFiveDescriptorsWithTheirSchemas) {
  const auto liste = werkzeuge();
  ASSERT_EQ(liste.size(), 5u);
  std::vector<std::string> namen;
  for (const auto& w : liste) namen.push_back(w.at("name"));
  EXPECT_EQ(namen, (std::vector<std::string>{"info", "sessions", "fragen", "antworten", "kennzahlen"}));
  EXPECT_EQ(liste[0].at("inputSchema"), (json{{"type", "object"}, {"properties", json::object()}}));
  // The three table tools share one set of filters, so a filter added to eingrenzung() appears in
  // all of them and changes the count below.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(liste[i].at("inputSchema").at("properties"), eingrenzung());
  EXPECT_EQ(eingrenzung().size(), 8u);
  EXPECT_EQ(eingrenzung().at("tage"),
            (json{{"type", "integer"}, {"description", "Die letzten N Tage einschließlich heute"}}));
  const auto& k = liste[4].at("inputSchema");
  EXPECT_EQ(k.at("required"), json::array({"tabelle"}));
  // One more than eingrenzung() holds, which leaves room for tabelle, the only required property.
  EXPECT_EQ(k.at("properties").size(), 9u);
  EXPECT_EQ(k.at("properties").at("tabelle").at("enum"), json::array({"fragen-kennzahlen", "themen", "bilanz"}));
  EXPECT_EQ(k.at("properties").at("session_id"), (json{{"type", "string"}, {"description", "Nur bei bilanz"}}));
  // The same list must come out of the protocol. It is compared as parsed JSON, so only the
  // content counts here, not the bytes.
  const auto zeile_text = ablauf(R"({"id":1,"method":"tools/list"})");
  EXPECT_EQ(json::parse(zeile_text).at("result").at("tools"), liste);
}

// The order comes from parameter(), not from the arguments: a json object keeps its keys sorted,
// which would put bis before von, yet von is sent first. format=csv goes last, and only when the
// flag asks for it.
TEST(McpTools, ArgumentsBecomeQueryParametersInOrder) {
  struct Fall {
    json arguments;
    bool format;
    std::string query;
  };
  // Values of the wrong type are dropped, not converted. For tage only a JSON integer that fits a
  // signed 64-bit number counts, so 7.0, "7" and 2^64 - 1 vanish while -3 stays. A text of blanks
  // only is dropped, but " heute" keeps its blank as %20. tabelle never becomes a query parameter.
  // Escaping works on UTF-8 bytes, so ü becomes %C3%BC, and + becomes %2B because servers commonly
  // read a bare plus in a query as a blank.
  const Fall faelle[] = {
      {json{{"kurs", "Mathe 1"}, {"tage", 7}, {"session_id", "  "}}, true, "kurs=Mathe%201&tage=7&format=csv"},
      {json{{"tage", 7.0}}, true, "format=csv"},
      {json{{"tage", "7"}}, true, "format=csv"},
      {json{{"tage", 7.5}}, true, "format=csv"},
      {json{{"tage", -3}}, true, "tage=-3&format=csv"},
      {json::parse(R"({"tage":18446744073709551615})"), true, "format=csv"},
      {json{{"thema_id", 4}, {"kurs_id", 2}, {"bis", "gestern"}, {"von", " heute"}, {"tabelle", "x"}}, false,
       "von=%20heute&bis=gestern&kurs_id=2&thema_id=4"},
      {json{{"thema", "Brüche & Co/?=+"}}, false, "thema=Br%C3%BCche%20%26%20Co%2F%3F%3D%2B"},
      {json{{"kurs", "a-b.c_d~e!f(g)h*"}}, false, "kurs=a-b.c_d~e!f(g)h*"},
      {json::array({1, 2}), true, "format=csv"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.arguments.dump());
    EXPECT_EQ(query_text(parameter(f.arguments, f.format)), f.query);
  }
}

// The limit is 200,000 characters. A text at the limit stays untouched; a longer one is cut back
// to its last line feed within the limit, or exactly at the limit if it has none, and then gets
// the note.
TEST(McpTools, LongTextsAreCutAtALineBoundary) {
  const std::string notiz = "\n[gekürzt — bitte mit session_id, kurs, thema oder tage eingrenzen]\n";
  const std::string genau(200'000, 'x');
  EXPECT_EQ(gekuerzt(genau), genau);
  // 150,000 + 1 + 49,999 makes exactly 200,000, so nothing is cut yet.
  std::string zeilen = std::string(150'000, 'a') + "\n" + std::string(49'999, 'b');
  EXPECT_EQ(gekuerzt(zeilen), zeilen) << "200000 characters with the line feed";
  // The 200,001st character tips it over. The cut falls back to the line feed after the a's, so
  // the unfinished line of b's goes entirely. That line feed is kept and the note begins with
  // another, which leaves a blank line between them.
  zeilen += "c";
  EXPECT_EQ(gekuerzt(zeilen), std::string(150'000, 'a') + "\n" + notiz);
  const std::string lang(300'000, 'y');
  EXPECT_EQ(gekuerzt(lang), std::string(200'000, 'y') + notiz);
  // Each ä takes two bytes, so 200,001 of them are 402 bytes short of nothing special in bytes but
  // one over in characters: 200,000 remain, which is 400,000 bytes.
  std::string umlaute;
  for (int i = 0; i < 200'001; ++i) umlaute += "ä";
  EXPECT_EQ(gekuerzt(umlaute).size(), 400'000 + notiz.size()) << "characters, not bytes";
}

// A peer that answers every request with one scripted answer and remembers the request heads.
struct Peer {
  // The handler captures this, so a Peer has to stay where it was built; its mutex member already
  // rules out copying and moving. The answer is copied out for each request, which lets one Peer
  // serve any number of calls.
  explicit Peer(std::string antwort)
      : server([this, antwort = std::move(antwort)](const std::string& head) {
          std::lock_guard lock(mutex);
          heads.push_back(head);
          return antwort;
        }) {}
  std::string basis() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1"; }
  // Returns a copy made under the lock, so the caller can look at it while the server goes on
  // recording.
  std::vector<std::string> gesehen() {
    std::lock_guard lock(mutex);
    return heads;
  }
  std::mutex mutex;
  std::vector<std::string> heads;
  // Has to stay the last member. Members are built in this order and destroyed in reverse, so the
  // handler finds mutex and heads ready when the server starts, and the server is torn down before
  // them.
  zv::testing::RawServer server;
};

json aufruf(const json& params, const Konfiguration& k) { return werkzeug_aufrufen(params, k); }

// Takes the first content element. A result of another shape makes at() throw, which fails the
// test instead of comparing an empty text.
std::string text_von(const json& r) { return r.at("content").at(0).at("text"); }

// These refusals are decided locally. The peer would answer 200, so a call that slipped through
// would show up both as a success and as a recorded request.
TEST(McpTools, CallsThatFailBeforeAnyRequest) {
  Peer peer(zv::testing::http_answer(200, "x"));
  const Konfiguration mit{"zv_key", peer.basis()};
  const std::string kein_key =
      "Kein Zugangsschlüssel: In ZentaVio unter Einstellungen → Lokale HTTP-Schnittstelle einen Schlüssel ausstellen "
      "und "
      "als Umgebungsvariable ZENTAVIO_SCHLUESSEL in der Konfiguration des Assistenten eintragen.";
  struct Fall {
    json params;
    std::string schluessel;
    std::string text;
  };
  // The order of the checks shows in the second case: a blank key together with an unknown tool
  // reports the key, so the key is checked first. Tool and table names must match exactly,
  // including case and blanks, and a tabelle that is missing or no string gets the same text as a
  // wrong one.
  const Fall faelle[] = {
      {json{{"name", "sessions"}}, "", kein_key},
      {json{{"name", "gibtsnicht"}}, " \t ", kein_key},
      {json{{"name", "Sessions"}}, "k", "Unbekanntes Werkzeug: Sessions"},
      {json::object(), "k", "Unbekanntes Werkzeug: "},
      {json{{"name", "kennzahlen"}, {"arguments", {{"tabelle", "Themen"}}}}, "k",
       "tabelle: fragen-kennzahlen, themen oder bilanz"},
      {json{{"name", "kennzahlen"}, {"arguments", {{"tabelle", " themen"}}}}, "k",
       "tabelle: fragen-kennzahlen, themen oder bilanz"},
      {json{{"name", "kennzahlen"}, {"arguments", {{"tabelle", 3}}}}, "k",
       "tabelle: fragen-kennzahlen, themen oder bilanz"},
      {json{{"name", "kennzahlen"}}, "k", "tabelle: fragen-kennzahlen, themen oder bilanz"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.params.dump());
    const auto r = aufruf(f.params, Konfiguration{f.schluessel, peer.basis()});
    // The whole result is compared, so a refusal holds exactly one text element and the error
    // flag.
    EXPECT_EQ(r, (json{{"content", {{{"type", "text"}, {"text", f.text}}}}, {"isError", true}}));
  }
  EXPECT_TRUE(peer.gesehen().empty());
}

TEST(McpTools, RequestsCarryTheKeyThePathAndTheQuery) {
  Peer peer(zv::testing::http_answer(200, "a,b\n1,2\n", "text/csv"));
  // The blanks around the key and the extra slashes after the base must both be gone from the
  // request, otherwise the header check or the path below fails.
  const Konfiguration k{" zv_key ", peer.basis() + "//"};
  struct Fall {
    json params;
    std::string zeile;
  };
  // info asks for the base path itself and gets no format=csv, though its filters are still passed
  // on. For kennzahlen the table name becomes the last path segment, not a query parameter.
  // session_id is sent even with themen; refusing that combination is left to the server.
  const Fall faelle[] = {
      {json{{"name", "info"}, {"arguments", {{"tage", 3}}}}, "GET /api/v1?tage=3 HTTP/1.1"},
      {json{{"name", "info"}}, "GET /api/v1 HTTP/1.1"},
      {json{{"name", "sessions"}, {"arguments", {{"kurs", "Mathe 1"}, {"tage", 7}, {"session_id", "  "}}}},
       "GET /api/v1/sessions?kurs=Mathe%201&tage=7&format=csv HTTP/1.1"},
      {json{{"name", "kennzahlen"}, {"arguments", {{"tabelle", "themen"}, {"session_id", "3"}}}},
       "GET /api/v1/themen?session_id=3&format=csv HTTP/1.1"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.params.dump());
    const auto r = aufruf(f.params, k);
    EXPECT_EQ(r.at("isError"), false);
    EXPECT_EQ(text_von(r), "a,b\n1,2\n");
    // One peer serves all cases. aufruf() returns only after the answer, so the newest head
    // belongs to this case.
    const auto head = peer.gesehen().back();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), f.zeile);
    EXPECT_NE(head.find("Authorization: Bearer zv_key\r\n"), std::string::npos);
  }
}

// Goes through bearbeiten() with a full message, unlike the tests that call the tool directly. An
// argument that does not fit is left out silently and the rest of the call goes ahead, so the
// table may come back less restricted than was asked.
TEST(McpTools, ArgumentsThatDoNotFitTheToolAreLeftUnsentAndTheCallAnswers) {
  Peer peer(zv::testing::http_answer(200, "a,b\n1,2\n", "text/csv"));
  const Konfiguration k{"zv_key", peer.basis()};
  struct Fall {
    std::string params;
    std::string zeile;  // the request line sent
  };
  // The params are JSON text so that the parser settles the number types. 9223372036854775807 is
  // the largest signed 64-bit value and is sent; one more is left out. A numeric session_id is
  // dropped because that filter takes text, and the unknown name sesion_id is ignored.
  const Fall faelle[] = {
      {R"({"name":"sessions","arguments":{"tage":7.0}})", "GET /api/v1/sessions?format=csv HTTP/1.1"},
      {R"({"name":"sessions","arguments":{"tage":7.5}})", "GET /api/v1/sessions?format=csv HTTP/1.1"},
      {R"({"name":"sessions","arguments":{"tage":9223372036854775808}})", "GET /api/v1/sessions?format=csv HTTP/1.1"},
      {R"({"name":"sessions","arguments":{"tage":true}})", "GET /api/v1/sessions?format=csv HTTP/1.1"},
      {R"({"name":"sessions","arguments":{"tage":"7"}})", "GET /api/v1/sessions?format=csv HTTP/1.1"},
      {R"({"name":"sessions","arguments":{"kurs_id":[1],"kurs":"Mathe"}})",
       "GET /api/v1/sessions?kurs=Mathe&format=csv HTTP/1.1"},
      {R"({"name":"antworten","arguments":{"session_id":99999,"tage":9223372036854775807}})",
       "GET /api/v1/antworten?tage=9223372036854775807&format=csv HTTP/1.1"},
      {R"({"name":"fragen","arguments":{"kurs":null,"sesion_id":"3"}})", "GET /api/v1/fragen?format=csv HTTP/1.1"},
      {R"({"name":"antworten","arguments":["99999"]})", "GET /api/v1/antworten?format=csv HTTP/1.1"},
      {R"({"name":"antworten","arguments":{"session_id":"3","tage":-3,"thema_id":4}})",
       "GET /api/v1/antworten?session_id=3&tage=-3&thema_id=4&format=csv HTTP/1.1"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.params);
    const auto antwort = bearbeiten(json::parse(R"({"id":9,"method":"tools/call","params":)" + f.params + "}"), k);
    // An empty result would mean that no reply is due. It has to be ruled out before the
    // dereference below.
    ASSERT_TRUE(antwort);
    EXPECT_EQ(antwort->at("result").at("isError"), false);
    const auto head = peer.gesehen().back();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), f.zeile);
  }
}

TEST(McpTools, RefusalsAndUnreadableAnswers) {
  const std::string notiz = "[gekürzt — bitte mit session_id, kurs, thema oder tage eingrenzen]";
  struct Fall {
    std::string antwort;
    bool fehler;
    std::string text;  // the whole text, or its start when it ends in "…"
  };
  // The messages quote the API base, whose port is known only once a Peer runs. This marker holds
  // the place until then.
  const std::string basis_platz = "BASIS";
  // A refusal with a readable JSON message is passed on with its status code. Other statuses, 204
  // included, are reported as an unreachable interface with the code in brackets. The redirect is
  // not followed, since its 302 is what gets reported. Two size limits apply: 300,000 characters
  // are shortened and still count as success, while a body one byte over 64 MiB is an error with
  // no part of it shown.
  const Fall faelle[] = {
      {zv::testing::http_answer(401, R"({"error":"unauthorized","message":"Der Zugangsschlüssel ist abgelaufen"})"),
       true, "ZentaVio meldet (401): Der Zugangsschlüssel ist abgelaufen"},
      {zv::testing::http_answer(404, "nicht da"), true,
       "Die HTTP-Schnittstelle ist nicht erreichbar. Läuft ZentaVio, und ist die Schnittstelle unter Einstellungen "
       "eingeschaltet? (BASIS: HTTP 404)"},
      {zv::testing::http_answer(204, ""), true,
       "Die HTTP-Schnittstelle ist nicht erreichbar. Läuft ZentaVio, und ist die Schnittstelle unter Einstellungen "
       "eingeschaltet? (BASIS: HTTP 204)"},
      {zv::testing::http_answer(200, "kaputt\xFF"), true, "Antwort der HTTP-Schnittstelle nicht lesbar (kein UTF-8)"},
      {"HTTP/1.1 302 Found\r\nLocation: http://example.invalid/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       true,
       "Die HTTP-Schnittstelle ist nicht erreichbar. Läuft ZentaVio, und ist die Schnittstelle unter Einstellungen "
       "eingeschaltet? (BASIS: HTTP 302)"},
      {zv::testing::http_answer(200, std::string(300'000, 'z')), false,
       std::string(200'000, 'z') + "\n" + notiz + "\n"},
      {zv::testing::http_answer(200, std::string(64 * 1024 * 1024 + 1, 'z')), true,
       "Antwort der HTTP-Schnittstelle nicht lesbar (über 64 MiB — bitte mit session_id, kurs, thema oder tage "
       "eingrenzen)"},
      // A refusal nested beyond the reader's depth carries no readable message.
      {zv::testing::http_answer(
           400, R"({"message":"x","tief":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"),
       true,
       "Die HTTP-Schnittstelle ist nicht erreichbar. Läuft ZentaVio, und ist die Schnittstelle unter Einstellungen "
       "eingeschaltet? (BASIS: HTTP 400)"},
  };
  for (const auto& f : faelle) {
    // Shortened because one expected text is over 200,000 characters long.
    SCOPED_TRACE(f.text.substr(0, 80));
    // A Peer has a single fixed answer, so each case needs its own.
    Peer peer(f.antwort);
    auto text = f.text;
    if (const auto at = text.find(basis_platz); at != std::string::npos)
      text.replace(at, basis_platz.size(), peer.basis());
    const auto r = aufruf(json{{"name", "sessions"}}, Konfiguration{"k", peer.basis()});
    EXPECT_EQ(r.at("isError"), f.fehler);
    EXPECT_EQ(text_von(r), text);
  }
}

// A bare scheme and host, with or without trailing slashes, gets /api/v1 appended. An address with
// a path of its own keeps it and loses only trailing slashes. An address without a scheme is left
// as it is.
TEST(McpTools, TheAddressNamesTheApiBaseOrTheProgram) {
  struct Fall {
    std::string adresse, basis;
  };
  const Fall faelle[] = {
      {"http://127.0.0.1:8716", "http://127.0.0.1:8716/api/v1"},
      {"http://127.0.0.1:8716/", "http://127.0.0.1:8716/api/v1"},
      {"http://localhost:8717//", "http://localhost:8717/api/v1"},
      {"http://127.0.0.1:8716/api/v1", "http://127.0.0.1:8716/api/v1"},
      {"http://127.0.0.1:8716/api/v1//", "http://127.0.0.1:8716/api/v1"},
      {"https://rechner.example:8716/anders", "https://rechner.example:8716/anders"},
      {"127.0.0.1:8716", "127.0.0.1:8716"},
      {"", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(zv::api::mcp::api_basis(f.adresse), f.basis) << f.adresse;
}

// The base is quoted at the start of the brackets, so nothing stands before the colon here. The
// reason after it comes from the failed request and is not pinned, hence the comparison of the
// start only.
TEST(McpTools, AnEmptyAddressIsUsedAsItIs) {
  const auto r = aufruf(json{{"name", "info"}}, Konfiguration{"k", std::string()});
  EXPECT_EQ(r.at("isError"), true);
  EXPECT_TRUE(
      text_von(r).starts_with("Die HTTP-Schnittstelle ist nicht erreichbar. Läuft ZentaVio, und ist die "
                              "Schnittstelle unter Einstellungen eingeschaltet? (: "))
      << text_von(r);
}

// Checks that the client's paths, key header and parameters suit the server itself, and that the
// server's own refusals reach the assistant word for word.
TEST(McpTools, AgainstTheRealServer) {
  testing::ApiServer api;
  const Konfiguration k{api.schluessel, api.url("/api/v1")};
  const auto info = aufruf(json{{"name", "info"}}, k);
  EXPECT_EQ(info.at("isError"), false);
  EXPECT_EQ(json::parse(text_von(info)).at("name"), "ZentaVio");
  const auto sessions = aufruf(json{{"name", "sessions"}}, k);
  EXPECT_EQ(sessions.at("isError"), false);
  EXPECT_TRUE(text_von(sessions).starts_with("nutzer_id,nutzer,session_id,")) << text_von(sessions);
  for (const auto& name : {"fragen", "antworten"}) {
    const auto r = aufruf(json{{"name", name}}, k);
    EXPECT_EQ(r.at("isError"), false) << name;
  }
  // The client passes a negative number of days on unchanged, so the refusal has to come from the
  // server as a 400.
  const auto negativ = aufruf(json{{"name", "antworten"}, {"arguments", {{"tage", -3}}}}, k);
  EXPECT_EQ(negativ.at("isError"), true);
  EXPECT_TRUE(text_von(negativ).starts_with("ZentaVio meldet (400): ")) << text_von(negativ);
  // themen is computed over a period, so the server refuses the session_id that the client sends
  // along.
  const auto zeitraum =
      aufruf(json{{"name", "kennzahlen"}, {"arguments", {{"tabelle", "themen"}, {"session_id", "3"}}}}, k);
  EXPECT_EQ(text_von(zeitraum),
            "ZentaVio meldet (400): fragen-kennzahlen und themen rechnen über einen Zeitraum: von, bis, tage, kurs "
            "oder thema statt session_id");
  for (const auto& t : {"fragen-kennzahlen", "themen", "bilanz"}) {
    const auto r = aufruf(json{{"name", "kennzahlen"}, {"arguments", {{"tabelle", t}}}}, k);
    EXPECT_EQ(r.at("isError"), false) << t << ": " << text_von(r);
  }
  // The program's address alone, as the settings page shows the host and port, reaches the API too.
  const auto ohne_pfad = aufruf(json{{"name", "sessions"}}, Konfiguration{api.schluessel, api.url("")});
  EXPECT_EQ(ohne_pfad.at("isError"), false) << text_von(ohne_pfad);
  EXPECT_TRUE(text_von(ohne_pfad).starts_with("nutzer_id,nutzer,session_id,")) << text_von(ohne_pfad);
  // An unknown session must be an error in all three table tools, not an empty table that would
  // read as a session without data.
  for (const auto& tool : {"sessions", "fragen", "antworten"}) {
    const auto fehlt = aufruf(json{{"name", tool}, {"arguments", {{"session_id", "99999"}}}}, k);
    EXPECT_EQ(fehlt,
              (json{{"content", {{{"type", "text"}, {"text", "ZentaVio meldet (404): Diese Session gibt es nicht"}}}},
                    {"isError", true}}))
        << tool;
  }
  const auto falsch = aufruf(json{{"name", "info"}}, Konfiguration{"zv_falsch", api.url("/api/v1")});
  EXPECT_EQ(text_von(falsch),
            "ZentaVio meldet (401): Zugangsschlüssel fehlt oder ist ungültig (Kopf „Authorization: Bearer …“)");
}

#ifdef ZV_PROGRAMM
// The program itself as the assistant starts it: `input` on its standard input, then the end of it.
// Answers what it wrote and how it ended (a signal shows as 128 + its number).
std::pair<std::string, int> programm_mit(const std::string& input) {
  // ein carries the program's input and aus its output; index 0 is the reading end, index 1 the
  // writing end.
  int ein[2], aus[2];
  if (::pipe(ein) != 0 || ::pipe(aus) != 0) return {"no pipe", -1};
  const pid_t kind = ::fork();
  if (kind < 0) return {"no fork", -1};
  // The child has to close its copy of ein[1] as well. Holding a writing end of its own input, it
  // would never see the end of it. Status 127 means that the program could not be started.
  if (kind == 0) {
    ::dup2(ein[0], 0);
    ::dup2(aus[1], 1);
    ::close(ein[0]);
    ::close(ein[1]);
    ::close(aus[0]);
    ::close(aus[1]);
    ::execl(ZV_PROGRAMM, ZV_PROGRAMM, "--mcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ein[0]);
  ::close(aus[1]);
  // Writes on a thread of its own, because a pipe holds only a limited amount. If all input were
  // written before any output was read, both sides could block on full pipes. Closing ein[1]
  // afterwards is the end of input that lets the program finish.
  std::thread schreiber([&] {
    for (std::size_t at = 0; at < input.size();) {
      // write() may take only part of the data, so the loop continues from where it stopped and
      // gives up on an error.
      const ssize_t n = ::write(ein[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(ein[1]);
  });
  std::string out;
  char buf[4096];
  // Ends when no writing end of aus is left open, which is why the parent closed its own copy
  // above.
  for (ssize_t n; (n = ::read(aus[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  // The thread uses ein and input by reference, so it has to finish before this function returns.
  schreiber.join();
  ::close(aus[0]);
  int status = 0;
  ::waitpid(kind, &status, 0);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// Deep input is repeated against the real process because a reader that recursed through 100,000
// levels could exhaust the stack. That would end the process by a signal and show as a status
// above 128 instead of 0.
TEST(McpProcess, DeepLinesGetAParseErrorAndTheServerAnswersOn) {
  const auto [out, status] = programm_mit(R"({"method":"ping","id":)" + tief(100'000) + "}\n" +
                                          R"({"id":1,"method":"ping"})"
                                          "\n" +
                                          R"({"id":2,"method":"tools/call","params":)" + tief(200'000) + "}\n" +
                                          R"({"id":3,"method":"ping"})"
                                          "\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, parse_error +
                     R"({"id":1,"jsonrpc":"2.0","result":{}})"
                     "\n" +
                     parse_error +
                     R"({"id":3,"jsonrpc":"2.0","result":{}})"
                     "\n");
}

// Five lines go in and four replies come out: the batch has no id as a whole and is passed over in
// silence, while the invalid byte and the doubled id each get a parse error.
TEST(McpProcess, LinesThatAreNoRequestGetAnErrorAndTheServerAnswersOn) {
  const auto [out, status] = programm_mit(
      "\xFF\n"
      R"({"id":1,"method":"ping"})"
      "\n"
      R"([{"id":2,"method":"ping"},{"id":3,"method":"ping"}])"
      "\n"
      R"({"id":4,"method":"ping","id":6})"
      "\n"
      R"({"id":5,"method":"ping"})"
      "\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, parse_error +
                     R"({"id":1,"jsonrpc":"2.0","result":{}})"
                     "\n" +
                     parse_error +
                     R"({"id":5,"jsonrpc":"2.0","result":{}})"
                     "\n");
}

// The program as the assistant starts it, reading from a pipe that stays open, with the API at `basis`.
struct Laufend {
  // Starts the program with its key and address in the environment. They are set after the fork,
  // so the test process keeps its own environment. If a pipe cannot be made, the members stay at
  // -1.
  explicit Laufend(const std::string& basis) {
    int ein[2], aus[2];
    if (::pipe(ein) != 0 || ::pipe(aus) != 0) return;
    kind = ::fork();
    if (kind == 0) {
      ::dup2(ein[0], 0);
      ::dup2(aus[1], 1);
      // As in programm_mit(), a writing end of its own input left open here would keep the program
      // from ever seeing the end of it.
      for (const int fd : {ein[0], ein[1], aus[0], aus[1]}) ::close(fd);
      ::setenv("ZENTAVIO_SCHLUESSEL", "zv_probe", 1);
      ::setenv("ZENTAVIO_ADRESSE", basis.c_str(), 1);
      ::execl(ZV_PROGRAMM, ZV_PROGRAMM, "--mcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ein[0]);
    ::close(aus[1]);
    schreiben = ein[1];
    lesen = aus[0];
  }
  // Closing the writing end also gives a program that is still running the end of its input.
  ~Laufend() {
    if (schreiben >= 0) ::close(schreiben);
    if (lesen >= 0) ::close(lesen);
  }
  // The caller supplies the line feed. The line must go out in a single write, which suits the
  // short requests used here. A failed ASSERT leaves only this function, not the calling test.
  void senden(const std::string& zeile) const {
    ASSERT_EQ(::write(schreiben, zeile.data(), zeile.size()), ssize_t(zeile.size()));
  }
  // Everything written until the program closes its output, and how it ended.
  std::pair<std::string, int> bis_zum_ende() const {
    // The writing end stays open meanwhile, so the program cannot be ending because its input ran
    // out. Call this once per object, since waitpid() collects the child's status.
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(lesen, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(kind, &status, 0);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
  }
  pid_t kind = -1;
  int schreiben = -1, lesen = -1;
};

// A signal must not cut off a call in progress: the answer is still written as a whole line and
// the program then ends with status 0. Death by the signal itself would show as 128 + 15 = 143 for
// SIGTERM.
TEST(McpProcess, ASignalDuringAToolCallEndsTheServerAfterItsAnswer) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    // Declared before the server because the handler refers to it, and atomic because the handler
    // sets it while the test polls it.
    std::atomic<bool> angefragt = false;
    // The API takes its time; the signal comes while the call waits for it.
    zv::testing::RawServer api([&](const std::string&) {
      // Set before the pause, so the test sends its signal while the answer is still a second
      // away.
      angefragt = true;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return zv::testing::http_answer(200, R"({"sessions":[{"titel":"Vorlesung"}]})", "application/json");
    });
    const Laufend programm(api.url("/api/v1"));
    programm.senden(R"({"jsonrpc":"2.0","id":41,"method":"tools/call","params":{"name":"sessions"}})"
                    "\n");
    // Waits up to 200 × 25 ms = 5 s for the request to arrive. A signal sent earlier could hit the
    // program before the call has begun.
    for (int i = 0; i < 200 && !angefragt; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(angefragt);
    ::kill(programm.kind, signal);
    const auto [out, status] = programm.bis_zum_ende();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(out.ends_with("\n")) << out;
    const auto antwort = json::parse(out);  // exactly one whole line
    EXPECT_EQ(antwort.at("id"), 41);
    // A result without isError counts as a success here.
    EXPECT_FALSE(antwort.at("result").value("isError", false)) << out;
    EXPECT_NE(text_von(antwort.at("result")).find("Vorlesung"), std::string::npos) << out;
  }
}

// ping needs no API, so the address can point to a closed port.
TEST(McpProcess, ASignalWhileWaitingForInputEndsTheServerAtOnce) {
  const Laufend programm("http://127.0.0.1:" + std::to_string(zv::testing::closed_port()));
  programm.senden(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                  "\n");
  char buf[256];
  ASSERT_GT(::read(programm.lesen, buf, sizeof buf), 0);  // the ping's answer: the server waits again
  ::kill(programm.kind, SIGTERM);
  // The input pipe is still open, so only the signal can have ended the program. Status 0 and no
  // further output show an orderly end without a stray reply.
  const auto [rest, status] = programm.bis_zum_ende();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rest, "");
}
#endif

}  // namespace
}  // namespace zv::api::mcp
