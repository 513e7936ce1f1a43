#include "shell/bridge/bridge.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#ifdef _WIN32
// Windows' sockets first: the system header would bring in older ones.
#include <winsock2.h>
// clang-format off
#include <windows.h>
// clang-format on
#else
#include <signal.h>
#endif

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/fail.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "shell/bridge/connection_deadline.h"
#include "shell/bridge/http.h"
#include "shell/config.h"
#include "shell/message.h"
#include "shell/termination.h"

namespace shell {

namespace {

// The bridge's "main" thread: runs queued work one item at a time, as the
// window's event loop does.
class MainQueue {
 public:
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(m_mutex);
      m_work.push_back(std::move(fn));
    }
    m_ready.notify_one();
  }

  [[noreturn]] void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_work.empty(); });
        fn = std::move(m_work.front());
        m_work.pop_front();
      }
      fn();
    }
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_work;
};

// Each connection has a thread of the pool while its request is served.
// Event streams keep theirs for as long as they are open, so they are fewer,
// and calls always find a thread.
constexpr std::size_t WORKER_THREADS = 64;
constexpr std::size_t EVENT_STREAMS = 8;
constexpr ConnectionLimits CONNECTION_LIMITS{
    // Longer than a browser keeps a connection it opened ahead of a request
    // (Chromium: 60 s); until its first byte it holds no thread.
    .idle = std::chrono::seconds(75),
    // From its first byte; loopback clients need a fraction of it.
    .request = std::chrono::seconds(10),
    .waiting = 256,
    // A browser sends a head in one piece or a few.
    .head_pieces = 64,
};
// A browser's heads have a dozen or two fields and a few KiB.
constexpr std::size_t HEAD_BYTES = 32 * 1024;
constexpr std::size_t HEAD_FIELDS = 100;
// The largest body read; the page's calls are a few KiB.
constexpr std::size_t BODY_LIMIT = std::size_t{64} << 20;

// One open event stream.
struct Listener {
  std::deque<std::string> pending;  // formatted SSE messages
  bool greeted = false;
};

std::string random_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::fprintf(stderr, "qm4-launcher-bridge: no random source for the token\n");
    std::_Exit(101);
  }
  return platform::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

bool same_text(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

#ifndef _WIN32
extern "C" void on_sigpipe(int) {}
#endif

class BridgeShell final : public Shell {
 public:
  void set_command_handler(std::function<void(Call, Reply)> handler) override { m_handler = std::move(handler); }
  void set_destroy_listener(std::function<void()> listener) override { m_destroy = std::move(listener); }

  void emit(std::string_view event, const json& payload) override {
    std::string message =
        fmt::format("event: {}\ndata: {}\n\n", event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
    {
      std::lock_guard lock(m_events_mutex);
      for (auto& listener : m_listeners) listener->pending.push_back(message);
    }
    m_events_ready.notify_all();
  }

  void request_exit(int code) override {
    record(fmt::format("exit {}", code));
    m_main.post([this, code] { end(code); });
  }

  void minimize() override { record("backend:minimize"); }
  void unminimize() override { record("backend:unminimize"); }
  void focus() override { record("backend:focus"); }

  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::optional<std::filesystem::path>& start) override {
    return next_pick("pick_folder", title, start);
  }
  // The only file picker the launcher shows is the one of pick_nup.
  std::optional<std::filesystem::path> pick_file(const std::string& title, const FileFilter&,
                                                 const std::optional<std::filesystem::path>& start) override {
    return next_pick("pick_nup", title, start);
  }

  [[noreturn]] int run(const ShellConfig& config) override {
    m_config = &config;
    m_token = random_token();
    int port = m_server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::fprintf(stderr, "qm4-launcher-bridge: cannot listen on 127.0.0.1\n");
      std::_Exit(101);
    }
    if (!widen_listen_queue(port)) std::fprintf(stderr, "qm4-launcher-bridge: cannot widen the listening queue\n");
    m_server.new_task_queue = [this, port] {
      return new DeadlineQueue(WORKER_THREADS, port, CONNECTION_LIMITS, HeadRules{HEAD_BYTES, HEAD_FIELDS, m_token});
    };
    // One request per connection: the deadline then holds for each request.
    m_server.set_keep_alive_max_count(1);
    m_server.set_payload_max_length(BODY_LIMIT);
    m_host = fmt::format("127.0.0.1:{}", port);
    m_origin = "http://" + m_host;
    m_csp = config.csp + m_origin;
    routes();
    platform::start_detached([this] { m_server.listen_after_bind(); });
    watch_signals();

    std::printf("%s/?token=%s\n", m_origin.c_str(), m_token.c_str());
    std::fflush(stdout);
    m_main.run();
  }

 private:
  std::function<void(Call, Reply)> m_handler;
  std::function<void()> m_destroy;
  const ShellConfig* m_config = nullptr;
  httplib::Server m_server;
  MainQueue m_main;
  std::string m_token, m_host, m_origin, m_csp;

  std::mutex m_events_mutex;
  std::condition_variable m_events_ready;
  std::list<std::shared_ptr<Listener>> m_listeners;

  std::mutex m_ops_mutex;
  std::vector<std::string> m_ops;

  // Test aids: each picker answers from its own queue, which tests fill; an
  // empty queue answers as a cancelled dialog. Every request is recorded.
  std::mutex m_picks_mutex;
  std::map<std::string, std::deque<std::optional<std::string>>> m_pick_answers;
  json m_pick_requests = json::array();

  std::optional<std::filesystem::path> next_pick(const std::string& picker, const std::string& title,
                                                 const std::optional<std::filesystem::path>& start) {
    std::lock_guard lock(m_picks_mutex);
    m_pick_requests.push_back(
        {{"picker", picker}, {"title", title}, {"start", start ? json(start->string()) : json(nullptr)}});
    auto& queue = m_pick_answers[picker];
    if (queue.empty()) return std::nullopt;
    auto answer = std::move(queue.front());
    queue.pop_front();
    if (!answer) return std::nullopt;
    return std::filesystem::path(*answer);
  }

  void record(std::string op) {
    std::lock_guard lock(m_ops_mutex);
    m_ops.push_back(std::move(op));
  }

  // On the main thread: what the window's destruction does, then the end.
  [[noreturn]] void end(int code) {
    if (m_destroy) m_destroy();
    {
      // Last on standard output, so a test sees operations that came late.
      std::lock_guard lock(m_ops_mutex);
      std::printf("window-ops=%s\n", json(m_ops).dump().c_str());
    }
    end_process_now(code);
  }

  void watch_signals() {
    if (!on_termination([this] { m_main.post([this] { end(0); }); })) {
      std::fprintf(stderr, "qm4-launcher-bridge: cannot take over SIGTERM and SIGINT\n");
      std::_Exit(101);
    }
#ifndef _WIN32
    // A page that goes away mid-answer must not end the bridge (Windows
    // answers such a write with an error instead).
    struct sigaction action {};
    action.sa_handler = on_sigpipe;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
#endif
  }

  static void answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  }

  bool token_in_header(const httplib::Request& req) const {
    return same_text(req.get_header_value("X-Launcher-Token"), m_token);
  }
  bool token_in_query(const httplib::Request& req) const { return same_text(req.get_param_value("token"), m_token); }

  // Whether the request may go on, judged from its headers alone, before
  // any of its body is read.
  bool admitted(const httplib::Request& req) const {
    // Another site in the player's browser can reach 127.0.0.1 too: only our
    // own address (no DNS rebinding) and our own origin are served.
    if (req.get_header_value("Host") != m_host) return false;
    if (req.has_header("Origin") && req.get_header_value("Origin") != m_origin) return false;
    // Calls and window operations carry the token in a header, event streams
    // and test aids in the query; the page files need none.
    if (req.path.starts_with("/ipc/") || req.path.starts_with("/shell/")) return token_in_header(req);
    if (req.path == "/events" || req.path.starts_with("/test/")) return token_in_query(req);
    return true;
  }

  void routes() {
    m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!admitted(req)) {
        answer(res, 403, "forbidden");
        return httplib::Server::HandlerResponse::Handled;
      }
      // The server itself would read (and drop) a body over the limit before
      // refusing it; one announced that large is refused from its headers.
      if (req.get_header_value<std::uint64_t>("Content-Length") > BODY_LIMIT) {
        answer(res, 413, fmt::format("a body is at most {} MiB", BODY_LIMIT >> 20));
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    m_server.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      // Read whole: from here on the command takes the time it needs.
      DeadlineQueue::exempt_current();
      Call call{req.matches[1].str(), json::object()};
      if (!req.body.empty()) {
        if (nests_deeper_than(req.body, MESSAGE_DEPTH_CAP))
          return answer(res, 400, fmt::format("the call's body nests deeper than {} levels", MESSAGE_DEPTH_CAP));
        ParsedMessage body = parse_message(req.body);
        if (body.value.is_discarded()) return answer(res, 400, "the call's body is not JSON");
        call.args = std::move(body.value);
        call.repeated_keys = std::move(body.repeated);
      }
      Result<json> result = call_on_main(std::move(call));
      if (result)
        answer(res, 200, *result);
      else
        answer(res, 400, result.error());
    });

    m_server.Post(R"(/shell/([a-z_]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string op = req.matches[1].str();
      if (op == "version") return answer(res, 200, m_config->version);
      if (op == "minimize" || op == "close" || op == "start_dragging" || op == "toggle_maximize") {
        record(op);
        return answer(res, 200, nullptr);
      }
      answer(res, 400, fmt::format("window operation {} is not allowed", op));
    });

    m_server.Get("/test/window-ops", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(m_ops_mutex);
      answer(res, 200, m_ops);
    });

    m_server.Post(R"(/test/picks/(pick_folder|pick_nup))", [this](const httplib::Request& req, httplib::Response& res) {
      json answers = json::parse(req.body, nullptr, false);
      if (!answers.is_array()) return answer(res, 400, "the answers must be a JSON array");
      for (const auto& a : answers)
        if (!a.is_string() && !a.is_null()) return answer(res, 400, "each answer is a path or null");
      std::lock_guard lock(m_picks_mutex);
      auto& queue = m_pick_answers[req.matches[1].str()];
      for (const auto& a : answers)
        queue.push_back(a.is_null() ? std::nullopt : std::optional<std::string>(a.get<std::string>()));
      answer(res, 200, nullptr);
    });

    m_server.Get("/test/picks", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(m_picks_mutex);
      answer(res, 200, m_pick_requests);
    });

    m_server.Post("/test/emit", [this](const httplib::Request& req, httplib::Response& res) {
      // The payload is printed into the stream, which recurses once per level.
      if (nests_deeper_than(req.body, MESSAGE_DEPTH_CAP))
        return answer(res, 400, fmt::format("the body nests deeper than {} levels", MESSAGE_DEPTH_CAP));
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("event") || !body["event"].is_string())
        return answer(res, 400, "the body must be {\"event\": NAME, \"payload\": VALUE}");
      auto payload = body.find("payload");
      emit(body["event"].get<std::string>(), payload == body.end() ? json() : std::move(*payload));
      answer(res, 200, nullptr);
    });

    m_server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
      auto listener = std::make_shared<Listener>();
      {
        std::lock_guard lock(m_events_mutex);
        if (m_listeners.size() >= EVENT_STREAMS)
          return answer(res, 503, fmt::format("at most {} event streams are served at once", EVENT_STREAMS));
        m_listeners.push_back(listener);
      }
      DeadlineQueue::exempt_current();
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, listener](size_t, httplib::DataSink& sink) { return stream_events(*listener, sink); },
          [this, listener](bool) {
            std::lock_guard lock(m_events_mutex);
            m_listeners.remove(listener);
          });
    });

    m_server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::string path = req.path == "/" ? "/index.html" : req.path;
      auto bytes = load_asset(m_config->assets, path);
      if (!bytes) bytes = load_asset(module_doors(), path);
      if (!bytes) return answer(res, 404, fmt::format("no page file {}", path));
      res.set_header("Content-Security-Policy", m_csp);
      res.set_header("Cache-Control", "no-store");
      res.set_content(std::move(*bytes), std::string(content_type(path)));
    });
  }

  // Writes what is pending; with nothing to say for a while, a comment line,
  // which also finds out when the page has gone.
  bool stream_events(Listener& listener, httplib::DataSink& sink) {
    std::deque<std::string> batch;
    bool greet = false;
    {
      std::unique_lock lock(m_events_mutex);
      greet = !listener.greeted;
      listener.greeted = true;
      if (!greet) m_events_ready.wait_for(lock, std::chrono::seconds(2), [&] { return !listener.pending.empty(); });
      batch.swap(listener.pending);
    }
    if (greet || batch.empty()) {
      // The first comment tells the client the stream is registered.
      static const std::string comment = ": open\n\n";
      if (!sink.write(comment.data(), comment.size())) return false;
    }
    for (const auto& message : batch)
      if (!sink.write(message.data(), message.size())) return false;
    return true;
  }

  // Runs the call on the main thread, as the window would, and waits for its
  // one answer (asynchronous commands answer from their own thread).
  Result<json> call_on_main(Call call) {
    auto slot = std::make_shared<std::promise<Result<json>>>();
    auto answered = slot->get_future();
    Reply reply = [slot](Result<json> result) { slot->set_value(std::move(result)); };
    m_main.post([this, call = std::move(call), reply = std::move(reply)]() mutable {
      if (!m_handler) return reply(fail("Command {} not found", call.name));
      m_handler(std::move(call), std::move(reply));
    });
    return answered.get();
  }
};

}  // namespace

void run_bridge(const std::function<void(Shell& bridge)>& attach) {
  // Lives until the process ends: worker threads keep references into it.
  auto* bridge = new BridgeShell();
  attach(*bridge);
  auto* config = new ShellConfig(build_shell_config());
  bridge->run(*config);
  std::_Exit(0);
}

}  // namespace shell
