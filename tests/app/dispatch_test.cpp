/*
 * Drives the dispatcher with a small command table and checks what each call answers: a JSON value
 * or an exact error text. Most cases go through the fixture's `call`, which builds a fresh
 * dispatcher over the shared launcher state, sends one call and hands back its answer. The
 * asynchronous test dispatches by itself and holds two bodies at a latch until it has seen both
 * pending. The last tests leave the fixture: they check the typed access to record arguments, then
 * the product's own table for repeated names and for handlers behind the commands the page
 * invokes.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "common/fake_host.h"
#include "common/page_commands.h"
#include "common/places.h"
#include "common/printers.h"
#include "platform/path.h"

namespace app {
namespace {

// A latch the asynchronous test command waits on, so two calls can be seen
// pending at the same time.
struct Gate {
  // Guards `waiting` and `open`, which the test thread and the command bodies both touch.
  std::mutex mutex;
  std::condition_variable cv;
  // Counts arrivals and is never lowered, so it still includes bodies that have already passed.
  int waiting = 0;
  bool open = false;
  // Announces the arrival before blocking. One condition variable serves both directions, so
  // notify_all is needed: notify_one could wake another blocked body instead of the test. The
  // predicate sends a body woken by a mere arrival back to sleep.
  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  // Returns false after ten seconds, so bodies that never start fail the test instead of hanging
  // it.
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= n; });
  }
  // The gate stays open afterwards: one release frees every blocked body, and a later `pass` goes
  // straight through.
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  // Must stay above `launcher`, which is constructed from it; members are initialized in
  // declaration order.
  test_support::FakeHost host;
  App launcher{host, test_support::places_in("/nonexistent")};
  // Reached by the `check_update` handler through the captured `this`, so the fixture has to
  // outlive any running body.
  Gate gate;

  // Covers each argument kind the cases need, with bodies that mostly echo what they read, so that
  // the answer shows how an argument arrived.
  CommandTable table() {
    // The reader stores a `json` in the std::any, and the `pair` handler must ask for exactly that
    // type with `record<json>`. A value that is not an object is refused here, before the handler
    // runs.
    RecordReader needs_object = [](const json& v) -> Result<std::any> {
      if (!v.is_object()) return std::unexpected(describe_mismatch(v, "struct Pair"));
      return std::any(v);
    };
    return {
        {"play", {}, CommandKind::Sync, [](App&, const Args&) -> Result<json> { return json(nullptr); }},
        {"validate_dump",
         {{"path", ArgKind::Path}},
         CommandKind::Sync,
         [](App&, const Args& a) -> Result<json> { return json(platform::to_utf8(a.path("path"))); }},
        {"pick_folder",
         {{"title", ArgKind::Text}, {"start", ArgKind::OptionalPath}},
         CommandKind::Sync,
         [](App&, const Args& a) -> Result<json> {
           // An absent key and an explicit null both come out as an empty optional, and so as a
           // null `start` in the answer.
           auto start = a.optional_path("start");
           return json{{"title", a.text("title")}, {"start", start ? json(platform::to_utf8(*start)) : json(nullptr)}};
         }},
        {"upscaler_files",
         {{"fsrDir", ArgKind::Text}, {"dlssDir", ArgKind::Text}},
         CommandKind::Sync,
         [](App&, const Args&) -> Result<json> { return json(nullptr); }},
        {"start_dlss_download",
         {{"confirmed", ArgKind::Boolean}},
         CommandKind::Sync,
         [](App&, const Args& a) -> Result<json> {
           // Only a real boolean gets this far: "yes" is refused while the arguments are read,
           // whereas false reaches this check and gets its text.
           if (!a.boolean("confirmed"))
             return std::unexpected(std::string("Download requires explicit user confirmation."));
           return json(nullptr);
         }},
        {"clean_run",
         {{"ids", ArgKind::TextList}},
         CommandKind::Sync,
         [](App&, const Args& a) -> Result<json> { return json(a.text_list("ids")); }},
        {"pair",
         {{"pair", ArgKind::Record, needs_object}},
         CommandKind::Sync,
         [](App&, const Args& a) -> Result<json> { return a.record<json>("pair"); }},
        {"check_update",
         {},
         CommandKind::Async,
         [this](App&, const Args&) -> Result<json> {
           // Blocks the body until the test calls `release`, which keeps the call pending for as
           // long as the test needs.
           gate.pass();
           return json("checked");
         }},
        {"emit_three",
         {},
         CommandKind::Sync,
         [](App& app, const Args&) -> Result<json> {
           for (int i = 0; i < 3; ++i) app.host.emit("setup-log", json::array({std::to_string(i)}));
           return json(nullptr);
         }},
        {"throws", {}, CommandKind::Sync, [](App&, const Args&) -> Result<json> { throw std::runtime_error("boom"); }},
        {"not_built", {}, CommandKind::Sync, {}},
    };
  }

  // Suits only calls answered before `dispatch` returns, since the answer is inspected straight
  // afterwards and the callback refers to locals. Passing nullopt for `args` stands for a call
  // that carried bytes instead of JSON.
  Result<json> call(const std::string& name, std::optional<json> args) {
    Dispatcher dispatcher(table(), launcher);
    std::optional<Result<json>> answer;
    int answers = 0;
    dispatcher.dispatch({name, std::move(args)}, [&](Result<json> r) {
      answer = std::move(r);
      ++answers;
    });
    // Catches a callback that is skipped as well as one that is run twice.
    EXPECT_EQ(answers, 1);
    return answer.value_or(std::unexpected(std::string("no answer")));
  }
};

TEST_F(DispatchTest, RefusalsAndAcceptedArguments) {
  struct Case {
    std::string name;
    std::optional<json> args;
    Result<json> expected;
  };
  // The explicit return type puts the text on the error side; a plain string could otherwise be
  // taken for a successful JSON value.
  auto err = [](std::string text) -> Result<json> { return std::unexpected(std::move(text)); };
  const std::vector<Case> cases = {
      // Only the exact name selects a command.
      {"Play", json::object(), err("Command Play not found")},
      {"play ", json::object(), err("Command play  not found")},
      {"plays", json::object(), err("Command plays not found")},
      {"play", json::object(), json(nullptr)},
      {"not_built", json::object(), err("Command not_built not found")},
      // Missing, wrongly typed and extra arguments.
      {"validate_dump", json::object(),
       err("invalid args `path` for command `validate_dump`: command validate_dump missing required key path")},
      {"validate_dump", json{{"path", nullptr}},
       err("invalid args `path` for command `validate_dump`: invalid type: null, expected a string")},
      {"validate_dump", json{{"path", 5}},
       err("invalid args `path` for command `validate_dump`: invalid type: integer `5`, expected a string")},
      {"validate_dump", json{{"path", "/d"}, {"other", 1}}, json("/d")},
      // A path argument goes through the one conversion, which refuses a NUL.
      {"validate_dump", json{{"path", std::string("/d\0/x", 5)}}, err("The path holds a NUL character.")},
      {"validate_dump", json::array({"/d"}),
       err("invalid args `path` for command `validate_dump`: command validate_dump missing required key path")},
      {"validate_dump", std::nullopt,
       err("invalid args `path` for command `validate_dump`: command validate_dump expected a value for key path "
           "but the IPC call used a bytes payload")},
      // Optional texts.
      {"pick_folder", json{{"title", "T"}}, json{{"title", "T"}, {"start", nullptr}}},
      {"pick_folder", json{{"title", "T"}, {"start", nullptr}}, json{{"title", "T"}, {"start", nullptr}}},
      {"pick_folder", json{{"title", "T"}, {"start", "/s"}}, json{{"title", "T"}, {"start", "/s"}}},
      {"pick_folder", json{{"start", "/s"}},
       err("invalid args `title` for command `pick_folder`: command pick_folder missing required key title")},
      {"pick_folder", json{{"title", "T"}, {"start", 3}},
       err("invalid args `start` for command `pick_folder`: invalid type: integer `3`, expected a string")},
      // Arguments are read in the table's order.
      {"upscaler_files", json{{"fsrDir", ""}},
       err("invalid args `dlssDir` for command `upscaler_files`: command upscaler_files missing required key dlssDir")},
      {"upscaler_files", json::object(),
       err("invalid args `fsrDir` for command `upscaler_files`: command upscaler_files missing required key fsrDir")},
      // A wrong type stops the call before the body's own checks.
      {"start_dlss_download", json{{"confirmed", "yes"}},
       err("invalid args `confirmed` for command `start_dlss_download`: invalid type: string \"yes\", expected a "
           "boolean")},
      {"start_dlss_download", json{{"confirmed", false}}, err("Download requires explicit user confirmation.")},
      {"clean_run", json{{"ids", json::array({"a", "b"})}}, json::array({"a", "b"})},
      {"clean_run", json{{"ids", json::array({"a", 1})}},
       err("invalid args `ids` for command `clean_run`: invalid type: integer `1`, expected a string")},
      {"clean_run", json{{"ids", "a"}},
       err("invalid args `ids` for command `clean_run`: invalid type: string \"a\", expected a sequence")},
      // Records are read by their own reader.
      {"pair", json{{"pair", json{{"a", 1}}}}, json{{"a", 1}}},
      {"pair", json{{"pair", 1}},
       err("invalid args `pair` for command `pair`: invalid type: integer `1`, expected struct Pair")},
      // A body that throws answers a text instead of taking the launcher down.
      {"throws", json::object(), err("command throws failed: boom")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + (c.args ? c.args->dump() : "<bytes>"));
    // Compares the whole result, so a success never matches an error, even one with the same text.
    EXPECT_EQ(call(c.name, c.args), c.expected);
  }
}

TEST_F(DispatchTest, AsynchronousCallsArePendingTogether) {
  // Not done through `call`, which expects its answer at once. If a body ran on the calling
  // thread, the first dispatch would block at the gate and `release` would never be reached.
  Dispatcher dispatcher(table(), launcher);
  std::promise<Result<json>> first, second;
  dispatcher.dispatch({"check_update", json::object()}, [&](Result<json> r) { first.set_value(std::move(r)); });
  dispatcher.dispatch({"check_update", json::object()}, [&](Result<json> r) { second.set_value(std::move(r)); });
  // Both bodies have started and neither has answered: dispatch returned at once.
  ASSERT_TRUE(gate.wait_for_waiting(2));
  auto f1 = first.get_future(), f2 = second.get_future();
  // A zero wait only polls: timeout means that no answer has been set yet. This has to come before
  // `release`.
  EXPECT_EQ(f1.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // A synchronous call still goes through meanwhile.
  EXPECT_EQ(call("play", json::object()), json(nullptr));
  gate.release();
  EXPECT_EQ(f1.get(), json("checked"));
  EXPECT_EQ(f2.get(), json("checked"));
}

TEST_F(DispatchTest, EventsArriveInOrder) {
  EXPECT_EQ(call("emit_three", json::object()), json(nullptr));
  auto events = host.events();
  // Stops the test on a wrong count, so the loop below cannot index past the end.
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].first, "setup-log");
    EXPECT_EQ(events[i].second, json::array({std::to_string(i)}));
  }
}

// A handler that asks for another type than the table's reader made ends the
// launcher with the argument's name instead of reading the wrong type.
TEST(RecordArgumentDeathTest, AnotherTypeThanTheReaderMadeIsABug) {
  const json object = json::object();
  const Args args(&object, {{"config", std::any(json::object())}});
  // Reading with the right type works first, which ties the death below to the type and not to the
  // name.
  EXPECT_EQ(args.record<json>("config"), json::object());
  // The statement runs in a child process, so the abort does not end the test run, and the text is
  // matched against what the child wrote to stderr.
  EXPECT_DEATH((void)args.record<int>("config"), "record argument config is not of the handler's type");
}

TEST(ProductCommands, DeclaresEveryCommandOnce) {
  std::set<std::string> names;
  for (const auto& c : product_commands()) {
    // `insert` reports false in `second` for a name already in the set, and the message names the
    // duplicate.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
  }
}

// Read from the page's sources at test time, so the check grows with the page.
TEST(ProductCommands, EveryCommandThePageInvokesHasAHandler) {
  // Entries without a handler are left out, because the dispatcher answers them with "not found",
  // as the `not_built` case shows.
  std::set<std::string> built;
  for (const auto& c : product_commands())
    if (c.handler) built.insert(c.name);
  const auto invoked = test_support::commands_the_page_invokes();
  // With nothing collected, the loop below would pass without checking anything.
  EXPECT_FALSE(invoked.empty()) << "no invoke('...') found under page/";
  for (const auto& [name, file] : invoked) EXPECT_TRUE(built.contains(name)) << name << " (invoked in " << file << ")";
}

}  // namespace
}  // namespace app
