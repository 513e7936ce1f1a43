// The contracts between the page and the backend that no compiler checks: the
// backend's sentences the page's message map translates by their exact text,
// and the event names each side uses. Both sides are read from their sources
// at test time, so the checks grow with them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/page_commands.h"

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE = QM4_SOURCE_DIR;

// The string literals of a C++ or Python source, escapes undone, with
// adjacent literals joined as the compiler joins them. Comments are skipped
// (C++ ones; a Python "#" inside a string is kept as text).
std::vector<std::string> string_literals(const std::string& text, bool cpp) {
  std::vector<std::string> out;
  std::string run;
  bool in_run = false;
  auto end_run = [&] {
    if (in_run) out.push_back(run);
    run.clear();
    in_run = false;
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (cpp && c == '/' && i + 1 < n && (text[i + 1] == '/' || text[i + 1] == '*')) {
      std::size_t end = text[i + 1] == '/' ? text.find('\n', i) : text.find("*/", i + 2);
      i = end == std::string::npos ? n : end + (text[i + 1] == '/' ? 0 : 2);
      continue;
    }
    if (!cpp && c == '#') {
      std::size_t end = text.find('\n', i);
      i = end == std::string::npos ? n : end;
      continue;
    }
    const bool after_word = i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
    if (cpp && c == '"' && i > 0 && text[i - 1] == 'R') {
      // A raw literal: R"delimiter( ... )delimiter"
      std::size_t open = text.find('(', i);
      if (open == std::string::npos) break;
      const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
      std::size_t end = text.find(close, open);
      if (end == std::string::npos) break;
      if (!in_run) run.clear();
      run += text.substr(open + 1, end - open - 1);
      in_run = true;
      i = end + close.size();
      continue;
    }
    // In C++ a quote after a digit separates digits; one elsewhere opens a
    // character literal, which is not text.
    if (c == '"' || (c == '\'' && !(cpp && after_word))) {
      std::string literal;
      std::size_t j = i + 1;
      for (; j < n && text[j] != c; ++j) {
        if (text[j] != '\\' || j + 1 >= n) {
          literal += text[j];
          continue;
        }
        const char e = text[++j];
        literal += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
      i = j + 1;
      if (cpp && c == '\'') continue;
      if (!in_run) run.clear();
      run += literal;
      in_run = true;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) end_run();
    ++i;
  }
  end_run();
  return out;
}

// Every literal of the backend (src/) and of the stand-in build engine the
// tests run in its place.
std::vector<std::string> backend_texts() {
  std::vector<std::string> texts;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(SOURCE / "src", ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto ext = it->path().extension();
    if (ec || !it->is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    for (auto& t : string_literals(test_support::read_bytes(it->path()), true)) texts.push_back(std::move(t));
  }
  for (auto& t : string_literals(test_support::read_bytes(SOURCE / "tests/support/fake_engine.cpp"), true))
    texts.push_back(std::move(t));
  // The real build engine's own progress texts, which neither the backend
  // nor its stand-in sends (the line protocol passes them on as they stand).
  texts.push_back("precompiling GPU pipeline cache");
  texts.push_back("prefill: {} block(s) collected");
  return texts;
}

// A fmt template as a pattern: each "{...}" stands for any text.
std::regex template_pattern(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]*+?\\{}])");
  static const std::regex field(R"(\\\{[^{}]*\\\})");
  std::string escaped = std::regex_replace(text, special, R"(\$&)");
  return std::regex(std::regex_replace(escaped, field, R"([\s\S]*)"));
}

// Whether a text with fields has enough of its own to be told from others
// ("{}" alone would stand for every text).
bool telling_template(const std::string& text) {
  static const std::regex field(R"(\{[^{}]*\})");
  return text.find('{') != std::string::npos && std::regex_replace(text, field, "").size() >= 8;
}

// A fmt template with each "{...}" filled with "1".
std::string filled(const std::string& text) {
  static const std::regex field(R"(\{[^{}]*\})");
  return std::regex_replace(text, field, "1");
}

std::string unescape_js(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) out += text[i] == '\\' && i + 1 < text.size() ? text[++i] : text[i];
  return out;
}

const std::string MESSAGES = test_support::read_bytes(SOURCE / "page/assets/i18n/messages.js");

// The message map's entries: backend text -> table key.
std::vector<std::pair<std::string, std::string>> message_map() {
  static const std::regex entry(R"(\[\s*(['"])((?:(?!\1)[^\\]|\\.)*)\1\s*,\s*'([A-Za-z0-9_.]+)'\s*,?\s*\])");
  std::vector<std::pair<std::string, std::string>> out;
  for (std::sregex_iterator m(MESSAGES.begin(), MESSAGES.end(), entry), end; m != end; ++m)
    out.emplace_back(unescape_js((*m)[2].str()), (*m)[3].str());
  return out;
}

// The message map's patterns for texts with numbers, by constant name.
std::map<std::string, std::string> message_patterns() {
  static const std::regex constant(R"(const ([A-Z_]+) = /(\^.*\$)/;)");
  std::map<std::string, std::string> out;
  for (std::sregex_iterator m(MESSAGES.begin(), MESSAGES.end(), constant), end; m != end; ++m)
    out.emplace((*m)[1].str(), (*m)[2].str());
  return out;
}

// The keys of a language table.
std::set<std::string> table_keys(const std::string& file) {
  static const std::regex key(R"(^\s*'([A-Za-z0-9_.]+)'\s*:)", std::regex::multiline);
  const std::string text = test_support::read_bytes(SOURCE / "page/assets/i18n" / file);
  std::set<std::string> out;
  for (std::sregex_iterator m(text.begin(), text.end(), key), end; m != end; ++m) out.insert((*m)[1].str());
  return out;
}

TEST(PageContract, EverySentenceTheMessageMapTranslatesIsOneTheBackendSends) {
  const auto texts = backend_texts();
  std::set<std::string> exact(texts.begin(), texts.end());
  std::vector<std::regex> templates;
  for (const auto& t : texts)
    if (telling_template(t)) templates.push_back(template_pattern(t));
  const auto map = message_map();
  ASSERT_GE(map.size(), 18u) << "the message map was not found in messages.js";
  for (const auto& [text, key] : map) {
    bool sent = exact.contains(text) ||
                std::ranges::any_of(templates, [&](const std::regex& p) { return std::regex_match(text, p); });
    EXPECT_TRUE(sent) << "\"" << text << "\" (" << key << ") is no text the backend sends";
  }
  // Each pattern for texts with numbers matches a template the backend fills.
  const auto patterns = message_patterns();
  ASSERT_GE(patterns.size(), 3u);
  for (const auto& [name, pattern] : patterns) {
    const std::regex compiled(pattern);
    bool sent = std::ranges::any_of(
        texts, [&](const std::string& t) { return telling_template(t) && std::regex_match(filled(t), compiled); });
    EXPECT_TRUE(sent) << name << " /" << pattern << "/ matches no text the backend sends";
  }
}

TEST(PageContract, EveryKeyOfTheMessageMapIsInBothLanguages) {
  static const std::regex used(R"(\bt\('([A-Za-z0-9_.]+)')");
  std::set<std::string> keys;
  for (const auto& [text, key] : message_map()) keys.insert(key);
  for (std::sregex_iterator m(MESSAGES.begin(), MESSAGES.end(), used), end; m != end; ++m) keys.insert((*m)[1].str());
  const auto en = table_keys("en.js");
  const auto zh = table_keys("zh.js");
  ASSERT_GT(en.size(), 300u);
  for (const auto& key : keys) {
    EXPECT_TRUE(en.contains(key)) << key << " is not in en.js";
    EXPECT_TRUE(zh.contains(key)) << key << " is not in zh.js";
  }
}

// The sentences of the update and setup jobs that end up in the status the
// page shows through the message map (the update screen's banner, the build
// step's lead): each constant one has an entry, so a player reading another
// language is not left with English. Those answered to the command that
// starts a job are shown as they stand, like every other refused call.
TEST(PageContract, EveryConstantSentenceOfAJobsStatusIsTranslated) {
  const char* status_sources[] = {"src/update/worker.cpp", "src/transfer/transfer.cpp", "src/setup/dump.cpp",
                                  "src/setup/run_end.h", "src/setup/worker.cpp"};
  const std::set<std::string> answered_to_the_call = {
      "Updates are for the release package. In a checkout, use git.",
      "Setup is running. Wait for it or pause it first.",
      "The game is running. Close it first.",
      "An update is already running.",
      "Setup is already running.",
      "Choose your game files first.",
      // The upscaler downloads' own, which their settings card shows as it stands.
      "Download cancelled.",
  };
  std::set<std::string> mapped;
  for (const auto& [text, key] : message_map()) mapped.insert(text);
  std::set<std::string> seen;
  for (const char* file : status_sources) {
    for (const auto& text : string_literals(test_support::read_bytes(SOURCE / file), true)) {
      const bool sentence = !text.empty() && std::isupper(static_cast<unsigned char>(text.front())) &&
                            text.back() == '.' && text.find(' ') != std::string::npos &&
                            text.find('{') == std::string::npos;
      if (!sentence || answered_to_the_call.contains(text)) continue;
      seen.insert(text);
      EXPECT_TRUE(mapped.contains(text)) << "\"" << text << "\" (" << file << ") has no entry in messages.js";
    }
  }
  EXPECT_GE(seen.size(), 8u);
}

// The events the backend sends: each "..._EVENT" constant of src/.
std::map<std::string, std::string> backend_events() {
  static const std::regex constant(R"re(constexpr std::string_view [A-Z_]*EVENT = "([a-z-]+)")re");
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(SOURCE / "src", ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec || !it->is_regular_file()) continue;
    const std::string text = test_support::read_bytes(it->path());
    for (std::sregex_iterator m(text.begin(), text.end(), constant), end; m != end; ++m)
      out.emplace((*m)[1].str(), fs::relative(it->path(), SOURCE).generic_string());
  }
  return out;
}

// The events the page listens to: the lasting routes of app/events.js and
// every listen('name', ...) below page/.
std::map<std::string, std::string> page_events() {
  static const std::regex route(R"(\[\s*'([a-z-]+)'\s*,\s*'on[A-Za-z]+'\s*\])");
  static const std::regex listen(R"(\blisten\(\s*(['"`])([a-z-]+)\1)");
  std::map<std::string, std::string> out;
  const fs::path page = SOURCE / "page";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(page, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec || !it->is_regular_file() || it->path().extension() != ".js") continue;
    const std::string text = test_support::read_bytes(it->path());
    const std::string file = fs::relative(it->path(), page).generic_string();
    for (std::sregex_iterator m(text.begin(), text.end(), listen), end; m != end; ++m) out.emplace((*m)[2].str(), file);
    if (file == "assets/app/events.js")
      for (std::sregex_iterator m(text.begin(), text.end(), route), end; m != end; ++m)
        out.emplace((*m)[1].str(), file);
  }
  return out;
}

TEST(PageContract, EveryEventTheBackendSendsHasARouteAndEveryRouteAnEvent) {
  const auto sent = backend_events();
  const auto heard = page_events();
  ASSERT_GE(sent.size(), 5u) << "no event constants found under src/";
  ASSERT_GE(heard.size(), 4u) << "no routes found under page/";
  // The update screen asks for the update's status instead of listening.
  const std::string polled = "update-status";
  EXPECT_TRUE(sent.contains(polled));
  EXPECT_FALSE(heard.contains(polled));
  EXPECT_TRUE(test_support::commands_the_page_invokes().contains("update_status"));
  for (const auto& [event, file] : sent) {
    if (event != polled) {
      EXPECT_TRUE(heard.contains(event)) << event << " (sent in " << file << ") has no route";
    }
  }
  for (const auto& [event, file] : heard)
    EXPECT_TRUE(sent.contains(event)) << event << " (heard in " << file << ") is sent by no part of the backend";
}

}  // namespace
