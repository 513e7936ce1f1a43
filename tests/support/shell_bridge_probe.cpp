// The test bridge with a command handler of its own and nothing of the
// launcher behind it: the shell's server alone, on every system the shell
// builds for. "echo" answers its arguments, "fail" its error, "exit" ends the
// bridge with the code it is given; the window's destruction prints
// "destroyed" on standard output. On Windows, "console_event" with
// {"event": N} delivers that console control event as the system does: on a
// new thread started at the system's control routine.

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <cstdio>

#include "platform/fail.h"
#include "shell/bridge/bridge.h"

int main() {
  shell::run_bridge([](shell::Shell& bridge) {
    bridge.set_command_handler([&bridge](shell::Call call, shell::Reply reply) {
      if (call.name == "echo") return reply(call.args.value_or(nullptr));
      if (call.name == "exit") {
        bridge.request_exit(call.args && call.args->contains("code") ? (*call.args)["code"].get<int>() : 0);
        return reply(nullptr);
      }
#ifdef _WIN32
      if (call.name == "console_event") {
        auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
            reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
        if (!routine) return reply(fail("no control routine"));
        auto event = static_cast<std::uintptr_t>((*call.args)["event"].get<int>());
        HANDLE thread = ::CreateThread(nullptr, 0, routine, reinterpret_cast<void*>(event), 0, nullptr);
        if (!thread) return reply(fail("no thread"));
        ::CloseHandle(thread);
        return reply(nullptr);
      }
#endif
      reply(fail("Command {} not found", call.name));
    });
    bridge.set_destroy_listener([] {
      std::printf("destroyed\n");
      std::fflush(stdout);
    });
  });
}
