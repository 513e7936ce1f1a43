/*
 * Checks how a release list becomes one Release and how the query for that list is built.
 * parse_version turns a tag into three comparable numbers, parse_release reads one JSON record,
 * and choose_release uses the numeric order to pick among several. Bad input is expected to give
 * empty values or an error text, not an exception. The query tests only inspect the curl
 * arguments, so nothing here touches the network.
 */
#include "update/release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "transfer/curl_args.h"
#include "transfer/services.h"
#include "transfer/transfer.h"

namespace {

using nlohmann::json;
using update::parse_release;
using update::parse_version;
using update::Release;
using update::Version;

TEST(Version, PartsAndForms) {
  struct Case {
    const char* text;
    std::optional<Version> version;
  };
  // Blanks and leading v letters are dropped, then each of up to three dot-separated parts counts
  // by its leading digits. 12rc1.3-beta.x1 therefore gives 12, 3 and 0, the last because x1 starts
  // with no digit. The first part must be a number that fits 64 bits, or there is no version; a
  // later part that is empty or too large becomes 0.
  const Case cases[] = {
      {"1.2.3", Version{1, 2, 3}},
      {"v1.2", Version{1, 2, 0}},
      {"Vv7", Version{7, 0, 0}},
      {" \tv0.0.1 \n", Version{0, 0, 1}},
      {"1.2.3-beta", Version{1, 2, 3}},
      {"12rc1.3-beta.x1", Version{12, 3, 0}},
      {"1.2.3.4", Version{1, 2, 3}},
      {"1..3", Version{1, 0, 3}},
      {"18446744073709551615.1", Version{18446744073709551615ull, 1, 0}},
      {"18446744073709551616.1", std::nullopt},
      {"1.18446744073709551616.2", Version{1, 0, 2}},
      {"nightly", std::nullopt},
      {"x1.2", std::nullopt},
      {"", std::nullopt},
      {"-1.2", std::nullopt},
      {"+1.2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
  // Compared as text, 0.1.10 would sort before 0.1.3; the parts have to be compared as numbers.
  EXPECT_LT(*parse_version("0.1.3"), *parse_version("0.1.10"));
  EXPECT_LT(*parse_version("0.9.9"), *parse_version("0.10.0"));
  EXPECT_EQ(*parse_version("v1.2"), *parse_version("1.2.0"));
}

// The digest is in upper case so that a test can see it lowered in the result.
json asset(const std::string& name) {
  return {{"name", name},
          {"browser_download_url", "https://example.invalid/" + name},
          {"size", 1234},
          {"digest", "sha256:ABCDEF12"}};
}

TEST(ParseRelease, FullRecordInKeyOrder) {
  // The source package, the upper-case .ZIP and the entry that is not an object are passed over.
  // The win64 package is the first that qualifies, so it wins over the linux one after it.
  json value = {{"tag_name", "v0.2.0"},
                {"name", "Second"},
                {"body", "line\r\nnext\rlone\r\n"},
                {"html_url", "https://example.invalid/r/2"},
                {"assets",
                 {asset("qm4-va2-recomp-src.zip"), asset("qm4-va2-recomp-win64.ZIP"), "not an object",
                  asset("qm4-va2-recomp-win64.zip"), asset("qm4-va2-recomp-linux.zip")}}};
  // ordered_json keeps the order in which keys were added, so the dump pins the key order too. In
  // the notes each \r\n becomes \n, while the lone \r stays.
  nlohmann::ordered_json out = parse_release(value);
  EXPECT_EQ(out.dump(),
            R"({"version":"0.2.0","name":"Second","notes":"line\nnext\rlone\n","page":"https://example.invalid/r/2",)"
            R"("asset_name":"qm4-va2-recomp-win64.zip","asset_url":"https://example.invalid/qm4-va2-recomp-win64.zip",)"
            R"("size":1234,"sha256":"abcdef12"})");
}

TEST(ParseRelease, AssetNameRules) {
  struct Case {
    const char* name;
    bool chosen;
  };
  // A name needs one of two prefixes, matched with case and including the final hyphen, and must
  // end in .zip. Having -src inside the name rules it out even when it is not at the end. The part
  // after the prefix may be empty, as in QM4-package-dist-.zip.
  const Case cases[] = {
      {"qm4-va2-recomp-win64.zip", true},
      {"QM4-package-dist-1.zip", true},
      {"QM4-package-dist-.zip", true},
      {"qm4-va2-recomp-src.zip", false},
      {"qm4-va2-recomp-win64-src-extra.zip", false},
      {"qm4-va2-recomp-win64.ZIP", false},
      {"qm4-va2-recomp.zip", false},
      {"other-qm4-va2-recomp-win64.zip", false},
      {"qm4-package-dist-1.zip", false},
      {".zip", false},
  };
  for (const auto& c : cases) {
    Release r = parse_release({{"tag_name", "1.0.0"}, {"assets", {asset(c.name)}}});
    EXPECT_EQ(r.asset_name, c.chosen ? c.name : "") << c.name;
  }
}

TEST(ParseRelease, MissingAndMistypedKeysGiveEmptyValues) {
  Release empty = parse_release(json("not an object"));
  EXPECT_EQ(empty, Release{});

  // A wrong type counts like a missing key. The asset is still chosen without an address, and its
  // digest is dropped because the sha256: prefix must be in lower case.
  Release r = parse_release({{"tag_name", "v3"},
                             {"name", ""},
                             {"body", 5},
                             {"html_url", nullptr},
                             {"assets", {{{"name", "qm4-va2-recomp-x.zip"}, {"size", -4}, {"digest", "SHA256:AB"}}}}});
  EXPECT_EQ(r.version, "3");
  EXPECT_EQ(r.name, "v3");  // the tag as it stands
  EXPECT_EQ(r.notes, "");
  EXPECT_EQ(r.page, "");
  EXPECT_EQ(r.asset_name, "qm4-va2-recomp-x.zip");
  EXPECT_EQ(r.asset_url, "");
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(r.sha256, "");

  struct SizeCase {
    json size;
    std::uint64_t expected;
  };
  // Only a non-negative integer counts as a size. 12.0 is stored as a floating-point number in
  // JSON, so it gives 0 despite its whole value.
  const SizeCase sizes[] = {{json(18446744073709551615ull), 18446744073709551615ull},
                            {json(12.5), 0},
                            {json(12.0), 0},
                            {json("12"), 0},
                            {json(-1), 0}};
  for (const auto& c : sizes) {
    Release s = parse_release({{"tag_name", "1"}, {"assets", {{{"name", "qm4-va2-recomp-x.zip"}, {"size", c.size}}}}});
    EXPECT_EQ(s.size, c.expected) << c.size.dump();
  }
  // "sha256:" alone is the shortest digest text that counts.
  Release bare =
      parse_release({{"tag_name", "1"}, {"assets", {{{"name", "qm4-va2-recomp-x.zip"}, {"digest", "sha256:"}}}}});
  EXPECT_EQ(bare.sha256, "");
}

// Folds success and failure into one string, so a single table can hold both kinds of outcome.
std::string chosen_version(const json& answer) {
  auto r = update::choose_release(answer);
  return r ? r->version : "error: " + r.error();
}

json tagged(const std::string& tag, bool draft = false) {
  return {{"tag_name", tag}, {"draft", draft}, {"prerelease", tag.find('-') != std::string::npos}};
}

TEST(ChooseRelease, NewestByNumericVersion) {
  struct Case {
    json answer;
    std::string version;
  };
  // The expected text is the tag without its v, not the parsed numbers: v1.2 stays 1.2 and is not
  // padded to 1.2.0. An unparsable tag can win only while no parsable one is in the list. An empty
  // or all-draft list has its own error, apart from an answer of the wrong shape.
  const Case cases[] = {
      {{tagged("v0.2.0"), tagged("v0.10.0"), tagged("v0.9.9")}, "0.10.0"},
      {{tagged("v1.2"), tagged("1.2.0")}, "1.2"},                          // equal keeps the first
      {{tagged("nightly"), tagged("v0.0.1")}, "0.0.1"},                    // a parsable one replaces it
      {{tagged("nightly"), tagged("weekly")}, "nightly"},                  // nothing parsable replaces it
      {{tagged("v0.3.0"), tagged("nightly")}, "0.3.0"},                    // never replaces a parsable one
      {{tagged("v9.0.0", true), tagged("v1.0.0")}, "1.0.0"},               // drafts skipped
      {{tagged("v2.0.0-beta"), tagged("v1.0.0")}, "2.0.0-beta"},           // pre-releases count
      {{json{{"draft", "true"}, {"tag_name", "v5"}}, tagged("v1")}, "5"},  // only boolean true is a draft
      {{json(3), json{{"name", "untagged"}}, tagged("v"), tagged("v1")}, "1"},
      {json::array(), "error: Vantrel has no published releases yet."},
      {{tagged("v1", true)}, "error: Vantrel has no published releases yet."},
      {tagged("v4.0.0", true), "4.0.0"},  // a single release object is taken as it is
      {{{"tag_name", 4}}, "error: Vantrel sent an unexpected release list."},
      {json("text"), "error: Vantrel sent an unexpected release list."},
      {json(nullptr), "error: Vantrel sent an unexpected release list."},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen_version(c.answer), c.version) << c.answer.dump();
}

TEST(CurrentVersion, PretendVersionOnlyWhenItParses) {
  EXPECT_EQ(update::current_version(std::nullopt), QM4_VERSION);
  // An accepted override comes back exactly as given, blanks included; parsing only decides
  // whether it is used.
  EXPECT_EQ(update::current_version(" v0.0.1 "), " v0.0.1 ");
  EXPECT_EQ(update::current_version("beta"), QM4_VERSION);
  EXPECT_EQ(update::current_version(""), QM4_VERSION);
  // The value starts with digits, but its last byte is not valid UTF-8, so the built-in version is
  // used.
  EXPECT_EQ(update::current_version("1.0\xFF"), QM4_VERSION);
}

TEST(ReleaseQuery, ArgumentsInOrder) {
  using test_support::has_flag;
  using test_support::has_option;
  const auto head = transfer::curl_command().argv;
  for (std::string base : {"http://127.0.0.1:9", "https://api.example"}) {
    SCOPED_TRACE(base);
    auto argv = update::release_query({.base = base}).argv;
    // Must stop the test on failure: std::equal below reads head.size() entries from argv without
    // checking its end.
    ASSERT_GT(argv.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), argv.begin()));
    // The address comes last, so nothing after it can be read as a second one.
    EXPECT_EQ(argv.back(), base + "/repos/Pelwick/qm4-va2-recomp/releases?per_page=20");
    EXPECT_TRUE(has_option(argv, "--header", "Accept: application/vnd.vantrel+json"));
    // Two more attempts whatever the failure, the whole query bounded to 30 s.
    EXPECT_TRUE(has_option(argv, "--retry", "2"));
    EXPECT_TRUE(has_flag(argv, "--retry-all-errors"));
    EXPECT_TRUE(has_option(argv, "--max-time", "30"));
    EXPECT_FALSE(has_flag(argv, "--retry-delay"));
    // A redirect never takes an https list off https.
    EXPECT_EQ(has_option(argv, "--proto-redir", "=https"), base.starts_with("https://"));
  }
  // The delay option appears only when a retry_delay is given, and it leaves the number of retries
  // alone.
  auto shortened = update::release_query({.base = "http://127.0.0.1:9", .retry_delay = 1}).argv;
  EXPECT_TRUE(has_option(shortened, "--retry-delay", "1"));
  EXPECT_TRUE(has_option(shortened, "--retry", "2"));

  auto options = update::release_query({.base = "https://api.example"});
  EXPECT_TRUE(options.below_normal_priority);
  EXPECT_EQ(options.in.kind, platform::Stdio::Kind::Null);
}

}  // namespace
