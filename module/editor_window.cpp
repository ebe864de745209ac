/*
 * Registers the editor windows' class and handles their messages, offering each first to the
 * isolated plug-in code and leaving the rest to the system's default.
 */
#include "module/editor_window.h"

#include "module/isolated_plugin.h"

HINSTANCE libraryInstance = nullptr;

static LRESULT CALLBACK EditorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A window whose page is in a plug-in server follows it and says so.
    LRESULT result = 0;
    if (IsolatedPlugin::EditorMessage(window, message, result)) return result;
    return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterEditorWindowClass(HINSTANCE instance) {
    WNDCLASSA wc = {};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = EditorWindowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    // MakeEditorWindow looks the class up with libraryInstance, so both must name the same module.
    wc.hInstance = instance;
    wc.hIcon = nullptr;
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kEditorWindowClass;
    // A failure here surfaces later: CreateWindowExA finds no class and OpenEditor answers null.
    RegisterClassA(&wc);
}
