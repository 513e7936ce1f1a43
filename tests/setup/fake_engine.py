#!/usr/bin/python3
# A stand-in for the build engine: records how it was started and plays the
# scenario named by FAKE_SCENARIO. Its step file works like the real one's:
# setup/status.json in the --install folder, read again on the next run.
import json
import os
import shutil
import signal
import subprocess
import sys
import time

STEPS = ["tools", "doctor", "sources", "quorle", "runtime", "ingest", "lift", "link", "streamline", "done"]


def arg(name):
    argv = sys.argv
    return argv[argv.index(name) + 1] if name in argv else None


def record():
    path = os.environ.get("FAKE_RECORD")
    if not path:
        return
    keys = ["PYTHONUNBUFFERED", "NINJA_STATUS", "QM4_AOC_DIR", "FAKE_SCENARIO"]
    data = {
        "argv": sys.argv,
        "cmdline": open("/proc/self/cmdline", "rb").read().decode().split("\0")[:-1],
        "cwd": os.getcwd(),
        "env": {k: os.environ[k] for k in keys if k in os.environ},
        "nice": os.nice(0),
        "pid": os.getpid(),
        "stdin": sys.stdin.read(),
    }
    with open(path, "w") as f:
        json.dump(data, f)


def wait_for_gate():
    gate = os.environ["FAKE_GATE"]
    while not os.path.exists(gate):
        time.sleep(0.01)


def note_pid(pid):
    path = os.environ.get("FAKE_PIDS")
    if path:
        with open(path, "a") as f:
            f.write(f"{pid}\n")


def start_grandchild():
    # Inherits our stdout and stderr, so our pipes stay open while it lives.
    child = subprocess.Popen([sys.executable, "-c",
                              "import os,time\n"
                              "g=os.environ['FAKE_GATE']\n"
                              "while not os.path.exists(g): time.sleep(0.01)\n"
                              "print('grandchild done', flush=True)\n"])
    note_pid(child.pid)


def start_escaped_helpers():
    # Two helpers that leave our tree while holding our stdout and stderr: one
    # in a session of its own, and a daemon that forks twice (its parent
    # leaves a new session at once, so init adopts it). Each would wait for
    # the gate, which a test never opens while they should be gone.
    helper = ("import os,time\n"
              "g=os.environ['FAKE_GATE']\n"
              "while not os.path.exists(g): time.sleep(0.05)\n"
              "print('helper done', flush=True)\n")
    session = subprocess.Popen([sys.executable, "-c", helper], start_new_session=True)
    note_pid(session.pid)
    ready_r, ready_w = os.pipe()
    first = os.fork()
    if first == 0:
        os.setsid()
        if os.fork() == 0:
            os.write(ready_w, f"{os.getpid()}\n".encode())
            os.close(ready_w)
            os.execv(sys.executable, [sys.executable, "-c", helper])
        os._exit(0)
    os.close(ready_w)
    daemon = int(os.read(ready_r, 64))
    os.close(ready_r)
    os.waitpid(first, 0)
    note_pid(daemon)


def status_path():
    return os.path.join(arg("--install"), "setup", "status.json")


def read_status():
    try:
        with open(status_path()) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {"state": "", "steps": []}


def write_status(data):
    os.makedirs(os.path.dirname(status_path()), exist_ok=True)
    tmp = status_path() + ".tmp"
    with open(tmp, "w") as f:
        json.dump(data, f)
    os.replace(tmp, status_path())


def out(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def err(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def run_steps(stop_after):
    """Works through the steps not yet done; with stop_after, waits at the gate
    after that many steps of this run (a build in progress)."""
    data = read_status()
    done = [s["name"] for s in data.get("steps", []) if s.get("state") == "done"]
    if done:
        out(f"continuing after {done[-1]}")
    ran = 0
    for i, step in enumerate(STEPS):
        if step in done:
            continue
        write_status({"state": "running", "step": step, "steps": [{"name": n, "state": "done"} for n in done]})
        if stop_after is not None and ran == stop_after:
            out(f"waiting in {step}")
            wait_for_gate()
        out(f"@progress {i + 1} {len(STEPS)} {step} Working on {step}")
        out(f"step {step}")
        done.append(step)
        ran += 1
        write_status({"state": "running", "step": step, "steps": [{"name": n, "state": "done"} for n in done]})
    write_status({"state": "done", "step": "", "steps": [{"name": n, "state": "done"} for n in done]})
    # FAKE_GAME: the program the finished build leaves as the game's qm4.exe.
    game = os.environ.get("FAKE_GAME")
    if game:
        shutil.copy(game, os.path.join(arg("--install"), "qm4.exe"))


def load_control():
    # A test that keeps one launcher running across several runs changes the
    # scenario through this file instead of the environment.
    path = os.environ.get("FAKE_CONTROL")
    if path and os.path.exists(path):
        with open(path) as f:
            control = json.load(f)
        for key in ("FAKE_SCENARIO", "FAKE_STOP_AFTER", "FAKE_GRANDCHILD", "FAKE_ESCAPE"):
            os.environ.pop(key, None)
        os.environ.update({k: str(v) for k, v in control.items()})


def main():
    load_control()
    record()
    note_pid(os.getpid())
    scenario = os.environ.get("FAKE_SCENARIO", "done")
    if scenario == "done":
        out("scan: 120 5000 files")
        out("[12/340] Building CXX object lift.o")
        sys.stdout.buffer.write(b"crlf line\r\n" + b"bad \xff byte\n" + b"\n")
        sys.stdout.flush()
        err("warning on stderr")
        run_steps(None)
        sys.stdout.write("last line without a line feed")
    elif scenario == "steps":
        stop = os.environ.get("FAKE_STOP_AFTER")
        if os.environ.get("FAKE_GRANDCHILD"):
            start_grandchild()
        if os.environ.get("FAKE_ESCAPE"):
            start_escaped_helpers()
        run_steps(int(stop) if stop else None)
    elif scenario == "partial":
        out("@progress 1 6 doctor Checking")
        write_status({"state": "running", "step": "ingest", "steps": [{"name": "doctor", "state": "done"}]})
    elif scenario == "error":
        err("@error first.")  # one stream: the order between the two is not kept
        err("@error The dump is damaged.\\nDump it again.")
        out("more output")
        sys.exit(2)
    elif scenario == "fail":
        err("Traceback: something broke")
        sys.exit(3)
    elif scenario == "signal":
        out("about to crash")
        os.kill(os.getpid(), signal.SIGKILL)
    elif scenario == "burst":
        count = int(os.environ.get("FAKE_LINES", "10000"))
        w = sys.stdout.write
        for i in range(count):
            w(f"line {i} of the burst, as a compiler would print it\n")
        sys.stdout.flush()
        write_status({"state": "done", "step": "", "steps": []})


if __name__ == "__main__":
    main()
