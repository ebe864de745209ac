// The editor window class registered at load.
#include "tools/host/vesk_host.h"
#include <gtest/gtest.h>

namespace {

// Nothing but the load happens before the class is looked up, so registration cannot depend on a
// handler or module having been created.
TEST(EditorWindowClass, RegisteredOnTheLibraryInstanceAtLoad) {
    vhost::AdapterLibrary dll;
    ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();

    WNDCLASSA wc = {};
    // The lookup uses the library's own instance, since a window class belongs to the module that
    // registered it.
    ASSERT_TRUE(GetClassInfoA(dll.Module(), "QuorvelDXGUIWnd1", &wc));
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_DBLCLKS));
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 0);
    EXPECT_EQ(wc.hIcon, nullptr);
    // Stock cursors and brushes are shared by the system, so asking again yields the same handle
    // and the handles can be compared directly.
    EXPECT_EQ(wc.hCursor, LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
    EXPECT_EQ(wc.hbrBackground, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(wc.lpszMenuName, nullptr);
    // The procedure lives in the DLL.
    MEMORY_BASIC_INFORMATION mbi = {};
    ASSERT_TRUE(VirtualQuery(reinterpret_cast<void*>(wc.lpfnWndProc), &mbi, sizeof mbi));
    // For an address inside a loaded image, the allocation base is the module's load address,
    // which is also its module handle.
    EXPECT_EQ(mbi.AllocationBase, reinterpret_cast<void*>(dll.Module()));
}

TEST(EditorWindowClass, ChildWindowForwardsToTheDefaultProcedure) {
    vhost::AdapterLibrary dll;
    ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();

    HWND parent = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    HWND child = CreateWindowExA(WS_EX_NOPARENTNOTIFY, "QuorvelDXGUIWnd1", "ParamWindow",
                                 WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP, 0, 0, 100,
                                 100, parent, nullptr, dll.Module(), nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), parent);
    char title[32] = {};
    // WM_GETTEXT through DefWindowProcA answers the title the window was created with.
    SendMessageA(child, WM_GETTEXT, sizeof title, reinterpret_cast<LPARAM>(title));
    EXPECT_STREQ(title, "ParamWindow");
    // Within one process this sends WM_SETTEXT to the window procedure, and the read below sends
    // WM_GETTEXT, so both must reach the default procedure.
    EXPECT_TRUE(SetWindowTextA(child, "changed"));
    GetWindowTextA(child, title, sizeof title);
    EXPECT_STREQ(title, "changed");
    // Both windows go before the library object leaves its scope, because the child's procedure is
    // code in that DLL.
    DestroyWindow(child);
    DestroyWindow(parent);
}

}  // namespace
