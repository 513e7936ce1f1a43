#pragma once
// Ending on SIGTERM and SIGINT as on the window's close, for both shells: a
// build's engine and the helpers that escaped it are ended by the destroy
// listener, which a process killed by the default action never runs. On
// Windows the same holds for the console's control events (Ctrl+C,
// Ctrl+Break, the console closing, logging off and shutting down).

#include <functional>

namespace shell {

// From now on SIGTERM and SIGINT (on Windows, the console's control events)
// call `end` once, on a thread of its own (never inside the signal handler),
// instead of ending the process. The handlers, unlike ignored or blocked
// signals, are not inherited by the programs the launcher starts. Answers
// false when the signals cannot be taken over (the default action then
// stays).
bool on_termination(std::function<void()> end);

// Ends this process at once with `code`: no destructors, no exit handlers
// (worker threads may still run). The C streams are flushed first. On Windows
// the C runtime's quick exit would still run the libraries' detach code after
// the other threads are gone, which can wait forever on a lock one of them
// held: there the process terminates itself.
[[noreturn]] void end_process_now(int code);

}  // namespace shell
