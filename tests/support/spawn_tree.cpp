// Builds a small process tree for the tree-kill tests and prints its ids
// ("<in group> <left group> <child of the leaver>") on one line, then waits
// to be killed. One member moves to a group of its own, the way a build tool
// that daemonises would, so only a walk of the parent links can find it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {
[[noreturn]] void wait_forever() {
  for (;;) ::pause();
}
}  // namespace

int main() {
  pid_t in_group = ::fork();
  if (in_group == 0) wait_forever();

  // The leaver reports its child's id through a pipe, so the line printed
  // below is complete when the test reads it.
  int ids[2];
  if (::pipe(ids) != 0) return 1;
  pid_t leaver = ::fork();
  if (leaver == 0) {
    ::setpgid(0, 0);
    pid_t grandchild = ::fork();
    if (grandchild == 0) wait_forever();
    if (::write(ids[1], &grandchild, sizeof grandchild) != sizeof grandchild) ::_exit(1);
    wait_forever();
  }
  pid_t grandchild = 0;
  if (::read(ids[0], &grandchild, sizeof grandchild) != sizeof grandchild) return 1;
  std::printf("%d %d %d\n", static_cast<int>(in_group), static_cast<int>(leaver), static_cast<int>(grandchild));
  std::fflush(stdout);
  wait_forever();
}
