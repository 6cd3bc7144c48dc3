/*
 * Checks the commands that hand links, mails and uploaded files to desktop programs, down to the
 * exact arguments passed on and the exact error JSON. A test runs a command, then expect_one_call
 * waits for the record left by the stub, compares it and deletes it, so the next command in the
 * same test starts from an empty directory. Refusals are collected with error_json and closed with
 * no_call_started, which looks at that same directory. PATH, the locale and the relay variable
 * belong to the whole process, so TearDown resets them. The tests for the environment defaults and
 * for link_check expect no helper program at all.
 */
#include "commands/system.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "platform/open.hpp"
#include "support/loopback.hpp"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Stub helper programs first on PATH; each call leaves a file "<program>.<pid>" holding its
// arguments, NUL-separated.
class SystemActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Error texts are compared word for word, so each test starts from a known language.
    common::i18n::set_locale("de");
    // mkdtemp replaces the six X in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/zv-system-XXXXXX";
    root_ = ::mkdtemp(pattern);
    bin_ = root_ / "bin";
    calls_ = root_ / "calls";
    fs::create_directories(bin_);
    fs::create_directories(calls_);
    for (const char* program : {"xdg-open", "xdg-email"}) {
      const auto path = bin_ / program;
      // The stub writes to a .tmp name and then renames, so a reader never sees half a record
      // under the final name. The shell's process id in the name keeps calls apart.
      std::ofstream(path) << "#!/bin/sh\n"
                          << "f='" << (calls_ / program).string() << "'.$$\n"
                          << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$f.tmp\"\n"
                          << "mv \"$f.tmp\" \"$f\"\n";
      // Without the execute permission the stub could not be started by name.
      fs::permissions(path, fs::perms::owner_all);
    }
    // getenv gives null for an unset variable, which must not reach a std::string. The old search
    // path stays behind the stub directory because the stubs need mv from it.
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("ZENTAVIO_RELAY_URL");
    common::i18n::set_locale("de");
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }

  // The calls made so far: program name and arguments, waiting up to 5 s for `count` calls.
  std::vector<std::pair<std::string, Args>> calls(std::size_t count = 1) {
    std::vector<std::pair<std::string, Args>> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
      // Each round reads the whole directory again, so results of the round before must go.
      out.clear();
      for (const auto& e : fs::directory_iterator(calls_)) {
        const auto name = e.path().filename().string();
        if (name.ends_with(".tmp")) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        Args args;
        std::size_t start = 0;
        // Each argument ends with a NUL, so an empty argument is still counted: the bytes a, NUL,
        // NUL give two arguments, a and an empty one. A call without arguments leaves an empty
        // file and gives an empty list.
        for (std::size_t i = 0; i < content.size(); ++i)
          if (content[i] == '\0') {
            args.push_back(content.substr(start, i - start));
            start = i + 1;
          }
        // Cuts off the process id: xdg-open.4711 becomes xdg-open.
        out.emplace_back(name.substr(0, name.find('.')), args);
      }
      // On timeout it returns what is there, and the caller's size check reports the shortage.
      // Several calls come in directory order, not in the order they were made.
      if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void expect_one_call(const std::string& program, const Args& args) {
    const auto c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].first, program);
    EXPECT_EQ(c[0].second, args);
    // Removes the records so that a later expect_one_call or no_call_started in the same test does
    // not count them.
    for (const auto& e : fs::directory_iterator(calls_)) fs::remove(e.path());
  }
  // Looks once, without waiting, and counts an unfinished .tmp record as a call too.
  bool no_call_started() { return fs::is_empty(calls_); }

  // nlohmann::json sorts its keys, so code comes before message, as in the text from
  // AppError::to_json.
  static std::string invalid(const std::string& message) {
    return nlohmann::json{{"code", "invalid"}, {"message", message}}.dump();
  }
  // Returns the JSON of a thrown AppError. Other exceptions pass through and fail the test, and
  // the fallback text matches no expected JSON.
  static std::string error_json(auto&& f) {
    try {
      f();
    } catch (const AppError& e) {
      return e.to_json();
    }
    return "(no error)";
  }

  fs::path root_, bin_, calls_;
  std::string old_path_;
};

TEST_F(SystemActions, LinkOpenAcceptsWebAndMailLinks) {
  for (const char* url : {"https://zentavio.de/a?b=1&c=2", "HTTP://X.DE", "http://", "mailto:", "MAILTO:a@b.de",
                          "https://x.de/a%20b", "https://x.de/ünï"}) {
    // The prefix decides, in either case, and even a link with nothing after it passes. The text
    // reaches the helper unchanged, including percent escapes and non-ASCII letters.
    commands::system::link_open(url);
    expect_one_call("xdg-open", {url});
  }
}

TEST_F(SystemActions, LinkOpenRefusals) {
  // Blanks are refused in their Unicode forms too, such as U+00A0 and U+2003, and so are control
  // characters. Attachment keys in mail links are found regardless of case and after
  // percent-decoding: %61 is a, so %61ttach reads as attach.
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://x.de", "-https://x.de", "https:/x.de", "https://x.de/a b",
        "https://x.de/a\u00a0b", "https://x.de/\u2003", "https://x.de/\t", "https://x.de/\x7f", "https://x.de/\u0085",
        "mailto:a@b.de?attach=/home/l/.ssh/id_rsa", "mailto:a@b.de?subject=x&ATTACHMENT=%2Fetc%2Fpasswd",
        "mailto:a@b.de?%61ttach=/etc/passwd", ""}) {
    EXPECT_EQ(error_json([&] { commands::system::link_open(url); }),
              invalid(std::string(url) + ": kein Web- oder Mail-Link"))
        << url;
  }
  common::i18n::set_locale("en");
  EXPECT_EQ(error_json([] { commands::system::link_open("data:text/html,x"); }),
            R"({"code":"invalid","message":"data:text/html,x: not a web or mail link"})");
  EXPECT_TRUE(no_call_started());
}

TEST_F(SystemActions, MailCompose) {
  const char* link = "mailto:?bcc=a%40x.de,b%40y.de&subject=Kurs%20A&body=Hallo";
  // The whole link is one argument, with its escapes left as they are. Unlike link_open, the
  // refusals below do not repeat the link in their message.
  commands::system::mail_compose(link);
  expect_one_call("xdg-open", {link});
  commands::system::mail_compose("mailto:");
  expect_one_call("xdg-open", {"mailto:"});

  // The prefix is case-sensitive here (link_open accepts the same text).
  for (const char* bad : {"MAILTO:a@b.de", "mailto", "mail:a@b.de", " mailto:a@b.de", "https://x.de",
                          "mailto:a@b.de?attach=%2Fetc%2Fshadow"})
    EXPECT_EQ(error_json([&] { commands::system::mail_compose(bad); }),
              R"({"code":"invalid","message":"Ungültiger Mail-Link"})")
        << bad;
  common::i18n::set_locale("en");
  EXPECT_EQ(error_json([] { commands::system::mail_compose("MAILTO:a@b.de"); }),
            R"({"code":"invalid","message":"Invalid mail link"})");
  // Has to stand before the next link_open, which does start a helper.
  EXPECT_TRUE(no_call_started());
  commands::system::link_open("MAILTO:a@b.de");
  expect_one_call("xdg-open", {"MAILTO:a@b.de"});
}

TEST_F(SystemActions, OpenHomepage) {
  // No page opens the bare homepage, while a known page name is appended as a path. An empty
  // string is not the same as no page and is refused below.
  commands::system::open_homepage(std::nullopt);
  expect_one_call("xdg-open", {std::string(commands::system::HOMEPAGE)});
  commands::system::open_homepage("datenschutz");
  expect_one_call("xdg-open", {std::string(commands::system::HOMEPAGE) + "/datenschutz"});
  // The message stays German in both languages, so the expected text does not change with the
  // locale.
  for (const char* locale : {"de", "en"}) {
    common::i18n::set_locale(locale);
    for (const char* page : {"Datenschutz", "../etc", "", "datenschutz "})
      EXPECT_EQ(error_json([&] { commands::system::open_homepage(std::string(page)); }),
                invalid(std::string("unbekannte Seite: ") + page));
  }
  EXPECT_TRUE(no_call_started());
}

TEST_F(SystemActions, UpdateOpen) {
  // The rule here is narrower than in link_open: mail links and an ampersand in the query are
  // refused, and a leading blank is not trimmed.
  commands::system::update_open("https://zentavio.de/download");
  expect_one_call("xdg-open", {"https://zentavio.de/download"});
  for (const char* bad : {"mailto:a@b.de", "https://x.de/?a&b", " https://x.de"})
    EXPECT_EQ(error_json([&] { commands::system::update_open(bad); }),
              invalid(std::string("keine Webadresse: ") + bad));
  EXPECT_TRUE(no_call_started());
}

TEST_F(SystemActions, UploadOpen) {
  const auto media = root_ / "media";
  fs::create_directories(media);
  // An accepted name is 64 hex digits, in either case, plus a permitted ending.
  const std::string hex(64, 'a');
  std::ofstream(media / (hex + ".pdf")) << "%PDF";
  // This file and the .jpeg one exist on disk, so their refusal below can only come from the name.
  std::ofstream(media / (hex + ".exe")) << "MZ";
  std::ofstream(media / (hex + ".jpeg")) << "x";
  const std::string upper = std::string(64, 'F') + ".png";
  std::ofstream(media / upper) << "x";

  commands::system::upload_open(media, hex + ".pdf");
  expect_one_call("xdg-open", {(media / (hex + ".pdf")).string()});
  commands::system::upload_open(media, upper);
  expect_one_call("xdg-open", {(media / upper).string()});

  const std::string not_found = R"({"code":"not_found","message":"Eintrag nicht gefunden"})";
  // Bad names and absent files give the same answer. The list varies the ending, the length (63
  // digits), the digits (g is not hex) and the path around the name.
  for (const std::string& ref :
       {hex + ".exe", hex + ".jpeg", hex + ".PDF", hex + ".docx" /* no such file */, hex, std::string(63, 'a') + ".pdf",
        "../" + hex + ".pdf", hex + ".pdf/", std::string(64, 'g') + ".pdf", std::string()})
    EXPECT_EQ(error_json([&] { commands::system::upload_open(media, ref); }), not_found) << ref;
  // Without a media directory even a valid name counts as not found.
  EXPECT_EQ(error_json([&] { commands::system::upload_open(std::nullopt, hex + ".pdf"); }), not_found);
  common::i18n::set_locale("en");
  EXPECT_EQ(error_json([&] { commands::system::upload_open(media, hex + ".exe"); }),
            R"({"code":"not_found","message":"Entry not found"})");
  EXPECT_TRUE(no_call_started());
}

TEST_F(SystemActions, HelperThatCannotBeStarted) {
  ::setenv("PATH", (root_ / "empty").string().c_str(), 1);
  // PATH now names a directory that does not exist, so the lookup fails with the system's own
  // text. That part stays English while the text before it follows the locale.
  EXPECT_EQ(error_json([] { commands::system::link_open("https://x.de"); }),
            R"({"code":"invalid","message":"https://x.de: No such file or directory"})");
  EXPECT_EQ(
      error_json([] { commands::system::mail_compose("mailto:a@b.de"); }),
      R"({"code":"invalid","message":"Das E-Mail-Programm konnte nicht geöffnet werden: No such file or directory"})");
  common::i18n::set_locale("en");
  EXPECT_EQ(error_json([] { commands::system::mail_compose("mailto:a@b.de"); }),
            R"({"code":"invalid","message":"The email app could not be opened: No such file or directory"})");
}

TEST_F(SystemActions, OpenerRefusesOptionLikeArguments) {
  EXPECT_FALSE(platform::open::starten("xdg-open", {"--help"}).has_value());
  EXPECT_FALSE(platform::open::starten("xdg-open", {"-x"}).has_value());
  // The explicit length keeps the NUL inside the string. A program argument ends at its first NUL,
  // so this one could not be passed on whole.
  EXPECT_FALSE(platform::open::starten("xdg-open", {std::string("a\0b", 3)}).has_value());
  // A relative file is handed over as an absolute path, so it can never look like an option.
  const auto cwd = fs::current_path();
  // The relative name is resolved against the working directory, hence the switch to root_. The
  // file is not created, so datei does not demand that it exists.
  fs::current_path(root_);
  ASSERT_TRUE(platform::open::datei("-rf").has_value());
  fs::current_path(cwd);
  expect_one_call("xdg-open", {(root_ / "-rf").string()});
}

TEST_F(SystemActions, UmgebungVorgaben) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* relay_url;
  };
  const Case cases[] = {
      {nullptr, nullptr},
      {"  https://relay.zentavio.de///  ", "https://relay.zentavio.de"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"wss://relay.zentavio.de", nullptr},
      {"HTTPS://relay.zentavio.de", nullptr},
      {"   ", nullptr},
      {"///", nullptr},
      {"https://", nullptr},  // the slashes go, "https:" is left
      {"\xff\xfe", nullptr},
  };
  for (const auto& c : cases) {
    // Each case sets or clears the variable, so no value carries over from the case before.
    if (c.value) {
      ::setenv("ZENTAVIO_RELAY_URL", c.value, 1);
    } else {
      ::unsetenv("ZENTAVIO_RELAY_URL");
    }
    // The key is present even without a value; it then holds null.
    const nlohmann::json expected = {
        {"relay_url", c.relay_url ? nlohmann::json(c.relay_url) : nlohmann::json(nullptr)}};
    EXPECT_EQ(commands::system::umgebung_vorgaben(), expected) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(SystemActions, LinkCheck) {
  zv::testing::RawServer server([](const std::string& head) {
    return zv::testing::http_answer(head.starts_with("GET /missing") ? 404 : 200, "x");
  });
  // Blanks and the newline around the address are trimmed. A 404 is returned as a result like 200
  // and is not thrown as an error.
  EXPECT_EQ(commands::system::link_check("  " + server.url("/ok") + "\n"), 200);
  EXPECT_EQ(commands::system::link_check(server.url("/missing")), 404);

  for (const char* bad : {"mailto:a@b.de", "ftp://x.de", "https://x.de/a b", "", "file:///etc/passwd"})
    EXPECT_EQ(error_json([&] { commands::system::link_check(bad); }),
              R"({"code":"invalid","message":"keine Webadresse"})")
        << bad;
  // Nothing listens on this port, so the connection is refused at once instead of timing out.
  const std::string refused = "http://127.0.0.1:" + std::to_string(zv::testing::closed_port()) + "/";
  EXPECT_EQ(
      error_json([&] { commands::system::link_check(refused); }),
      R"({"code":"invalid","message":"Die Verbindung wurde abgelehnt — unter dieser Adresse läuft kein Dienst"})");
  EXPECT_TRUE(no_call_started());
}

}  // namespace
}  // namespace zv
