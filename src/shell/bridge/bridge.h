#pragma once
// The loopback test bridge: the launcher's backend behind HTTP on 127.0.0.1,
// for page tests and tools. Never shipped.
//
// Contract:
//  - the first line on stdout is the base address
//    "http://127.0.0.1:PORT/?token=TOKEN" (random port and token per run);
//  - page files need no token: "/" is index.html; each is served with the
//    content security policy whose connect-src allows the bridge's origin;
//  - POST /ipc/<command> with header X-Launcher-Token and a JSON body answers
//    200 with the JSON result, or 400 with the error text as a JSON string;
//  - POST /shell/<op> (same header): "version" answers the package version;
//    "minimize", "close", "start_dragging", "toggle_maximize" are recorded and
//    answer null; any other operation is refused with 400;
//  - GET /events?token=TOKEN streams every event as server-sent events;
//  - GET /test/window-ops?token=TOKEN answers the recorded window operations;
//    when the bridge ends, its last line on stdout is "window-ops=" and the
//    same list, so a test also sees operations that came late;
//  - test aids, in this bridge only (the window has none): the pickers of
//    pick_folder and pick_nup answer from one queue each, filled by
//    POST /test/picks/pick_folder?token=TOKEN (or .../pick_nup) with a JSON
//    array of paths and nulls (null: the player cancels); an empty queue
//    answers as a cancelled dialog. GET /test/picks?token=TOKEN answers every
//    picker request so far as {"picker", "title", "start" (path or null)};
//    POST /test/emit?token=TOKEN with {"event": NAME, "payload": VALUE}
//    sends that event as the backend would;
//  - wrong or missing token: 403; a Host other than 127.0.0.1:PORT or an
//    Origin other than the bridge's own: 403; all judged from the headers,
//    before any body is read;
//  - a body announced larger than 64 MiB: 413, before it is read; a call's
//    arguments nested deeper than 512 levels: 400;
//  - one request per connection, which must be in (head and body) within
//    10 s of its first byte; a connection takes a thread only once its head
//    is in, so clients that send part of a head and stop hold none. A head
//    of more than 100 header fields or 32 KiB: 431; one that arrives in more
//    than 64 pieces: 400; a wrong X-Launcher-Token on a call or window
//    operation: 403 as soon as that field is in; each answered and closed
//    without waiting for the rest; at most 8 event streams at once (503 beyond);
//  - synchronous commands run one at a time on one dedicated thread;
//  - an exit request, SIGTERM or SIGINT act as the window's destruction (the
//    destroy listener runs), then the process ends with the requested code
//    (0 for the signals);
//  - QM4_BRIDGE_RELEASE_BASE, QM4_BRIDGE_VENDOR_BASE and QM4_BRIDGE_FSR_BASE,
//    when set, replace the scheme and host of the release service and of the
//    two vendors' download locations (tests point them at a loopback server);
//  - QM4_BRIDGE_UPSCALER_MANIFEST, when set, replaces the published sizes
//    and SHA-256 digests of the upscaler downloads' files, so tests can serve
//    small files of their own: a JSON object from a file name
//    ("streamline-sdk-v2.14.16.zip" or one of the five FidelityFX names) to
//    {"size": bytes, "sha256": 64 lowercase hexadecimal digits or ""}, either
//    key optional ("" makes the build look as if it had no digest for that
//    file); the manifests, totals and checks all follow it. A value that
//    cannot be used ends the bridge at start with exit code 2 and the reason
//    on standard error;
//  - QM4_BRIDGE_FREE_SPACE, when set to a number of bytes, is the free space
//    every folder reports (a test's answer that does not depend on the disk);
//  - QM4_BRIDGE_OPENER, when set, names a program that is started with the
//    "file://" address of each folder or file the backend opens, in place of
//    the desktop's opener (tests record what would have been shown).

#include <functional>

#include "shell/host.h"

namespace shell {

// Builds the bridge, lets `attach` give it its command handler and destroy
// listener, then runs it until it ends; never returns.
[[noreturn]] void run_bridge(const std::function<void(Shell& bridge)>& attach);

}  // namespace shell
