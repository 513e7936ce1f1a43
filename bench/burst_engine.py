#!/usr/bin/python3
# The setup worker benchmark's engine: prints FAKE_LINES lines as fast as a
# Python program can (the real engine is one), then writes its step file's
# end the way the engine does, in setup/status.json under --install.
import json
import os
import sys


def main():
    count = int(os.environ.get("FAKE_LINES", "10000"))
    w = sys.stdout.write
    for i in range(count):
        w(f"line {i} of the burst, as a compiler would print it\n")
    sys.stdout.flush()
    install = sys.argv[sys.argv.index("--install") + 1]
    status = os.path.join(install, "setup", "status.json")
    os.makedirs(os.path.dirname(status), exist_ok=True)
    with open(status + ".tmp", "w") as f:
        json.dump({"state": "done", "step": "", "steps": []}, f)
    os.replace(status + ".tmp", status)


if __name__ == "__main__":
    main()
