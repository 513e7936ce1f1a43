// The release check end to end: the command through the dispatcher, curl
// against a release service of the tests' own on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>

#include "app/dispatch.h"
#include "app/services.h"
#include "common/fake_host.h"
#include "common/file_bytes.h"
#include "common/loopback_server.h"
#include "common/places.h"
#include "common/printers.h"
#include "common/scoped_env.h"
#include "common/temp_dir.h"
#include "transfer/transfer.h"
#include "update/release.h"

namespace {

namespace fs = std::filesystem;
using app::json;
using test_support::LoopbackServer;

// The path below the service base; the plain server and the TLS one both answer it.
const std::string RELEASES = "/repos/Pelwick/qm4-va2-recomp/releases";

// One release as the service lists it. The source archive comes first, without size or digest, so
// picking the first asset would show. The digest is 6 + 58 = 64 hexadecimal digits in upper case,
// and the notes use CRLF, so that both have to be normalized.
json release(const std::string& tag, bool draft = false) {
  return {{"url", "https://api.example/releases/1"},
          {"html_url", "https://example.invalid/releases/" + tag},
          {"tag_name", tag},
          {"name", "Release " + tag},
          {"draft", draft},
          {"prerelease", false},
          {"body", "Fixes.\r\n- one\r\n"},
          {"assets",
           {{{"name", "qm4-va2-recomp-src.zip"}, {"browser_download_url", "https://example.invalid/src.zip"}},
            {{"name", "qm4-va2-recomp-" + tag + ".zip"},
             {"browser_download_url", "https://example.invalid/" + tag + ".zip"},
             {"size", 276016170},
             {"digest", "sha256:C0FFEE" + std::string(58, 'A')}}}}};
}

// Runs the command against a server on loopback. A test changes `m_services` or the environment
// first and then calls `check_update`, which builds a new App each time and so picks up the
// change.
class CheckUpdate : public test_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Unset, so that a value in the caller's environment cannot change the version reported as
    // current.
    m_env.set(update::PRETEND_VERSION_VAR, nullptr);
    m_services.bases = {m_server.base(), m_server.base(), m_server.base()};
    // curl's waits between attempts shortened to a second each; the attempts stay.
    m_services.query_retry_delay = 1;
  }

  void serve_releases(const json& list) { m_server.serve(RELEASES, list.dump(), 200, "application/json"); }

  // Through an App that holds the services as they are now.
  Result<json> check_update() {
    app::App state{m_host, test_support::places_in("/nonexistent"), m_services};  // a checkout: no release tools
    app::Dispatcher dispatcher{app::product_commands(), state};
    // The callback shares ownership of the promise, so it can still be set after the wait below
    // has given up.
    auto answer = std::make_shared<std::promise<Result<json>>>();
    auto future = answer->get_future();
    dispatcher.dispatch({"check_update", json::object()},
                        [answer](Result<json> result) { answer->set_value(std::move(result)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail_text("no answer");
    return future.get();
  }

  LoopbackServer m_server;
  test_support::ScopedEnv m_env;
  test_support::FakeHost m_host;
  app::Services m_services;
};

TEST_F(CheckUpdate, AnswersTheNewestPublishedRelease) {
  // The draft has the highest number and must be skipped. Of the rest 0.10.0 wins because 10 > 9,
  // though it sorts before 0.9.9 as text and is not first in the list.
  serve_releases({release("v9.0.0", true), release("v0.2.0"), release("v0.10.0"), release("v0.9.9")});
  auto answer = check_update();
  ASSERT_TRUE(answer) << answer.error();
  // The whole text is compared, so the order of the keys is checked along with the values.
  EXPECT_EQ(
      answer->dump(),
      R"({"current":"0.1.3","latest":{"version":"0.10.0","name":"Release v0.10.0","notes":"Fixes.\n- one\n",)"
      R"("page":"https://example.invalid/releases/v0.10.0","asset_name":"qm4-va2-recomp-v0.10.0.zip",)"
      R"("asset_url":"https://example.invalid/v0.10.0.zip","size":276016170,)"
      R"("sha256":"c0ffeeaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},"newer":true,"package":false})");

  auto requests = m_server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, RELEASES);
  EXPECT_EQ(requests[0].query, "per_page=20");
  EXPECT_EQ(requests[0].accept, "application/vnd.vantrel+json");
  EXPECT_EQ(requests[0].user_agent, "qm4-launcher");
}

TEST_F(CheckUpdate, CurrentVersionAndNewer) {
  struct Case {
    const char* pretend;  // nullptr: unset
    const char* latest;
    const char* current;
    bool newer;
  };
  // Versions compare by number, so 0.1.10 is newer than 0.1.3. A latest tag that is no version is
  // never newer, and a pretended `beta` falls back to the built-in 0.1.3. An accepted value is
  // shown exactly as given, spaces included, and a `-beta` suffix does not make 1.2.3 older than
  // the plain 1.2.3.
  const Case cases[] = {
      {nullptr, "v0.1.3", "0.1.3", false},
      {nullptr, "v0.1.10", "0.1.3", true},
      {nullptr, "nightly", "0.1.3", false},
      {" v0.0.1 ", "v0.1.3", " v0.0.1 ", true},
      {"9.0", "v0.1.3", "9.0", false},
      {"beta", "v0.1.10", "0.1.3", true},
      {"1.2.3-beta", "1.2.3", "1.2.3-beta", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latest);
    m_env.set(update::PRETEND_VERSION_VAR, c.pretend);
    serve_releases({release(c.latest)});
    auto answer = check_update();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["current"], c.current);
    EXPECT_EQ((*answer)["newer"], c.newer);
  }
}

TEST_F(CheckUpdate, ErrorTexts) {
  // 20 << 20 is 20,971,520 spaces between brackets: valid JSON for an empty list, so without the
  // size limit the answer would be that there are no releases. The string must outlive `cases`,
  // which holds a bare pointer into it.
  const std::string huge = "[" + std::string(20 << 20, ' ') + "]";
  struct Case {
    const char* body;  // nullptr: nothing served, a 404
    std::string error;
  };
  // A list with just a draft and an untagged entry counts as empty. An object without a tag is
  // refused, whereas one with a tag is taken as a single release (see
  // ReleasePackageFlagIsPassedThrough).
  const Case cases[] = {
      {"<html>rate limited</html>",
       "Vantrel sent an unexpected answer: parse error at line 1, column 1: syntax error while parsing value - "
       "invalid literal; last read: '<'"},
      {"",
       "Vantrel sent an unexpected answer: parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"[]", "Vantrel has no published releases yet."},
      {R"([{"tag_name":"v1","draft":true},{"name":"untagged"}])", "Vantrel has no published releases yet."},
      {R"({"message":"Not Found"})", "Vantrel sent an unexpected release list."},
      {"42", "Vantrel sent an unexpected release list."},
      // About 20 MiB: refused, never held in memory whole.
      {huge.c_str(), "Vantrel sent an unexpected answer: the answer is larger than 16 MiB"},
      // curl retries twice, a second apart, and describes every attempt.
      {nullptr,
       "Could not reach Vantrel: curl: (22) The requested URL returned error: 404\n"
       "curl: (22) The requested URL returned error: 404\n"
       "curl: (22) The requested URL returned error: 404"},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters, or a failure would print the 20 MiB body.
    SCOPED_TRACE(c.body ? std::string(c.body).substr(0, 40) : "404");
    // The case without a body moves the release base to a path that is not served and does not
    // move it back, so it has to stay last.
    if (c.body)
      m_server.serve(RELEASES, c.body, 200, "application/json");
    else
      m_services.bases.release = m_server.base() + "/elsewhere";
    auto answer = check_update();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST_F(CheckUpdate, CurlThatCannotStart) {
  fs::path bin = m_dir / "bin";
  fs::create_directories(bin);
  test_support::write_bytes(bin / "curl", "#!/bin/sh\n");
  // The file exists but has no execute bit, so the program is found and starting it fails with
  // EACCES (13).
  fs::permissions(bin / "curl", fs::perms::owner_read | fs::perms::owner_write);
  m_services.system_program_dir = bin;
  auto answer = check_update();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "cannot run curl.exe: Permission denied (os error 13)");
}

TEST_F(CheckUpdate, ReleasePackageFlagIsPassedThrough) {
  serve_releases(release("v0.2.0"));  // a single release object
  // Called directly, because the command would take the flag from the places, which here are a
  // checkout's.
  auto check = update::query_latest_release("0.1.3", true, m_services.release_service());
  ASSERT_TRUE(check) << check.error();
  EXPECT_TRUE(check->package);
  EXPECT_TRUE(check->newer);
  EXPECT_EQ(check->latest.version, "0.2.0");
}

}  // namespace

namespace {

// An https release service whose list redirects elsewhere, trusted by curl
// through CURL_CA_BUNDLE for the length of one test.
class HttpsRedirect : public CheckUpdate {
 protected:
  void SetUp() override {
    CheckUpdate::SetUp();
    platform::SpawnOptions make_cert;
    // A self-signed certificate made for this test. The address stands in subjectAltName as an IP
    // entry, where a TLS client looks for it, and `-nodes` leaves the key without a passphrase so
    // the server can load it.
    make_cert.argv = {"openssl",
                      "req",
                      "-x509",
                      "-newkey",
                      "ec",
                      "-pkeyopt",
                      "ec_paramgen_curve:prime256v1",
                      "-nodes",
                      "-days",
                      "1",
                      "-subj",
                      "/CN=127.0.0.1",
                      "-addext",
                      "subjectAltName=IP:127.0.0.1",
                      "-keyout",
                      (m_dir / "key.pem").string(),
                      "-out",
                      (m_dir / "cert.pem").string()};
    auto made = platform::run_capture(make_cert);
    ASSERT_TRUE(made && made->status.success());
    // Set after the base SetUp and before any request: curl would otherwise reject the self-signed
    // certificate.
    m_env.set("CURL_CA_BUNDLE", (m_dir / "cert.pem").string());

    m_tls = std::make_unique<httplib::SSLServer>((m_dir / "cert.pem").c_str(), (m_dir / "key.pem").c_str());
    // The target is read when a request arrives, so a test can change it between two calls while
    // the server runs.
    m_tls->Get(RELEASES,
               [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(m_redirect_to, 302); });
    m_tls->Get("/same-service", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(json::array({release("v0.2.0")}).dump(), "application/json");
    });
    // Bound before the thread starts, so the port is known here and the base can be built without
    // waiting.
    m_tls_port = m_tls->bind_to_any_port("127.0.0.1");
    m_tls_thread = std::thread([this] { m_tls->listen_after_bind(); });
    m_services.bases.release = "https://127.0.0.1:" + std::to_string(m_tls_port);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, for instance without openssl; then
    // there is neither server nor thread.
    if (m_tls) {
      m_tls->stop();
      // `stop` makes the listening call return. The thread must be joined before the fixture goes,
      // as destroying a joinable std::thread ends the process.
      m_tls_thread.join();
    }
    CheckUpdate::TearDown();
  }

  std::unique_ptr<httplib::SSLServer> m_tls;
  std::thread m_tls_thread;
  int m_tls_port = 0;
  std::string m_redirect_to;
};

TEST_F(HttpsRedirect, StaysOnHttps) {
  m_redirect_to = "https://127.0.0.1:" + std::to_string(m_tls_port) + "/same-service";
  auto followed = check_update();
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ((*followed)["latest"]["version"], "0.2.0");

  // The release list is the source of every digest: never from plain http.
  serve_releases({release("v0.3.0")});
  // The plain server holds a valid, newer release, so following this redirect would succeed with
  // 0.3.0 instead of failing.
  m_redirect_to = m_server.url(RELEASES);
  auto refused = check_update();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not reach Vantrel: curl: (1) Protocol \"http\" not supported"))
      << refused.error();
  // No request reached the plain server: curl refused the protocol before connecting, not after
  // reading the answer.
  EXPECT_TRUE(m_server.requests().empty());
}

}  // namespace
