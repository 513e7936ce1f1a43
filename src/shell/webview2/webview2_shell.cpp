#include "shell/webview2/webview2_shell.h"

#include "shell/window.h"

// Before anything that includes <windows.h> lean: the dialogs and streams
// need the whole of it.
#include <windows.h>
// The rest of the system's headers after it.
#include <WebView2.h>
#include <dwmapi.h>
#include <fmt/format.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/fail.h"
#include "platform/win32/native.h"
#include "shell/config.h"
#include "shell/event_queue.h"
#include "shell/message.h"
#include "shell/page_rules.h"
#include "shell/termination.h"

namespace shell {

namespace {

using platform::win32::narrow;
using platform::win32::widen;

// The page's origin: a name under .localhost never reaches a network, and
// every request to it is answered from the asset table.
constexpr std::string_view ORIGIN = "https://qm4.localhost";
constexpr const wchar_t* ORIGIN_FILTER = L"https://qm4.localhost/*";
constexpr const wchar_t* WINDOW_CLASS = L"qm4-launcher-window";
constexpr const wchar_t* RUNTIME_ADDRESS = L"https://developer.microsoft.com/microsoft-edge/webview2/";
// The icon resource the executable carries (see the resource script).
constexpr int ICON_RESOURCE = 32512;
// Work for the window's thread: the message's LPARAM is a heap-held function.
constexpr UINT WM_QM4_RUN = WM_APP + 1;
// The band along the edges that resizes the frameless window, in pixels at 96 DPI.
constexpr int RESIZE_BAND = 6;

// The page sees the GTK shell's message handler, here carried over the web
// messages: a call goes out as "ID\nTEXT" and comes back as
// {"reply": ID, "text": ANSWER}; an event comes as {"event": NAME,
// "payload": JSON text} and goes to window.__qm4_event.
constexpr const wchar_t* PAGE_BRIDGE_SCRIPT =
    LR"((() => {
  const view = window.chrome && window.chrome.webview;
  if (!view) return;
  const pending = new Map();
  let next = 1;
  view.addEventListener('message', (e) => {
    const m = e.data;
    if (m && typeof m.reply === 'number') {
      const settle = pending.get(m.reply);
      if (settle) {
        pending.delete(m.reply);
        settle(m.text);
      }
    } else if (m && typeof m.event === 'string' && typeof window.__qm4_event === 'function') {
      window.__qm4_event(m.event, m.payload);
    }
  });
  const qm4 = Object.freeze({
    postMessage: (text) =>
      new Promise((resolve) => {
        const id = next++;
        pending.set(id, resolve);
        view.postMessage(`${id}\n${text}`);
      }),
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ qm4 }) }),
    configurable: false,
    writable: false,
  });
})();)";

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using RuntimeVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

CreateEnvironment g_create_environment = nullptr;

// A COM callback around a function, for the handlers WebView2 takes.
template <class Interface, class... Args>
class Callback final : public Interface {
 public:
  Callback(const IID& iid, std::function<HRESULT(Args...)> fn) : m_iid(iid), m_fn(std::move(fn)) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, m_iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_fn(args...); }

 private:
  const IID& m_iid;
  std::function<HRESULT(Args...)> m_fn;
  std::atomic<ULONG> m_refs{1};
};

// Makes a callback that the caller hands over at once (its one reference
// goes to WebView2, which keeps its own).
template <class Interface, class... Args>
Interface* callback(const IID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> fn) {
  return new Callback<Interface, Args...>(iid, std::move(fn));
}

// Releases a COM pointer when it goes.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T** put() {
    reset();
    return &m_ptr;
  }
  T* get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  void reset() {
    if (m_ptr) m_ptr->Release();
    m_ptr = nullptr;
  }
  void take(T* ptr) {
    if (ptr) ptr->AddRef();
    reset();
    m_ptr = ptr;
  }
  template <class U>
  HRESULT as(Com<U>& out, const IID& iid) const {
    return m_ptr ? m_ptr->QueryInterface(iid, reinterpret_cast<void**>(out.put())) : E_POINTER;
  }

 private:
  T* m_ptr = nullptr;
};

// A text WebView2 allocated with CoTaskMemAlloc, as UTF-8.
std::string take_text(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  ::CoTaskMemFree(text);
  return out;
}

std::filesystem::path executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path).parent_path();
}

// Where WebView2 keeps its profile: the per-user local application data,
// never beside the executable, which may lie in a folder the player cannot
// write.
std::wstring user_data_folder() {
  PWSTR base = nullptr;
  std::wstring folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)) && base)
    folder = std::wstring(base) + L"\\org.qm4va2.launcher\\WebView2";
  ::CoTaskMemFree(base);
  return folder;
}

void tell_no_runtime(const std::string& why) {
  std::wstring text = widen(fmt::format(
      "The launcher needs the Microsoft Edge WebView2 runtime, which is not installed on this computer ({}).\n\n"
      "Install the Evergreen runtime from\n",
      why));
  text += RUNTIME_ADDRESS;
  text += L"\nand start the launcher again.";
  ::MessageBoxW(nullptr, text.c_str(), L"QM4 VA2 recomp launcher", MB_OK | MB_ICONERROR);
}

// The loader beside the executable (never one found elsewhere on the search
// path) and an installed runtime, or the reason why not.
Result<void> load_webview2() {
  const std::filesystem::path loader = executable_folder() / L"WebView2Loader.dll";
  HMODULE module = ::LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return fail("{} cannot be loaded", loader.filename().string());
  g_create_environment = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  auto version = reinterpret_cast<RuntimeVersion>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!g_create_environment || !version) return fail("{} is not the WebView2 loader", loader.filename().string());
  LPWSTR found = nullptr;
  HRESULT hr = version(nullptr, &found);
  if (FAILED(hr) || !found) {
    if (found) ::CoTaskMemFree(found);
    return fail("no runtime found");
  }
  ::CoTaskMemFree(found);
  return {};
}

int scaled(int pixels, UINT dpi) { return ::MulDiv(pixels, static_cast<int>(dpi), 96); }

class WebView2Shell final : public Shell, private WindowActions {
 public:
  void set_command_handler(std::function<void(Call, Reply)> handler) override { m_handler = std::move(handler); }
  void set_destroy_listener(std::function<void()> listener) override { m_destroy = std::move(listener); }

  void emit(std::string_view event, const json& payload) override {
    std::string message =
        json{{"event", event}, {"payload", payload.dump(-1, ' ', false, json::error_handler_t::replace)}}.dump(
            -1, ' ', false, json::error_handler_t::replace);
    if (m_events.add(std::move(message))) later_on_ui([this] { flush_events(); });
  }

  void request_exit(int code) override {
    later_on_ui([this, code] {
      m_exit_code = code;
      if (m_window)
        ::DestroyWindow(m_window);  // WM_DESTROY ends the loop
      else
        ::PostQuitMessage(code);
    });
  }

  void minimize() override {
    later_on_ui([this] { ::ShowWindow(m_window, SW_MINIMIZE); });
  }
  void unminimize() override {
    later_on_ui([this] { ::ShowWindow(m_window, SW_RESTORE); });
  }
  void focus() override {
    later_on_ui([this] {
      ::ShowWindow(m_window, SW_SHOW);
      ::SetForegroundWindow(m_window);
    });
  }

  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::optional<std::filesystem::path>& start) override {
    return run_dialog(title, nullptr, start);
  }
  std::optional<std::filesystem::path> pick_file(const std::string& title, const FileFilter& filter,
                                                 const std::optional<std::filesystem::path>& start) override {
    return run_dialog(title, &filter, start);
  }

  int run(const ShellConfig& config) override {
    m_config = &config;
    m_csp = config.csp + std::string(ORIGIN);
    m_ui_thread = std::this_thread::get_id();
    if (!create_window()) {
      std::fprintf(stderr, "qm4-launcher: cannot create the window\n");
      return 101;
    }
    // Ended from outside (the console's Ctrl+C, logging off), the window
    // closes as on its close button, so the destroy listener ends a build's
    // tree first.
    if (!on_termination([this] { request_exit(0); }))
      std::fprintf(stderr, "qm4-launcher: cannot take over the console's control events\n");
    create_webview();
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    return m_exit_code;
  }

 private:
  std::function<void(Call, Reply)> m_handler;
  std::function<void()> m_destroy;
  const ShellConfig* m_config = nullptr;
  std::string m_csp;
  std::thread::id m_ui_thread;
  HWND m_window = nullptr;
  int m_exit_code = 0;
  Com<ICoreWebView2Environment> m_environment;
  Com<ICoreWebView2Controller> m_controller;
  Com<ICoreWebView2> m_view;

  // Work posted before the window exists waits here.
  std::mutex m_ui_mutex;
  std::deque<std::function<void()>> m_early;

  EventQueue<std::string> m_events;

  // Always queued, even from the window's thread: keeps its place behind
  // work already queued (event order, closing after the current reply).
  void later_on_ui(std::function<void()> fn) {
    std::lock_guard lock(m_ui_mutex);
    if (!m_window) {
      m_early.push_back(std::move(fn));
      return;
    }
    auto* boxed = new std::function<void()>(std::move(fn));
    if (!::PostMessageW(m_window, WM_QM4_RUN, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
  }

  bool create_window() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WebView2Shell::window_proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // Black is clear where the frame reaches into the window (see below).
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = WINDOW_CLASS;
    wc.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(ICON_RESOURCE), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
    wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(ICON_RESOURCE), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
    if (!::RegisterClassExW(&wc)) return false;

    const WindowConfig& w = m_config->window;
    const UINT dpi = ::GetDpiForSystem();
    const int width = scaled(w.width, dpi), height = scaled(w.height, dpi);
    RECT area{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const int x = area.left + (area.right - area.left - width) / 2;
    const int y = area.top + (area.bottom - area.top - height) / 2;
    // A popup with the resizing frame and the system menu's commands: no
    // caption nor border is drawn (WM_NCCALCSIZE takes the frame away), yet
    // it resizes, minimises, maximises and snaps as a framed window does.
    DWORD style = WS_POPUP | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU;
    HWND window = ::CreateWindowExW(0, WINDOW_CLASS, widen(w.title).c_str(), style, x, y, width, height, nullptr,
                                    nullptr, instance, this);
    if (!window) return false;

    // The system's shadow, and Windows 11's rounded corners (older systems
    // ignore the attribute). The frame reaches one pixel into the window,
    // which is what gives a frameless window its shadow.
    MARGINS margins{0, 0, 0, 1};
    ::DwmExtendFrameIntoClientArea(window, &margins);
    constexpr DWORD CORNER_PREFERENCE = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
    constexpr int ROUND = 2;                 // DWMWCP_ROUND
    ::DwmSetWindowAttribute(window, CORNER_PREFERENCE, &ROUND, sizeof ROUND);
    // The frame changed: let the window compute its client area again.
    ::SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);

    std::deque<std::function<void()>> early;
    {
      std::lock_guard lock(m_ui_mutex);
      m_window = window;
      early.swap(m_early);
    }
    for (auto& fn : early) later_on_ui(std::move(fn));
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::UpdateWindow(window);
    return true;
  }

  void create_webview() {
    const std::wstring data = user_data_folder();
    HRESULT hr = g_create_environment(
        nullptr, data.empty() ? nullptr : data.c_str(), nullptr,
        callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
              if (FAILED(result) || !environment) return fail_start("the WebView2 environment", result);
              m_environment.take(environment);
              return environment->CreateCoreWebView2Controller(
                  m_window, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                     ICoreWebView2Controller*>(
                                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                [this](HRESULT created, ICoreWebView2Controller* controller) -> HRESULT {
                                  if (FAILED(created) || !controller) return fail_start("the WebView2 view", created);
                                  m_controller.take(controller);
                                  set_up_view();
                                  return S_OK;
                                }));
            }));
    if (FAILED(hr)) fail_start("the WebView2 environment", hr);
  }

  HRESULT fail_start(const char* what, HRESULT hr) {
    std::fprintf(stderr, "qm4-launcher: cannot create %s (0x%08lx)\n", what, static_cast<unsigned long>(hr));
    tell_no_runtime(fmt::format("{} could not be created", what));
    request_exit(101);
    return S_OK;
  }

  void set_up_view() {
    if (FAILED(m_controller->get_CoreWebView2(m_view.put())) || !m_view) {
      fail_start("the WebView2 view", E_FAIL);
      return;
    }
    // The page paints its own rounded frame on a clear background.
    Com<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(m_controller.as(controller2, IID_ICoreWebView2Controller2)) && controller2)
      controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    fit_view();

    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(m_view->get_Settings(settings.put())) && settings) {
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
#ifdef NDEBUG
      // A release build is the player's: no browser menu, developer tools
      // or reload keys.
      settings->put_AreDefaultContextMenusEnabled(FALSE);
      settings->put_AreDevToolsEnabled(FALSE);
      Com<ICoreWebView2Settings3> settings3;
      if (SUCCEEDED(settings.as(settings3, IID_ICoreWebView2Settings3)) && settings3)
        settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
#endif
    }

    EventRegistrationToken token{};
    m_view->AddWebResourceRequestedFilter(ORIGIN_FILTER, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    m_view->add_WebResourceRequested(
        callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                 ICoreWebView2WebResourceRequestedEventArgs*>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); }),
        &token);
    m_view->add_NavigationStarting(callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                            ICoreWebView2NavigationStartingEventArgs*>(
                                       IID_ICoreWebView2NavigationStartingEventHandler,
                                       [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                                         LPWSTR uri = nullptr;
                                         // Only the page's own files: any other address is refused.
                                         if (FAILED(args->get_Uri(&uri)) || !within_origin(take_text(uri), ORIGIN))
                                           args->put_Cancel(TRUE);
                                         return S_OK;
                                       }),
                                   &token);
    m_view->add_NewWindowRequested(callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                            ICoreWebView2NewWindowRequestedEventArgs*>(
                                       IID_ICoreWebView2NewWindowRequestedEventHandler,
                                       [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                                         // Handled without a window given: no window opens.
                                         args->put_Handled(TRUE);
                                         return S_OK;
                                       }),
                                   &token);
    m_view->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                 ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_message(args); }),
        &token);
    m_view->AddScriptToExecuteOnDocumentCreated(PAGE_BRIDGE_SCRIPT, nullptr);
    m_view->Navigate(widen(std::string(ORIGIN) + "/" + m_config->window.page).c_str());
  }

  // The view fills the window but for the resizing band along its edges
  // (none while maximised), where the window itself takes the pointer.
  void fit_view() {
    if (!m_controller) return;
    RECT bounds{};
    ::GetClientRect(m_window, &bounds);
    if (!::IsZoomed(m_window)) {
      const int band = scaled(RESIZE_BAND, ::GetDpiForWindow(m_window));
      ::InflateRect(&bounds, -band, -band);
    }
    m_controller->put_Bounds(bounds);
  }

  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    LPWSTR uri = nullptr;
    if (FAILED(request->get_Uri(&uri))) return S_OK;
    PageAnswer answer = answer_page_request(m_config->assets, take_text(uri), ORIGIN, m_csp);
    Com<IStream> body;
    if (!answer.body.empty())
      *body.put() =
          ::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size()));
    Com<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(m_environment->CreateWebResourceResponse(body.get(), answer.status, widen(answer.reason).c_str(),
                                                           widen(answer.headers).c_str(), response.put())))
      args->put_Response(response.get());
    return S_OK;
  }

  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only the page's own documents may call: check the sender on every
    // message, whatever the page has loaded since.
    LPWSTR source = nullptr;
    if (FAILED(args->get_Source(&source)) || !within_origin(take_text(source), ORIGIN)) return S_OK;
    LPWSTR raw = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw)) || !raw) return S_OK;
    const std::string text = take_text(raw);
    // "ID\nTEXT" (see the page bridge script).
    const auto newline = text.find('\n');
    if (newline == std::string::npos || newline == 0 || newline > 15) return S_OK;
    long long id = 0;
    for (char c : std::string_view(text).substr(0, newline)) {
      if (c < '0' || c > '9') return S_OK;
      id = id * 10 + (c - '0');
    }
    Reply answer = [this, id](Result<json> result) {
      later_on_ui([this, id, text = answer_text(result)] {
        if (!m_view) return;
        std::string reply = json{{"reply", id}, {"text", text}}.dump(-1, ' ', false, json::error_handler_t::replace);
        m_view->PostWebMessageAsJson(widen(reply).c_str());
      });
    };
    Result<PageMessage> message = read_page_message(std::string_view(text).substr(newline + 1));
    if (!message) {
      answer(std::unexpected(std::move(message.error())));
      return S_OK;
    }
    if (!message->is_call) {
      answer(window_op(message->op));
      return S_OK;
    }
    if (!m_handler) {
      answer(fail("Command {} not found", message->call.name));
      return S_OK;
    }
    m_handler(std::move(message->call), std::move(answer));
    return S_OK;
  }

  // The page may ask the window for these and nothing else.
  Result<json> window_op(const std::string& name) {
    return run_window_op(name, m_config->version, m_window ? static_cast<WindowActions*>(this) : nullptr);
  }

  void minimize_window() override { ::ShowWindow(m_window, SW_MINIMIZE); }
  void close_window() override {
    later_on_ui([this] { ::PostMessageW(m_window, WM_CLOSE, 0, 0); });
  }
  void toggle_maximized() override { ::ShowWindow(m_window, ::IsZoomed(m_window) ? SW_RESTORE : SW_MAXIMIZE); }
  void start_window_drag() override {
    later_on_ui([this] {
      ::ReleaseCapture();
      ::SendMessageW(m_window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    });
  }

  std::optional<std::filesystem::path> show_dialog(const std::string& title, const FileFilter* filter,
                                                   const std::optional<std::filesystem::path>& start) {
    Com<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(dialog.put()))))
      return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
    options |= filter ? FOS_FILEMUSTEXIST : FOS_PICKFOLDERS;
    dialog->SetOptions(options);
    dialog->SetTitle(widen(title).c_str());
    std::error_code ec;
    if (start && !start->empty() && std::filesystem::is_directory(*start, ec)) {
      Com<IShellItem> folder;
      if (SUCCEEDED(::SHCreateItemFromParsingName(start->wstring().c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void**>(folder.put()))))
        dialog->SetFolder(folder.get());
    }
    std::wstring name, patterns;
    if (filter) {
      DialogFilter f = dialog_filter(*filter);
      name = widen(f.name);
      patterns = widen(f.patterns);
      COMDLG_FILTERSPEC file_type{name.c_str(), patterns.c_str()};
      dialog->SetFileTypes(1, &file_type);
    }
    if (FAILED(dialog->Show(m_window))) return std::nullopt;  // cancelled too
    Com<IShellItem> item;
    if (FAILED(dialog->GetResult(item.put())) || !item) return std::nullopt;
    LPWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
    std::filesystem::path picked(path);
    ::CoTaskMemFree(path);
    return picked;
  }

  // Called from a worker: the dialog shows on the window's thread, which
  // keeps the window alive meanwhile.
  std::optional<std::filesystem::path> run_dialog(const std::string& title, const FileFilter* filter,
                                                  const std::optional<std::filesystem::path>& start) {
    if (std::this_thread::get_id() == m_ui_thread) return show_dialog(title, filter, start);
    std::promise<std::optional<std::filesystem::path>> done;
    auto answer = done.get_future();
    later_on_ui([&] { done.set_value(show_dialog(title, filter, start)); });
    return answer.get();
  }

  void flush_events() {
    auto batch = m_events.take();
    if (!m_view) return;  // no page to tell
    // Name and payload travel as data, never as script text.
    for (const auto& message : batch) m_view->PostWebMessageAsJson(widen(message).c_str());
  }

  // The resizing band's edge under a point of the window, or HTCLIENT.
  static LRESULT hit_test(HWND window, POINT screen) {
    if (::IsZoomed(window)) return HTCLIENT;
    RECT r{};
    ::GetWindowRect(window, &r);
    const int band = scaled(RESIZE_BAND, ::GetDpiForWindow(window));
    const bool left = screen.x < r.left + band, right = screen.x >= r.right - band;
    const bool top = screen.y < r.top + band, bottom = screen.y >= r.bottom - band;
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    return HTCLIENT;
  }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_QM4_RUN: {
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
        (*fn)();
        return 0;
      }
      case WM_NCCALCSIZE:
        // No frame: the client area is the whole window. A maximised
        // window reaches past the screen by its frame's width, which is
        // taken back so nothing lies off screen.
        if (wparam == TRUE) {
          if (::IsZoomed(window)) {
            auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
            const UINT dpi = ::GetDpiForWindow(window);
            const int frame =
                ::GetSystemMetricsForDpi(SM_CXFRAME, dpi) + ::GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
            ::InflateRect(&params->rgrc[0], -frame, -frame);
          }
          return 0;
        }
        break;
      case WM_NCHITTEST:
        return hit_test(window, POINT{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))});
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const UINT dpi = ::GetDpiForWindow(window);
        info->ptMinTrackSize.x = scaled(m_config->window.min_width, dpi);
        info->ptMinTrackSize.y = scaled(m_config->window.min_height, dpi);
        return 0;
      }
      case WM_SIZE:
        fit_view();
        return 0;
      case WM_ENDSESSION:
        // Logging off or shutting down ends the process once this returns:
        // a build's tree is ended first, as on the window's close.
        if (wparam && m_destroy) m_destroy();
        return 0;
      case WM_DESTROY:
        m_controller.reset();
        m_view.reset();
        {
          std::lock_guard lock(m_ui_mutex);
          m_window = nullptr;
        }
        if (m_destroy) m_destroy();
        ::PostQuitMessage(m_exit_code);
        return 0;
      default:
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      auto* self = static_cast<WebView2Shell*>(create->lpCreateParams);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<WebView2Shell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
    return self->handle(window, message, wparam, lparam);
  }
};

}  // namespace

Result<std::unique_ptr<Shell>> make_webview2_shell() {
  // Sharp on every monitor: the window scales itself by the monitor's DPI.
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The window's thread is a single-threaded apartment (WebView2 and the
  // file dialogs require it).
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail("COM cannot be started");
  if (auto loaded = load_webview2(); !loaded) {
    tell_no_runtime(loaded.error());
    return fail("the WebView2 runtime is not installed ({})", loaded.error());
  }
  return std::make_unique<WebView2Shell>();
}

Result<std::unique_ptr<Shell>> make_window_shell() { return make_webview2_shell(); }

}  // namespace shell
