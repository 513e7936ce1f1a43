#pragma once
// A small HTTP server on 127.0.0.1 for the transfer tests, one per test:
// planted files, a 404 for everything else, redirects, a slow trickle, a
// stall after the headers, and a record of every request.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/scoped_env.h"
#include "common/temp_dir.h"

namespace test_support {

struct RecordedRequest {
  std::string path;
  std::string query;
  std::string user_agent;
  std::string accept;
};

// curl must see neither a proxy nor a user's configuration: while one of
// these lives, the process's proxy variables are cleared and HOME, CURL_HOME
// and XDG_CONFIG_HOME name an empty folder of its own. Everything is put back,
// and the folder removed, when it goes.
class CurlEnvironment {
 public:
  CurlEnvironment() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "ftp_proxy", "FTP_PROXY", "no_proxy"})
      m_env.set(name, nullptr);
    m_env.set("NO_PROXY", "127.0.0.1,localhost");
    for (const char* name : {"HOME", "CURL_HOME", "XDG_CONFIG_HOME"}) m_env.set(name, m_home.path().string());
  }

 private:
  test_support::TempDir m_home;
  ScopedEnv m_env;  // put back before the folder goes
};

class LoopbackServer {
 public:
  // Paths with behaviour of their own; everything else is a planted file or a 404.
  static constexpr const char* TRICKLE = "/trickle";  // 1 MiB announced, 4 KiB (one curl write) per 20 ms
  static constexpr const char* STALL = "/stall";      // headers, then nothing

  LoopbackServer() {
    m_stalled.insert(STALL);
    m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(m_mutex);
      auto question = req.target.find('?');
      m_requests.push_back({req.path, question == std::string::npos ? "" : req.target.substr(question + 1),
                            req.get_header_value("User-Agent"), req.get_header_value("Accept")});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    m_server.Get("/redirect(/.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.matches[1].str(), 302);
    });
    m_server.Get(TRICKLE, [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1 << 20, "application/octet-stream",
                               [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 if (m_stopping) return false;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 const std::string block(4096, 'x');
                                 return sink.write(block.data(), block.size());
                               });
    });
    m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_mutex);
      if (m_stalled.contains(req.path)) {
        res.set_content_provider(1000, "application/octet-stream",
                                 [this](std::size_t, std::size_t, httplib::DataSink&) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                   return !m_stopping;
                                 });
        return;
      }
      if (auto flood = m_floods.find(req.path); flood != m_floods.end()) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [this, left = flood->second](std::size_t, httplib::DataSink& sink) mutable {
                                           if (m_stopping) return false;
                                           if (left == 0) {
                                             sink.done();
                                             return true;
                                           }
                                           const std::string block(std::min<std::size_t>(left, 1024), 'x');
                                           left -= block.size();
                                           return sink.write(block.data(), block.size());
                                         });
        return;
      }
      auto file = m_files.find(req.path);
      if (file == m_files.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      res.set_content(file->second.body, file->second.type);
      res.status = file->second.status;
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() does nothing before the server runs, and the join below would
    // then wait for ever: a test that ends at once must not race the start.
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~LoopbackServer() {
    m_stopping = true;
    m_server.stop();
    m_thread.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  std::string url(const std::string& path) const { return base() + path; }

  // Answers GET `path` with `body` (and `status`, for error answers with a body).
  void serve(const std::string& path, std::string body, int status = 200,
             std::string type = "application/octet-stream") {
    std::lock_guard lock(m_mutex);
    m_files[path] = {std::move(body), std::move(type), status};
  }

  // Answers GET `path` as STALL does: headers, then nothing.
  void stall(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_stalled.insert(path);
  }

  // Answers GET `path` with `bytes` bytes in pieces of 1 KiB, their number
  // not announced (chunked): a sender that sends more than it should.
  void flood(const std::string& path, std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_floods[path] = bytes;
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  struct Planted {
    std::string body;
    std::string type;
    int status = 200;
  };
  CurlEnvironment m_curl_environment;
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  mutable std::mutex m_mutex;
  std::map<std::string, Planted> m_files;
  std::set<std::string> m_stalled;
  std::map<std::string, std::size_t> m_floods;
  std::vector<RecordedRequest> m_requests;
};

}  // namespace test_support
