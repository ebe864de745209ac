// The editor command's host window: a top-level window whose client area is
// the module's editor child window.
#include "tools/cli/session.h"
#include "tools/cli/wide_text.h"
#include "tools/host/png_writer.h"

namespace cli {

namespace {

const char kHostClass[] = "OstraneEditorHost";

struct EditorState {
    VeskModule* module = nullptr;
    bool editorOpen = false;
};

void CloseModuleEditor(EditorState* state) {
    if (state && state->editorOpen) {
        state->module->CloseEditor(0);
        state->editorOpen = false;
    }
}

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    auto* state = reinterpret_cast<EditorState*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_CLOSE:
        // The page goes before the window that holds it.
        CloseModuleEditor(state);
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wp, lp);
    }
}

bool RegisterHostClass() {
    WNDCLASSA wc = {};
    if (GetClassInfoA(GetModuleHandleA(nullptr), kHostClass, &wc)) return true;
    wc.lpfnWndProc = HostWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kHostClass;
    return RegisterClassA(&wc) != 0;
}

// Handles what is queued now, without waiting for more.
void PumpPending() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Handles what comes for ms milliseconds.
void PumpFor(DWORD ms) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        PumpPending();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

constexpr DWORD kPageSettleMs = 500;

}  // namespace

int RunEditor(VeskModule* module, const EditorOptions& options, std::vector<unsigned char>& png, std::string& error) {
    if (!module->HasEditor(0)) {
        error = "the plug-in has no editor page";
        return 1;
    }
    if (!RegisterHostClass()) {
        error = "cannot register the host window class";
        return 1;
    }
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    HWND host = CreateWindowExA(0, kHostClass, "", style, CW_USEDEFAULT, CW_USEDEFAULT, 320, 200, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    if (!host) {
        error = "cannot create the host window";
        return 1;
    }
    SetWindowTextW(host, Wide(options.title).c_str());  // the title is UTF-8
    EditorState state{module, false};
    SetWindowLongPtrA(host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));

    HWND child = module->OpenEditor(0, host);
    if (!child) {
        DestroyWindow(host);
        PumpPending();
        error = "the plug-in's editor page could not be opened";
        return 1;
    }
    state.editorOpen = true;

    // The module sizes its child to the page; the host fits itself around it
    // and makes the child visible.
    RECT page = {};
    GetWindowRect(child, &page);
    RECT frame = {0, 0, page.right - page.left, page.bottom - page.top};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    SetWindowPos(host, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(child, SW_SHOW);
    ShowWindow(host, SW_SHOWNORMAL);
    UpdateWindow(host);

    int result = 0;
    if (options.screenshot) {
        PumpPending();
        RedrawWindow(host, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        PumpPending();
        // A page in the server's window is on the screen only, once it has
        // followed the host's window there and painted.
        if (options.pageElsewhere) PumpFor(kPageSettleMs);
        vhost::Picture picture =
            options.pageElsewhere ? vhost::CaptureScreenOver(host) : vhost::CaptureClientArea(host);
        if (picture.Empty()) {
            error = "cannot capture the editor window";
            result = 1;
        } else {
            png = vhost::EncodePng(picture);
        }
        SendMessageA(host, WM_CLOSE, 0, 0);
    }

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(child, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    CloseModuleEditor(&state);
    return result;
}

}  // namespace cli
