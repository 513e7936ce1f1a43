// Opens the real launcher window around a test page and a test command table.
// The page reports what it saw through the `report` command; each report is
// one line "what=value" on stdout. The page closes the window at the end, and
// the program exits with the shell's code. Run it under a display (Xvfb).

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "shell/config.h"
#include "shell/gtk/gtk_shell.h"

namespace {

using app::ArgKind;
using app::CommandKind;
using json = nlohmann::ordered_json;

// The inline script is bait for the window's policies: probe.js later reports under `blocked`
// whether inlineRan was set. The checks themselves are in the module script, which is served from
// the asset table that main fills.
const char* const PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script>window.inlineRan = true;</script>
<script type="module" src="/assets/probe.js"></script></head><body>probe</body></html>
)";

// Runs the checks one after another and awaits each report, so the lines come out in a fixed
// order. `refused` posts to the message handler directly instead of through bridge.js, which lets
// it send any text, such as 17 MiB in one message. The `ping` listener is registered before
// send_events is invoked, so no event is missed. `pick` settles only once its dialog is answered,
// so it is left pending while answerDialog tries up to 400 times, 25 ms apart, for about 10
// seconds. A failure is reported and still reaches END.
const char* const SCRIPT = R"(
import { invoke, listen, version, close, minimize } from './bridge.js';
const FOREIGN = PROBE_FOREIGN;
const report = (what, value) => invoke('report', { what, value: JSON.stringify(value) });
const refused = async (message) => {
  try {
    const text = typeof message === 'string' ? message : JSON.stringify(message);
    return JSON.parse(await window.webkit.messageHandlers.qm4.postMessage(text));
  } catch (e) {
    return { thrown: String(e) };
  }
};
(async () => {
  try {
    await report('version', await version());
    // Nested far beyond anything the page sends: refused, and the window
    // goes on answering.
    const levels = 100000;
    await report('deep', await refused('{"kind":"invoke","cmd":"echo","args":{"text":"a","more":' +
                                       '['.repeat(levels) + ']'.repeat(levels) + '}}'));
    await report('large', await refused('{"kind":"invoke","cmd":"echo","args":{"text":"' +
                                        'a'.repeat(17 * 1024 * 1024) + '"}}'));
    await report('echo', await invoke('echo', { text: 'a "quoted" </script> é' }));
    await report('async', await invoke('async_echo', { text: 'later' }));
    try { await invoke('nope', {}); } catch (e) { await report('unknown', e); }
    await report('resize', await refused({ kind: 'shell', op: 'set_size' }));
    await report('minimize', await minimize());
    const seen = [];
    const got = new Promise((resolve) => {
      const unlisten = listen('ping', ({ payload }) => {
        seen.push(payload);
        if (seen.length === 3) { unlisten(); resolve(seen); }
      });
    });
    await invoke('send_events', {});
    await report('events', await got);
    // A native folder dialog from a worker thread: chosen, then cancelled.
    const answerDialog = async (accept) => {
      for (let i = 0; i < 400; i++) {
        if (await invoke('answer_dialog', { accept })) return;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
    };
    const picking = invoke('pick', {});
    await answerDialog(true);
    await report('picked', await picking);
    const cancelling = invoke('pick', {});
    await answerDialog(false);
    await report('cancelled', await cancelling);
    // What the window's policies must stop; none may have any effect. The
    // foreign origin is the test's own server, which counts what reaches it.
    const added = document.createElement('script');
    added.textContent = 'window.addedRan = true;';
    document.body.appendChild(added);
    const frame = document.createElement('iframe');
    frame.src = FOREIGN + '/frame';
    document.body.appendChild(frame);
    const opened = window.open(FOREIGN + '/opened');
    const before = location.href;
    location.href = FOREIGN + '/navigated';
    await new Promise((resolve) => setTimeout(resolve, 500));
    await report('blocked', {
      inline: window.inlineRan === true,
      added: window.addedRan === true,
      opened: opened !== null,
      stayed: location.href === before,
    });
    await report('window', null);
  } catch (e) {
    await report('failure', String(e));
  }
  await END;
})();
)";

std::string compress(const std::string& plain) {
  // size goes in as the room in out and comes back as the number of bytes written, so the resize
  // below cuts off the unused rest.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 64;
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Flushes after each line, so a reader on a pipe gets it at once and the _Exit calls in main,
// which do not flush stdio, cannot lose it.
void line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The window as X sees it (title, size, size hints), one line per fact.
void describe_window() {
  // Standard error is merged in, so when xwininfo fails, its complaint shows up as x11= lines too.
  FILE* pipe = popen("xwininfo -name 'QM4 VA2 recomp launcher' -size -stats 2>&1", "r");
  if (!pipe) return line("xwininfo=cannot run");
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    auto start = text.find_first_not_of(' ');
    if (start != std::string::npos) line("x11=" + text.substr(start));
  }
  pclose(pipe);
  for (GList* it = gtk_window_list_toplevels(); it; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) || GTK_IS_DIALOG(window)) continue;
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    line(std::string("title=") + gtk_window_get_title(window));
    line("size=" + std::to_string(w) + "x" + std::to_string(h));
    line(std::string("decorated=") + (gtk_window_get_decorated(window) ? "yes" : "no"));
    GdkPixbuf* icon = gtk_window_get_icon(window);
    line("icon=" + (icon ? std::to_string(gdk_pixbuf_get_width(icon)) : std::string("none")));
  }
}

// The commands the page calls, in place of the launcher's own table. pick does not return until
// its dialog is answered, and the answer comes through a second command, answer_dialog. The two
// must overlap, hence Async for pick.
app::CommandTable probe_commands() {
  app::CommandTable table;
  table.push_back({"report",
                   {{"what", ArgKind::Text}, {"value", ArgKind::Text}},
                   CommandKind::Sync,
                   [](app::App&, const app::Args& args) -> Result<json> {
                     line(args.text("what") + "=" + args.text("value"));
                     // The line `window=null` is printed first and the facts about the window
                     // after it, so a reader can tell where they begin.
                     if (args.text("what") == "window") describe_window();
                     return json(nullptr);
                   }});
  table.push_back(
      {"echo", {{"text", ArgKind::Text}}, CommandKind::Sync, [](app::App&, const app::Args& args) -> Result<json> {
         return json(args.text("text"));
       }});
  table.push_back({"async_echo",
                   {{"text", ArgKind::Text}},
                   CommandKind::Async,
                   [](app::App&, const app::Args& args) -> Result<json> { return json(args.text("text") + "!"); }});
  table.push_back({"send_events", {}, CommandKind::Sync, [](app::App& app, const app::Args&) -> Result<json> {
                     // From another thread, as the workers do.
                     std::thread([&app] {
                       // The quote and the `</script>` would break a payload pasted unescaped into
                       // a script, so they show whether events reach the page intact. The page
                       // stops listening after exactly these three.
                       for (int n = 1; n <= 3; ++n) app.host.emit("ping", json{{"n", n}, {"text", "x\"</script>"}});
                     }).detach();
                     // The reply does not wait for the events, which may come before or after it.
                     // The detached thread holds app by reference, which works because main never
                     // deletes it.
                     return json(nullptr);
                   }});
  // Starts in the working folder; accepting at once picks that folder.
  table.push_back({"pick", {}, CommandKind::Async, [](app::App& app, const app::Args&) -> Result<json> {
                     auto picked = app.host.pick_folder("Pick a folder", std::filesystem::current_path());
                     return picked ? json(picked->string()) : json(nullptr);
                   }});
  table.push_back({"answer_dialog",
                   {{"accept", ArgKind::Boolean}},
                   CommandKind::Sync,
                   [](app::App&, const app::Args& args) -> Result<json> {
                     for (GList* it = gtk_window_list_toplevels(); it; it = it->next) {
                       if (!GTK_IS_FILE_CHOOSER_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data)))
                         continue;
                       gtk_dialog_response(GTK_DIALOG(it->data),
                                           args.boolean("accept") ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
                       return json(true);
                     }
                     // No dialog is up yet: the page takes false as the sign to try again after 25
                     // ms.
                     return json(false);
                   }});
  table.push_back({"quit", {}, CommandKind::Sync, [](app::App& app, const app::Args&) -> Result<json> {
                     // 5 differs from the codes main uses itself, 100 for a failed setup and 3 for
                     // the timeout, so it shows that the requested code came through.
                     app.host.request_exit(5);
                     return json(nullptr);
                   }});
  // As a session's end or a terminal's Ctrl+C would.
  table.push_back({"terminate", {}, CommandKind::Sync, [](app::App&, const app::Args&) -> Result<json> {
                     ::kill(::getpid(), SIGTERM);
                     return json(nullptr);
                   }});
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  auto built = shell::make_gtk_shell();
  if (!built) {
    line("error=" + built.error());
    return 100;
  }
  shell::Shell& shell = **built;
  // Neither this nor the dispatcher below is ever deleted: the command handler and the detached
  // event thread refer to them until the process ends in _Exit.
  auto* launcher = new app::App(shell, core::running_places());
  shell.set_destroy_listener([] { line("destroyed=yes"); });
  auto* dispatcher = new app::Dispatcher(probe_commands(), *launcher);
  shell.set_command_handler(
      [dispatcher](shell::Call call, shell::Reply reply) { dispatcher->dispatch(std::move(call), std::move(reply)); });

  // The test page, with the product's own bridge module.
  auto config = shell::build_shell_config();
  // A deque keeps its elements in place when it grows at the end, and each asset points at the
  // bytes of a string in here. A vector would move the strings, and short ones hold their bytes
  // inside themselves, so those pointers would dangle.
  static std::deque<std::string> stored;
  static std::vector<shell::Asset> assets;
  auto add = [](std::string_view path, const std::string& plain) {
    const std::string& packed = stored.emplace_back(compress(plain));
    assets.push_back({path, reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), plain.size()});
  };
  add("/index.html", PAGE);
  // "exit": the page ends through the backend's exit request instead of
  // closing the window; "term": the process is sent SIGTERM.
  std::string script = SCRIPT;
  const std::string_view mode = argc > 1 ? argv[1] : "close";
  // find takes the first match, so no earlier text in SCRIPT may contain END. This replacement
  // comes before the one for the address, which stands earlier in the script and could itself
  // contain END.
  script.replace(script.find("END"), 3,
                 mode == "exit"   ? "invoke('quit', {})"
                 : mode == "term" ? "invoke('terminate', {})"
                                  : "close()");
  // QM4_PROBE_FOREIGN: an origin of the test's own on loopback; else a port
  // where nothing listens.
  const char* foreign = std::getenv("QM4_PROBE_FOREIGN");
  // dump adds the quotes and escapes, so the address arrives as a complete JavaScript string
  // literal; 13 is the length of PROBE_FOREIGN.
  script.replace(script.find("PROBE_FOREIGN"), 13, json(foreign ? foreign : "http://127.0.0.1:9").dump());
  add("/assets/probe.js", script);
  std::ifstream bridge_file(QM4_PAGE_DIR "/assets/bridge.js", std::ios::binary);
  const std::string bridge((std::istreambuf_iterator<char>(bridge_file)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as empty, so this catches a missing one as well.
  if (bridge.empty()) {
    line("error=no bridge.js");
    return 100;
  }
  add("/assets/bridge.js", bridge);
  // Taken from the launcher's own assets, so it must come before the next line replaces them with
  // the test's.
  if (auto icon = shell::load_asset(config.assets, "/icon.png")) add("/icon.png", *icon);
  config.assets = assets;

  // A page that never finishes must not hang the test run.
  g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        line("error=timed out");
        std::_Exit(3);
      },
      nullptr);

  int code = shell.run(config);
  // _Exit skips stdio flushing, static destructors and exit handlers, so open streams are flushed
  // here, and a thread still running does not meet statics that are being torn down.
  std::fflush(nullptr);
  std::_Exit(code);
}
