/*
 * Starts real child processes and checks them against what the kernel shows: process groups, open
 * descriptors, environments, exit statuses and reaping. command() and sh() build the options, a
 * test sets streams, environment or limits on them, and spawn or run_capture starts the child.
 * spawn returns a child object that the test reads from and waits on itself, while run_capture
 * gives back the collected output and the status together. A child that has ended keeps its id
 * until it is reaped, and the tests of process trees and of waiting rely on that order: end, look,
 * then reap.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/child_guard.h"
#include "common/scoped_env.h"
#include "common/temp_dir.h"
#include "platform/fs.h"

namespace {

namespace fs = std::filesystem;
using platform::SpawnOptions;
using platform::Stdio;
using test_support::ChildGuard;
using test_support::TempDir;

// The first entry of argv is the program, given as a path or as a bare name to be looked up, as
// `sleep` is.
SpawnOptions command(std::vector<std::string> argv, fs::path cwd = {}) {
  SpawnOptions o;
  o.argv = std::move(argv);
  o.cwd = std::move(cwd);
  return o;
}

// Entries pushed onto argv afterwards reach the script as $0, $1 and so on.
SpawnOptions sh(std::string script) { return command({"/bin/sh", "-c", std::move(script)}); }

// The environment a child really got, as `env -0` prints it.
std::vector<std::string> child_environment(SpawnOptions options) {
  // Replaces any argv the caller set, so only the other options count. Entries end in NUL because
  // a value may itself hold a newline.
  options.argv = {"env", "-0"};
  auto output = platform::run_capture(options);
  EXPECT_TRUE(output.has_value()) << output.error();
  std::vector<std::string> entries;
  std::string_view rest = output ? std::string_view(output->out) : std::string_view();
  while (!rest.empty()) {
    auto end = rest.find('\0');
    entries.emplace_back(rest.substr(0, end));
    // Without this break a last entry that lacks its NUL would loop for ever: npos + 1 wraps to 0,
    // and nothing would be removed from the rest.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return entries;
}

// Returns duplicates too, so comparing the answer with a one-element list also proves that the
// name occurs once. The "=" keeps a longer name with the same beginning from matching.
std::vector<std::string> entries_named(const std::vector<std::string>& env, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& e : env)
    if (e.starts_with(name + "=")) found.push_back(e);
  return found;
}

TEST(KillProcessTree, EndsGroupAndLeaversButLeavesReapingToTheOwner) {
  SpawnOptions o;
  o.argv = {std::string(QM4_SUPPORT_DIR) + "/spawn_tree"};
  o.out = Stdio::pipe();
  auto spawned = platform::spawn(o);
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  ChildGuard child(std::move(*spawned));

  const std::string line = child->output().read_line().value_or("");
  std::istringstream ids(line);
  pid_t in_group = 0, leaver = 0, grandchild = 0;
  ids >> in_group >> leaver >> grandchild;
  // Stops here when an id is missing: it would be left at 0, and kill() takes 0 to mean the test's
  // own process group.
  ASSERT_TRUE(ids) << "spawn_tree printed: " << line;
  const pid_t root = child->id();
  EXPECT_EQ(::getpgid(root), root);
  EXPECT_EQ(::getpgid(in_group), root);
  // The leaver leads a group of its own, so a signal sent to the root's group alone would miss it.
  EXPECT_EQ(::getpgid(leaver), leaver);
  for (pid_t pid : {root, in_group, leaver, grandchild}) ASSERT_TRUE(platform::process_running(pid)) << pid;

  platform::kill_process_tree(static_cast<std::uint32_t>(root));

  for (pid_t pid : {root, in_group, leaver, grandchild}) {
    EXPECT_FALSE(platform::process_running(pid)) << pid;
    if (platform::process_running(pid)) ::kill(pid, SIGKILL);  // leave no stray behind a failure
  }
  // The root is still ours to reap, with its real cause of death.
  auto status = child->wait();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->signal, SIGKILL);
  // SIGKILL is 9, so the code is 137, as a shell would report it.
  EXPECT_EQ(status->code(), 128 + SIGKILL);
}

// A helper that started a session of its own, and a daemon orphaned by a
// double fork, both holding the child's output: neither is in the child's
// group nor below it once the child has ended. They are found by the pipe.
TEST(KillProcessTree, EndsHelpersThatHoldTheChildsPipeFromOutsideItsTree) {
  // Each helper says its id once it has its own session.
  const std::string helper = "setsid sh -c 'echo $$; exec sleep 1000'";
  // `exec` lets sleep take over the shell's id, so the id a helper printed is the one to check and
  // kill later.
  SpawnOptions o = sh(helper + " & (" + helper + " &)");
  o.out = Stdio::pipe();
  auto child = platform::spawn(o);
  ASSERT_TRUE(child.has_value()) << child.error();
  std::vector<pid_t> helpers;
  // The two lines may come in either order. Reading both makes sure that neither helper is still
  // on its way into its own session when the tree is killed.
  for (int i = 0; i < 2; ++i) helpers.push_back(std::stoi(child->output().read_line().value_or("0")));
  // Waits for the end but does not reap, so the tree still names the child when kill_tree() runs.
  ASSERT_TRUE(child->wait_exit_no_reap().has_value());
  for (pid_t pid : helpers) {
    ASSERT_TRUE(platform::process_running(pid)) << pid;
    EXPECT_NE(::getpgid(pid), static_cast<pid_t>(child->id())) << pid;
  }

  child->tree().kill_tree();

  for (pid_t pid : helpers) {
    EXPECT_FALSE(platform::process_running(pid)) << pid;
    if (platform::process_running(pid)) ::kill(pid, SIGKILL);  // leave no stray behind a failure
  }
  // This read ends only when no process holds the write end any more, so it also shows that both
  // helpers let go of the pipe.
  EXPECT_EQ(child->output().read_to_end().value_or("<failed>"), "");
  ASSERT_TRUE(child->wait().has_value());
}

// A copy of the tree kept elsewhere (a cancel's) names the child only until
// the child is reaped: after that its id may belong to another process.
TEST(KillProcessTree, ACopyOfTheTreeLetsGoOfTheChildOnceItIsReaped) {
  // wait() and try_wait() can both reap the child, and either must make the copy let go.
  for (bool by_try_wait : {false, true}) {
    SCOPED_TRACE(by_try_wait);
    auto spawned = platform::spawn(command({"sleep", "1000"}));
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    ChildGuard child(std::move(*spawned));
    // Taken while the child runs and not changed here again, yet its root must turn from the
    // child's id to 0 when the child object reaps.
    const platform::ProcessTree kept = child->tree();
    EXPECT_EQ(kept.root(), child->id());

    kept.kill_tree();
    ASSERT_TRUE(child->wait_exit_no_reap().has_value());
    EXPECT_EQ(kept.root(), child->id());  // ended, but its id is still reserved
    if (by_try_wait) {
      auto ended = child->try_wait();
      ASSERT_TRUE(ended.has_value() && ended->has_value());
    } else {
      ASSERT_TRUE(child->wait().has_value());
    }
    EXPECT_EQ(kept.root(), 0u);
    kept.kill_tree();  // nothing left to reach
  }
  EXPECT_EQ(platform::ProcessTree{}.root(), 0u);
}

TEST(KillProcessTree, IdZeroDoesNothing) {
  auto spawned = platform::spawn(command({"sleep", "1000"}));
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  ChildGuard child(std::move(*spawned));
  // Passed on to kill(), 0 would mean the caller's own process group and end the test program
  // itself.
  platform::kill_process_tree(0);
  EXPECT_TRUE(platform::process_running(child->id()));
  child->terminate();
  ASSERT_TRUE(child->wait().has_value());
}

// The reader of a pipe that a helper still holds waits until it is told to
// stop, then answers the end of the stream, now and on every later read.
TEST(OutputPipe, AStoppedReadEndsWhileAHelperStillHoldsThePipe) {
  SpawnOptions o = sh("(setsid sh -c 'echo $$; exec sleep 1000' &)");
  o.out = Stdio::pipe();
  auto child = platform::spawn(o);
  ASSERT_TRUE(child.has_value()) << child.error();
  const pid_t helper = std::stoi(child->output().read_line().value_or("0"));
  ASSERT_GT(helper, 0);
  // The child is gone and reaped after this, but the pipe does not end, because the helper
  // inherited its write end.
  ASSERT_TRUE(child->wait().has_value());

  platform::OutputPipe pipe = child->take_output();
  platform::ReadStop stop;
  // -2 stands for "no answer yet"; the read's own answer replaces it, with 0 for the end of the
  // stream.
  std::atomic<long> got{-2};
  std::thread reader([&] {
    char buffer[64];
    got = pipe.read_some(buffer, sizeof buffer, stop);
  });
  // Gives the reader time to enter its read. A thread that starts late still leaves -2, so a slow
  // machine cannot fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(got.load(), -2) << "the read ended while the helper held the pipe";
  stop.stop();
  reader.join();
  EXPECT_EQ(got.load(), 0);
  char buffer[64];
  EXPECT_EQ(pipe.read_some(buffer, sizeof buffer, stop), 0);
  // The helper still runs, so the reads ended because of the stop and not because the pipe was
  // closed.
  EXPECT_TRUE(platform::process_running(static_cast<platform::ProcessId>(helper)));
  ::kill(helper, SIGKILL);
}

TEST(Spawn, ExecFailureGivesTheSystemsText) {
  TempDir dir;
  fs::path not_executable = dir.path() / "data.txt";
  ASSERT_TRUE(platform::write_file_atomic(not_executable, "not a program").has_value());
  // A program that cannot start must come back as an error from spawn itself, not as a child that
  // ends with some code. A missing folder gives the same system text as a missing program, so the
  // message adds "in" and the folder to tell them apart.
  struct Case {
    SpawnOptions options;
    std::string message;
  } cases[] = {
      {command({"/no/such/program"}), "cannot start /no/such/program: No such file or directory (os error 2)"},
      {command({"qm4-no-such-program-on-path"}),
       "cannot start qm4-no-such-program-on-path: No such file or directory (os error 2)"},
      {command({not_executable.string()}),
       "cannot start " + not_executable.string() + ": Permission denied (os error 13)"},
      {command({"/bin/sh"}, dir.path() / "missing"),
       "cannot start /bin/sh in " + (dir.path() / "missing").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto child = platform::spawn(c.options);
    ASSERT_FALSE(child.has_value()) << c.message;
    EXPECT_EQ(child.error(), c.message);
  }
}

TEST(Spawn, NoChildHoldsAnotherChildsPipe) {
  // Threads start children at the same time: a pipe end that leaked into the
  // wrong child would keep its reader from ever seeing end-of-file.
  constexpr int threads = 4, rounds = 10;
  // Each thread adds only to the lists at its own index, so no lock is needed. In all, 4 threads
  // times 10 rounds make 40 talkers and 40 sleepers.
  std::vector<ChildGuard> talkers[threads], sleepers[threads];
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        SpawnOptions talk = sh("echo hello");
        talk.out = Stdio::pipe();
        if (auto c = platform::spawn(talk)) talkers[t].emplace_back(std::move(*c));
        SpawnOptions sleep = command({"sleep", "1000"});
        sleep.out = Stdio::null();
        if (auto c = platform::spawn(sleep)) sleepers[t].emplace_back(std::move(*c));
      }
    });
  }
  for (auto& th : pool) th.join();

  std::set<std::string> talker_pipes;
  for (auto& list : talkers) {
    // A spawn that failed inside a thread was passed over there and shows up here as a short list.
    EXPECT_EQ(list.size(), std::size_t{rounds});
    for (auto& c : list) {
      // Both ends of a pipe share one inode number, and /proc names a descriptor on it
      // "pipe:[inode]". The name built from our read end therefore also finds a write end that
      // leaked into a sleeper.
      struct stat st {};
      ASSERT_EQ(::fstat(static_cast<int>(c->output().native_handle().raw()), &st), 0);
      ASSERT_TRUE(S_ISFIFO(st.st_mode));
      talker_pipes.insert("pipe:[" + std::to_string(st.st_ino) + "]");
    }
  }
  int leaks = 0;
  for (auto& list : sleepers) {
    EXPECT_EQ(list.size(), std::size_t{rounds});
    for (auto& c : list) {
      std::error_code ec;
      for (const auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(c->id()) / "fd", ec)) {
        auto target = fs::read_symlink(fd.path(), ec).string();
        if (talker_pipes.contains(target)) ++leaks;
      }
    }
  }
  EXPECT_EQ(leaks, 0) << "sleepers hold talkers' pipes";
  // Every talker's pipe ends while all the sleepers still run.
  for (auto& list : talkers) {
    for (auto& c : list) {
      // With a leak this read would wait for a sleeper to finish its 1000 seconds, so it is
      // skipped; the check above has already failed the test.
      if (leaks == 0) {
        EXPECT_EQ(c->output().read_to_end().value_or("<failed>"), "hello\n");
      }
      EXPECT_TRUE(c->wait().has_value());
    }
  }
  for (auto& list : sleepers) {
    for (auto& c : list) {
      EXPECT_TRUE(platform::process_running(c->id()));
      c->terminate();
      EXPECT_TRUE(c->wait().has_value());
    }
  }
}

TEST(Spawn, AChildHoldsOnlyItsThreeStreams) {
  // A descriptor opened without close-on-exec, as a library's accepted
  // socket or one inherited from our own parent may be.
  int loose = ::open("/dev/null", O_RDONLY);
  // A number below 3 would mean that one of our own standard streams was closed, and the child
  // would rightly hold that number.
  ASSERT_GE(loose, 3);
  auto output = platform::run_capture(command({"ls", "/proc/self/fd"}));
  ::close(loose);
  ASSERT_TRUE(output.has_value()) << output.error();
  std::vector<std::string> held;
  std::istringstream lines(output->out);
  for (std::string line; std::getline(lines, line);) held.push_back(line);
  // The three streams and the one ls opens to list the folder.
  ASSERT_EQ(held.size(), 4u) << output->out;
  // ls gets the lowest free number for its own descriptor, which sorts after the three streams and
  // is not compared.
  EXPECT_EQ(std::vector<std::string>(held.begin(), held.begin() + 3), (std::vector<std::string>{"0", "1", "2"}));
}

TEST(Spawn, EnvironmentHasOneEntryPerNameAndTheLastAddedWins) {
  test_support::ScopedEnv vars;
  vars.set("QM4_TEST_INHERITED", "old");
  vars.set("QM4_TEST_KEPT", "kept");
  SpawnOptions o;
  o.env = {{"QM4_TEST_INHERITED", "new"}, {"QM4_TEST_ADDED", "first"}, {"QM4_TEST_ADDED", "second"}};
  auto env = child_environment(o);
  // Drops what would be inherited but keeps the entries added through `env`. The program is still
  // found by its bare name, although the child's environment then has no PATH.
  o.clear_env = true;
  auto clean_env = child_environment(o);

  EXPECT_EQ(entries_named(env, "QM4_TEST_INHERITED"), std::vector<std::string>{"QM4_TEST_INHERITED=new"});
  EXPECT_EQ(entries_named(env, "QM4_TEST_ADDED"), std::vector<std::string>{"QM4_TEST_ADDED=second"});
  EXPECT_EQ(entries_named(env, "QM4_TEST_KEPT"), std::vector<std::string>{"QM4_TEST_KEPT=kept"});
  std::set<std::string> names;
  // insert() answers false for a name seen before, so this covers the inherited variables as well
  // as the ones set here.
  for (const auto& e : env) EXPECT_TRUE(names.insert(e.substr(0, e.find('='))).second) << "twice: " << e;

  EXPECT_EQ(clean_env, (std::vector<std::string>{"QM4_TEST_INHERITED=new", "QM4_TEST_ADDED=second"}));
}

TEST(Spawn, ExitCodesAndSignalDeaths) {
  // exit_code stays 0 when a signal ends the child, so it cannot show success alone. code joins
  // the two: SIGTERM is 15 and gives 143, while `exit 3` gives 3.
  struct Case {
    const char* script;
    int exit_code, signal, code;
  } cases[] = {
      {"exit 0", 0, 0, 0},
      {"exit 3", 3, 0, 3},
      {"kill -TERM $$", 0, SIGTERM, 128 + SIGTERM},
      {"kill -KILL $$", 0, SIGKILL, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    auto child = platform::spawn(sh(c.script));
    ASSERT_TRUE(child.has_value()) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(status->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(status->signal, c.signal) << c.script;
    EXPECT_EQ(status->code(), c.code) << c.script;
    EXPECT_EQ(status->success(), c.code == 0) << c.script;
  }
}

TEST(Spawn, TryWaitTerminateAndWaitWithoutReaping) {
  auto child = platform::spawn(command({"sleep", "1000"}));
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(::getpgid(child->id()), child->id());
  auto running = child->try_wait();
  // Two layers: the outer value says that the call worked, the inner one stays empty while the
  // child runs.
  ASSERT_TRUE(running.has_value()) << running.error();
  EXPECT_FALSE(running->has_value());

  child->terminate();
  ASSERT_TRUE(child->wait_exit_no_reap().has_value());
  // Ended but not reaped: the id stays reserved until wait().
  EXPECT_FALSE(platform::process_running(child->id()));
  EXPECT_TRUE(fs::exists(fs::path("/proc") / std::to_string(child->id())));
  auto ended = child->try_wait();
  ASSERT_TRUE(ended.has_value() && ended->has_value());
  EXPECT_EQ((*ended)->signal, SIGKILL);
  // try_wait() has reaped the child already, and the kernel hands out a status once, so wait()
  // must answer from the one that was kept.
  auto again = child->wait();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->signal, SIGKILL);
}

TEST(Spawn, WorkingFolderFilesAndPriority) {
  TempDir dir;
  fs::path log = dir.path() / "out.log";
  SpawnOptions o = sh("pwd; echo line");
  o.cwd = dir.path();
  // true appends, so two runs leave the text twice; false, further down, starts from an emptied
  // file and leaves it once.
  o.out = Stdio::to_file(log, true);
  o.err = Stdio::to_file(log, true);
  for (int i = 0; i < 2; ++i) {
    auto child = platform::spawn(o);
    ASSERT_TRUE(child.has_value()) << child.error();
    ASSERT_TRUE(child->wait().has_value());
  }
  std::string once = dir.path().string() + "\nline\n";
  EXPECT_EQ(platform::read_file(log).value_or(""), once + once);
  o.out = Stdio::to_file(log, false);
  auto child = platform::spawn(o);
  ASSERT_TRUE(child.has_value() && child->wait().has_value());
  EXPECT_EQ(platform::read_file(log).value_or(""), once);

  // Both streams into one emptied log: they share one offset, so neither
  // overwrites what the other wrote.
  platform::write_file_atomic(log, "old contents, longer than the new ones put together\n").value();
  SpawnOptions both = sh("echo out1; echo err1 >&2; echo out2; echo err2 >&2");
  both.out = Stdio::to_file(log, false);
  both.err = Stdio::same_as_out();
  auto shared = platform::spawn(both);
  ASSERT_TRUE(shared.has_value() && shared->wait().has_value());
  EXPECT_EQ(platform::read_file(log).value_or(""), "out1\nerr1\nout2\nerr2\n");

  SpawnOptions nice = command({"nice"});
  nice.below_normal_priority = true;
  auto niceness = platform::run_capture(nice);
  ASSERT_TRUE(niceness.has_value()) << niceness.error();
  errno = 0;
  int ours = ::getpriority(PRIO_PROCESS, 0);
  // `nice` without arguments prints its own niceness. The option adds 10 to ours, and the kernel
  // stops at 19: 0 gives 10, and 12 gives 19.
  EXPECT_EQ(niceness->out, std::to_string(std::min(ours + 10, 19)) + "\n");
}

// A child cannot write a file past its cap: the write fails and the child
// lives on to say so; a file of exactly the cap is written whole.
TEST(Spawn, FileSizeCap) {
  TempDir dir;
  const fs::path file = dir.path() / "out";
  // The second "sh" becomes $0, the size $1 and the file $2. The shell reports the exit status of
  // head on standard error, after any message from head itself.
  SpawnOptions o =
      command({"/bin/sh", "-c", "head -c \"$1\" /dev/zero > \"$2\"; echo $? >&2", "sh", "4096", file.string()});
  o.max_file_size = 1000;
  o.err = Stdio::pipe();
  auto over = platform::run_capture(o);
  ASSERT_TRUE(over.has_value()) << over.error();
  // Asked for 4096 bytes under a cap of 1000, head must fail. The text is not compared exactly,
  // because head's own message goes to the same stream.
  EXPECT_NE(over->err, "0\n");
  EXPECT_TRUE(over->status.success()) << "killed by signal " << over->status.signal;
  EXPECT_EQ(fs::file_size(file), 1000u);

  // Index 4 is the script's $1, the number of bytes to write.
  o.argv[4] = "1000";
  auto exact = platform::run_capture(o);
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->err, "0\n");
  EXPECT_EQ(fs::file_size(file), 1000u);
}

TEST(RunCapture, ReadsBothStreamsOfAChattyChild) {
  // Over a MiB to standard error before anything goes to standard output: a
  // reader that drained one stream first would never finish.
  auto output = platform::run_capture(
      sh("head -c 1200000 /dev/zero | tr '\\0' e >&2; head -c 1300000 /dev/zero | tr '\\0' o; exit 4"));
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->status.exit_code, 4);
  EXPECT_EQ(output->err, std::string(1200000, 'e'));
  EXPECT_EQ(output->out, std::string(1300000, 'o'));

  EXPECT_FALSE(output->over_cap);

  // A cap: the stream is cut there and the child ended, not read to its end.
  auto capped = platform::run_capture(sh("echo start >&2; exec cat /dev/zero"), 1 << 20);
  ASSERT_TRUE(capped.has_value()) << capped.error();
  EXPECT_TRUE(capped->over_cap);
  EXPECT_EQ(capped->out.size(), std::size_t{1 << 20});
  // `exec` puts cat in the shell's place, so the signal that ended it is the child's own status.
  // /dev/zero never ends, so the child could not have finished by itself.
  EXPECT_EQ(capped->status.signal, SIGKILL);
  // Output of exactly the cap is whole and does not count as over it.
  auto exact = platform::run_capture(sh("head -c 1000 /dev/zero"), 1000);
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_FALSE(exact->over_cap);
  EXPECT_EQ(exact->out.size(), 1000u);

  auto missing = platform::run_capture(command({"/no/such/program"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "cannot start /no/such/program: No such file or directory (os error 2)");
}

TEST(SpawnDetached, TheChildIsReapedByItsOwnId) {
  TempDir dir;
  fs::path pid_file = dir.path() / "pid";
  SpawnOptions o = sh("echo $$ > \"$1\"");
  // The first argument after the script becomes $0, so a filler goes before the file name for it
  // to arrive as $1.
  o.argv.push_back("sh");
  o.argv.push_back(pid_file.string());
  ASSERT_TRUE(platform::spawn_detached(o).has_value());
  // Bounded waits: the child writes its id, then the reaper removes it.
  std::string pid;
  // At most 2000 rounds of 5 ms, about ten seconds.
  for (int i = 0; i < 2000 && pid.empty(); ++i) {
    pid = platform::read_file(pid_file).value_or("");
    // The file can be seen before the id is written in full. Text without its newline is dropped
    // and read again, since "123" could be the start of "12345".
    if (pid.empty() || pid.back() != '\n') pid.clear(), ::usleep(5000);
  }
  ASSERT_FALSE(pid.empty());
  pid.pop_back();
  fs::path proc = fs::path("/proc") / pid;
  // An ended process keeps its /proc folder until its parent reaps it. Nothing in this test waits
  // for the child, so the folder can vanish only if the platform layer saw to that.
  for (int i = 0; i < 2000 && fs::exists(proc); ++i) ::usleep(5000);
  EXPECT_FALSE(fs::exists(proc)) << "process " << pid << " was not reaped";
}

TEST(ExecutablePath, KeepsItsPathAfterAnUpdateReplacedTheFile) {
  TempDir dir;
  fs::path exe = dir.path() / "launcher";
  fs::path update = dir.path() / "launcher.new";
  fs::copy_file(fs::path(QM4_SUPPORT_DIR) / "print_exe_path", exe);
  // The update must be a separate file, so that renaming it over the program unlinks the one that
  // is running.
  fs::copy_file(exe, update);
  SpawnOptions o = command({exe.string()});
  o.in = Stdio::pipe();
  o.out = Stdio::pipe();
  auto spawned = platform::spawn(o);
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  ChildGuard child(std::move(*spawned));
  // From here on Linux shows the child's /proc/self/exe with " (deleted)" at the end. The path it
  // prints must come without that, so the rename has to happen before the child gets its input
  // line.
  fs::rename(update, exe);
  ASSERT_TRUE(child->write_input("\n"));
  child->close_stdin();
  auto text = child->output().read_to_end();
  ASSERT_TRUE(child->wait().has_value());
  EXPECT_EQ(text.value_or("<failed>"), exe.string() + "\n");
}

}  // namespace
