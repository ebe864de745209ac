// The module's editor with an in-test plug-in and a page with real controls,
// in real windows.
#include "module/editor_window.h"
#include "module/effect_module.h"
#include "tests/module/module_around.h"
#include "tools/host/png_writer.h"
#include "tools/host/vesk_host.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

namespace {

using namespace edtest;

// Page 0 is an id that cannot be created and page 1 is the working one, so a test opening index 1
// also shows that the index picks the page instead of the first id being taken.
PluginConfig TwoPages() {
    PluginConfig c;
    c.pageIds = {CLSID_UnregisteredPage, CLSID_TestPage};
    return c;
}

// Each test gets a fresh host window and a registered page class. The test's module is a local of
// the test body, so it is gone before TearDown reads the live counts; a module kept in the fixture
// would still hold its plug-in at that point.
class EditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The instance must be set before the window class is registered with it; the first test
        // compares the editor window's instance with the same value.
        libraryInstance = GetModuleHandleA(nullptr);
        RegisterEditorWindowClass(libraryInstance);
    }
    void SetUp() override {
        ASSERT_TRUE(pageClass.Registered());
        // The log is one global shared by the tests. Clear keeps the live count, so a page leaked
        // earlier still shows up.
        pageLog.Clear();
        host = CreateHostWindow(480, 260);
        ASSERT_NE(host, nullptr);
    }
    void TearDown() override {
        // Destroying the host also destroys editor windows still inside it. Queued messages are
        // then handled before the counts are read.
        DestroyWindow(host);
        PumpMessages();
        EXPECT_EQ(TestPlugin::live, 0) << "a plug-in reference was not given back";
        EXPECT_EQ(pageLog.live, 0) << "a page reference was not given back";
    }

    static std::string ClassOf(HWND window) {
        char name[64] = {};
        GetClassNameA(window, name, sizeof name);
        return name;
    }
    static std::string TitleOf(HWND window) {
        char title[64] = {};
        GetWindowTextA(window, title, sizeof title);
        return title;
    }
    // The window's rectangle in its parent's client coordinates.
    static RECT PlaceOf(HWND window) {
        // GetWindowRect answers in screen coordinates, and the RECT is mapped as two points. With
        // the parent's client origin at (200, 150), a window at (200, 150, 520, 270) becomes (0,
        // 0, 320, 120).
        RECT r = {};
        GetWindowRect(window, &r);
        MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    // As a member, the registration is made before SetUp and outlasts TearDown, so it covers the
    // whole test.
    PageClass pageClass;
    HWND host = nullptr;
};

TEST_F(EditorTest, OpensTheRequestedPageInAHiddenChildWindowOfThePagesSize) {
    ModuleAround m(TwoPages());
    HWND editor = m.module.OpenEditor(1, host);
    ASSERT_NE(editor, nullptr);

    EXPECT_EQ(GetParent(editor), host);
    EXPECT_EQ(EditorWindowsIn(host), std::vector<HWND>{editor});
    EXPECT_EQ(ClassOf(editor), "QuorvelDXGUIWnd1");
    EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(editor, GWLP_HINSTANCE)), libraryInstance);
    EXPECT_EQ(TitleOf(editor), "ParamWindow");
    // The style is compared whole, so one added or missing bit fails. WS_VISIBLE is not among the
    // bits, which matters because IsWindowVisible below is also false when merely the parent is
    // hidden.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(editor, GWL_STYLE)), 0x46010000u);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(editor, GWL_EXSTYLE)) & WS_EX_NOPARENTNOTIFY,
              static_cast<DWORD>(WS_EX_NOPARENTNOTIFY));
    EXPECT_FALSE(IsWindowVisible(editor));
    const RECT place = PlaceOf(editor);
    EXPECT_EQ(place.left, 0);
    EXPECT_EQ(place.top, 0);
    EXPECT_EQ(place.right - place.left, kPageWidth);
    EXPECT_EQ(place.bottom - place.top, kPageHeight);

    // The second page, the registered one, was created, given the site and the
    // plug-in, and activated in the editor window.
    EXPECT_EQ(pageLog.created, 1);
    // Comparing the whole list fixes the order and rules out extra or repeated calls: site and
    // object come first, and the page is asked for its info before it is activated in a rectangle
    // of its size.
    EXPECT_EQ(pageLog.calls, (std::vector<std::string>{"SetPageSite", "SetObjects", "GetPageInfo", "Activate", "Show"}));
    EXPECT_EQ(pageLog.objectCount, 1u);
    EXPECT_EQ(pageLog.objectSeen, m.plugin->Identity());
    EXPECT_EQ(pageLog.activateParent, editor);
    EXPECT_EQ(pageLog.activateRect.left, 0);
    EXPECT_EQ(pageLog.activateRect.top, 0);
    EXPECT_EQ(pageLog.activateRect.right, kPageWidth);
    EXPECT_EQ(pageLog.activateRect.bottom, kPageHeight);
    EXPECT_EQ(pageLog.activateModal, FALSE);
    EXPECT_EQ(pageLog.showCommand, SW_SHOW);
    EXPECT_EQ(pageLog.localeFromSite, GetUserDefaultLCID());
    EXPECT_NE(m.module.page.Get(), nullptr);
    EXPECT_EQ(m.module.pageSite.references, 1) << "the page holds the site";

    // The page's controls live inside the editor window.
    EXPECT_EQ(GetParent(pageLog.window), editor);
    EXPECT_TRUE(IsChild(editor, pageLog.slider));
    EXPECT_TRUE(IsChild(editor, pageLog.valueField));
    EXPECT_EQ(ClassOf(pageLog.slider), TRACKBAR_CLASSA);
    // CloseEditor is deliberately absent here. The page is still held, and TearDown's counts
    // require that it is released by the time the module is gone.
    DestroyWindow(editor);
}

TEST_F(EditorTest, CloseDeactivatesAndReleasesThePageAndLeavesTheWindowToTheHost) {
    ModuleAround m(TwoPages());
    m.module.CloseEditor(0);  // nothing open: nothing happens
    EXPECT_TRUE(pageLog.calls.empty());

    HWND editor = m.module.OpenEditor(1, host);
    ASSERT_NE(editor, nullptr);
    HWND pageWindow = pageLog.window;
    // The argument is 0 although page 1 is open: the open page is closed all the same.
    m.module.CloseEditor(0);
    EXPECT_EQ(pageLog.calls.back(), "Deactivate");
    // A live count of zero means the page object was destroyed, not just deactivated.
    EXPECT_EQ(pageLog.live, 0);
    EXPECT_EQ(m.module.page.Get(), nullptr);
    EXPECT_EQ(m.module.pageSite.references, 0);
    EXPECT_FALSE(IsWindow(pageWindow));
    EXPECT_TRUE(IsWindow(editor)) << "the host destroys the editor window";
    EXPECT_EQ(m.plugin->References(), 1) << "the page gave back its reference on the plug-in";

    // A second close must not reach the page again, so the number of logged calls stays put.
    const size_t calls = pageLog.calls.size();
    m.module.CloseEditor(0);
    EXPECT_EQ(pageLog.calls.size(), calls);
    EXPECT_EQ(m.module.page.Get(), nullptr);
    DestroyWindow(editor);

    // Open again after closing: a fresh page.
    editor = m.module.OpenEditor(1, host);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(pageLog.created, 2);
    m.module.CloseEditor(0);
    DestroyWindow(editor);
}

TEST_F(EditorTest, PageControlsChangeThePluginsParameter) {
    ModuleAround m(TwoPages());
    // Set before opening, because the page takes its starting slider position from the plug-in.
    m.plugin->parameter = 30;
    HWND editor = m.module.OpenEditor(1, host);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(SendMessageA(pageLog.slider, TBM_GETPOS, 0, 0), 30);

    // The End key moves the slider to its maximum of 100. The change has to travel from slider to
    // plug-in and on to the value field.
    SendMessageA(pageLog.slider, WM_KEYDOWN, VK_END, 0);
    SendMessageA(pageLog.slider, WM_KEYUP, VK_END, 0);
    EXPECT_EQ(m.plugin->parameter, kSliderMax);
    char text[16] = {};
    GetWindowTextA(pageLog.valueField, text, sizeof text);
    EXPECT_STREQ(text, "100");

    // Now the other direction, from field to plug-in to slider. No messages are pumped in between,
    // so the page must react within the call.
    SetWindowTextA(pageLog.valueField, "42");
    EXPECT_EQ(m.plugin->parameter, 42);
    EXPECT_EQ(SendMessageA(pageLog.slider, TBM_GETPOS, 0, 0), 42);
    m.module.CloseEditor(0);
    DestroyWindow(editor);
}

TEST_F(EditorTest, PageIndexPastTheCountOrNoPagesGivesNoEditorAndNoWindow) {
    struct Case {
        const char* what;
        PluginConfig config;
        int index;
        bool has;
    };
    PluginConfig none;  // offers the interface, lists nothing
    PluginConfig noInterface;
    // A usable page is listed here, so only the missing interface can explain the refusal.
    noInterface.offersPages = false;
    noInterface.pageIds = {CLSID_TestPage};
    // With two pages, 0 and 1 are valid and 2 is the first index past the end. The negative cases
    // catch a signed comparison against the upper bound alone.
    const Case cases[] = {
        {"first of two", TwoPages(), 0, true},
        {"second of two", TwoPages(), 1, true},
        {"third of two", TwoPages(), 2, false},
        {"negative index", TwoPages(), -1, false},
        {"lowest index", TwoPages(), INT_MIN, false},
        {"no pages listed", none, 0, false},
        {"no page interface", noInterface, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleAround m(c.config);
        // HasEditor judges the index, not whether the page can be created: index 0 counts although
        // its class is unregistered.
        EXPECT_EQ(m.module.HasEditor(c.index), c.has);
        EXPECT_EQ(m.plugin->References(), 1);
        if (!c.has) {
            EXPECT_EQ(m.module.OpenEditor(c.index, host), nullptr);
            EXPECT_TRUE(EditorWindowsIn(host).empty());
            // The log is not cleared between cases, so this also shows that the HasEditor calls of
            // earlier cases created no page.
            EXPECT_EQ(pageLog.created, 0);
            EXPECT_EQ(m.plugin->References(), 1);
        }
    }
}

TEST_F(EditorTest, ModuleWithoutPluginHasNoEditor) {
    vesk::ModulePtr empty(CreateEmptyModule());
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->HasEditor(0));
    EXPECT_EQ(empty->OpenEditor(0, host), nullptr);
    EXPECT_TRUE(EditorWindowsIn(host).empty());
    empty->CloseEditor(0);
}

// A listed page may still fail to be created. The failed attempt must leave no window, page or
// site reference, and the module must stay usable for the next open.
TEST_F(EditorTest, PageThatCannotBeCreatedLeavesNoWindowBehind) {
    ModuleAround m(TwoPages());
    EXPECT_TRUE(m.module.HasEditor(0));
    EXPECT_EQ(m.module.OpenEditor(0, host), nullptr);
    EXPECT_TRUE(EditorWindowsIn(host).empty());
    EXPECT_EQ(m.module.page.Get(), nullptr);
    EXPECT_EQ(m.module.pageSite.references, 0);

    // The other page still opens.
    HWND editor = m.module.OpenEditor(1, host);
    EXPECT_NE(editor, nullptr);
    m.module.CloseEditor(0);
    DestroyWindow(editor);
}

TEST_F(EditorTest, NoPageIsCreatedWhenTheWindowCannotBe) {
    // A handle to a destroyed window is an invalid parent, so creating the child window fails.
    // That no page was created shows the window comes first.
    HWND gone = CreateHostWindow(100, 100);
    DestroyWindow(gone);
    ModuleAround m(TwoPages());
    EXPECT_EQ(m.module.OpenEditor(1, gone), nullptr);
    EXPECT_EQ(pageLog.created, 0);
    EXPECT_EQ(m.module.page.Get(), nullptr);
    EXPECT_EQ(m.plugin->References(), 1);
}

TEST_F(EditorTest, SiteAnswers) {
    EffectModule module;
    PropertyPageSite& site = module.pageSite;

    for (const IID* iid : {&IID_IUnknown, &IID_IPropertyPageSite}) {
        void* out = nullptr;
        const LONG before = site.references;
        EXPECT_EQ(site.QueryInterface(*iid, &out), S_OK);
        EXPECT_EQ(out, static_cast<IPropertyPageSite*>(&site));
        EXPECT_EQ(site.references, before + 1);
    }
    for (const IID* iid : {&IID_IPropertyPage, &IID_IPropertyNotifySink, &IID_IBaseFilter}) {
        // Starts out non-null so that the check below proves a refused query clears it.
        void* out = &site;
        EXPECT_EQ(site.QueryInterface(*iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(site.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(site.references, 2);

    // The counter answers its value from before the change and never ends the site.
    EXPECT_EQ(site.AddRef(), 2u);
    EXPECT_EQ(site.Release(), 3u);
    EXPECT_EQ(site.Release(), 2u);
    EXPECT_EQ(site.Release(), 1u);
    EXPECT_EQ(site.references, 0);

    LCID locale = 0;
    EXPECT_EQ(site.GetLocaleID(&locale), S_OK);
    EXPECT_EQ(locale, GetUserDefaultLCID());
    EXPECT_EQ(site.GetLocaleID(nullptr), E_POINTER);

    IUnknown* container = reinterpret_cast<IUnknown*>(&site);
    // The value is E_NOTIMPL. The container was set to a non-null pointer first, so the null
    // afterwards is the site's doing.
    EXPECT_EQ(site.GetPageContainer(&container), static_cast<HRESULT>(0x80004001));
    EXPECT_EQ(container, nullptr);
    MSG message = {};
    message.message = WM_KEYDOWN;
    message.wParam = VK_TAB;
    EXPECT_EQ(site.TranslateAccelerator(&message), static_cast<HRESULT>(0x80004001));
    for (DWORD flags : {0ul, 1ul, 2ul, 4ul, 0xFFFFFFFFul}) EXPECT_EQ(site.OnStatusChange(flags), S_OK);
    EXPECT_EQ(site.references, 0);
}

TEST_F(EditorTest, OpenEditorInsideAHostWindowOnScreen) {
    ModuleAround m(TwoPages());
    m.plugin->parameter = 60;
    SetWindowTextA(host, "Host - ParamWindow");
    ShowWindow(host, SW_SHOWNORMAL);
    HWND editor = m.module.OpenEditor(1, host);
    ASSERT_NE(editor, nullptr);
    ShowWindow(editor, SW_SHOW);  // the host shows what it was given
    // Paints the host and its children at once, so the capture does not depend on when paint
    // messages arrive.
    RedrawWindow(host, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    PumpMessages();

    vhost::Picture picture = vhost::CaptureClientArea(host);
    ASSERT_FALSE(picture.Empty());
    RECT client = {};
    GetClientRect(host, &client);
    EXPECT_EQ(picture.width, client.right);
    EXPECT_EQ(picture.height, client.bottom);

    // The page fills the editor at the host's top left; the host's own background around it.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF work = GetSysColor(COLOR_APPWORKSPACE);
    // A COLORREF keeps red in its lowest byte, while the picture has it in the highest of three.
    // RGB(240, 200, 16) is 0x10C8F0 as a COLORREF and becomes 0xF0C810.
    auto packed = [](COLORREF c) { return (uint32_t{GetRValue(c)} << 16) | (uint32_t{GetGValue(c)} << 8) | GetBValue(c); };
    // The point (2, 117) lies just inside the 320 by 120 editor, and (330, 130) lies outside it
    // but within the host.
    EXPECT_EQ(picture.Pixel(2, kPageHeight - 3), packed(face));
    EXPECT_EQ(picture.Pixel(kPageWidth + 10, kPageHeight + 10), packed(work));
    // The value field's white inside.
    RECT field = {};
    GetWindowRect(pageLog.valueField, &field);
    MapWindowPoints(nullptr, host, reinterpret_cast<POINT*>(&field), 2);
    // The rectangle's right and bottom edges are exclusive; four pixels in clears the field's
    // border.
    EXPECT_EQ(picture.Pixel(field.right - 4, field.bottom - 4), packed(GetSysColor(COLOR_WINDOW)));

    const std::string folder = vhost::ProgramFolder() + "..\\screenshots";
    // The result is ignored because the folder may already exist. If it could not be made, writing
    // the picture below fails instead.
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string path = folder + "\\editor_in_test_page.png";
    ASSERT_TRUE(vhost::WritePng(path, picture)) << path;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
    // Encoding the picture again gives the expected length, so a file cut short is noticed.
    EXPECT_EQ(data.nFileSizeLow, vhost::EncodePng(picture).size());

    // Closed before the window is destroyed, so the page is deactivated while its parent still
    // exists.
    m.module.CloseEditor(0);
    DestroyWindow(editor);
}

}  // namespace
