// The parameter page of the test plug-in, created through the component
// runtime and activated in a real window under the test display.
#include "tests/plugins/test_plugins.h"
#include "plugins/kit/plugin_kit.h"
#include "platform/owned.h"
#include "tools/host/png_writer.h"
#include "tools/host/vesk_host.h"

#include <gtest/gtest.h>
#include <commctrl.h>

#include <string>
#include <vector>

using namespace testplugins;

namespace {

// Drives a parameter page step by step, as a property frame would, and checks that the page, the
// plug-in and the probe agree. CountingSite takes the frame's place: it lives on the test's stack,
// so references are only counted and Release frees nothing. The fixture registers the plug-ins and
// the page and makes the parent window. The page must be given its object before it is activated,
// and loses object and site before it is released. Changes are caused through window messages to
// the controls and read back through the parameter interface.
class CountingSite final : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IPropertyPageSite) {
            *out = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP OnStatusChange(DWORD flags) override {
        ++changes;
        lastFlags = flags;
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* id) override {
        *id = GetUserDefaultLCID();
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
    LONG refs = 0;
    int changes = 0;
    DWORD lastFlags = 0;
};

std::wstring ClassOf(HWND h) {
    wchar_t name[64] = {};
    // The zeroed buffer makes a failed call yield an empty string; longer names are cut to 63
    // characters.
    GetClassNameW(h, name, 64);
    return name;
}

std::wstring TextOf(HWND h) {
    wchar_t text[64] = {};
    GetWindowTextW(h, text, 64);
    return text;
}

// Handles what is queued for this thread and returns without waiting, so a test can go on once
// painting and posted input are done.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Saves what the window shows as a PNG next to the tests, for a person to look at.
void SaveWindow(HWND window, const std::string& path) {
    // Paints the window and its children at once, so that the capture does not catch controls
    // still waiting for their first paint.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump();
    vhost::WritePng(path, vhost::CaptureClientArea(window));
}

// What a parameter's edit field shows, for values small and large.
TEST(ParameterPageText, ThreeSignificantDigitsAndLargeValuesWrittenOut) {
    // Below 1000 three significant digits are enough, as with 4.01. From 1000 on the whole number
    // is written out: 1234.4 gives 1234, where the printf format %.3g would give 1.23e+03.
    struct Case {
        float value;
        const wchar_t* text;
    } cases[] = {{0.0f, L"0"},       {1.0f, L"1"},         {0.4f, L"0.4"},       {4.01f, L"4.01"},
                 {-6.0f, L"-6"},     {250.0f, L"250"},     {999.0f, L"999"},     {1000.0f, L"1000"},
                 {1234.4f, L"1234"}, {12000.0f, L"12000"}, {-20000.0f, L"-20000"}};
    for (const Case& c : cases) {
        wchar_t text[32] = {};
        plugkit::ParameterPage::FormatValue(c.value, text, 32);
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Probe(), nullptr);
        Register(reg, CLSID_Persist, "Test Persist And Pages");
        Register(reg, CLSID_NoPages, "Test No Pages");
        RegisterPage(reg);
        ResetProbe();
        // Made visible because IsWindowVisible, asked of the page later, is true only when its
        // parents are visible too.
        parent = CreateWindowExW(0, L"STATIC", L"Test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 640, 400,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_TRUE(parent);
    }
    void TearDown() override {
        DestroyWindow(parent);
        CoFreeUnusedLibraries();
        EXPECT_EQ(Probe()->liveObjects, 0);
        EXPECT_EQ(Probe()->outstandingReferences, 0);
    }
    testreg::Registration reg;
    HWND parent = nullptr;
};

TEST_F(PageTest, PluginListsAMissingPageThenTheRealOne) {
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(CoCreateInstance(CLSID_Persist, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.OutVoid()), S_OK);
    auto pages = f.As<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
    ASSERT_TRUE(pages);
    CAUUID ids = {};
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    ASSERT_EQ(ids.cElems, 2u);
    EXPECT_EQ(ids.pElems[0], CLSID_MissingPage);
    EXPECT_EQ(ids.pElems[1], CLSID_ParameterPage);
    // GetPages hands over one task-memory block that the caller frees; the identifiers lie inside
    // it and need no release of their own.
    CoTaskMemFree(ids.pElems);

    ComPtr<IPropertyPage> page;
    EXPECT_EQ(CoCreateInstance(CLSID_MissingPage, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                               IID_IPropertyPage, page.OutVoid()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_ParameterPage, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                               IID_IPropertyPage, page.OutVoid()),
              S_OK);

    ComPtr<IBaseFilter> none;
    ASSERT_EQ(CoCreateInstance(CLSID_NoPages, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, none.OutVoid()), S_OK);
    auto nonePages = none.As<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
    ASSERT_TRUE(nonePages);
    // Cleared so that pElems no longer holds the array freed above, which the last CoTaskMemFree
    // would free twice if GetPages left it alone. Freeing null is allowed.
    ids = {};
    EXPECT_EQ(nonePages->GetPages(&ids), S_OK);
    EXPECT_EQ(ids.cElems, 0u);
    CoTaskMemFree(ids.pElems);
}

TEST_F(PageTest, PageBuildsASliderAndAnEditFieldThatChangeTheLevel) {
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(CoCreateInstance(CLSID_Persist, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.OutVoid()), S_OK);
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_ParameterPage, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                               IID_IPropertyPage, page.OutVoid()),
              S_OK);
    CountingSite site;
    EXPECT_EQ(page->SetPageSite(&site), S_OK);
    EXPECT_EQ(site.refs, 1);
    RECT rect = {0, 0, 100, 100};
    EXPECT_EQ(page->Activate(parent, &rect, FALSE), E_UNEXPECTED) << "no object yet";
    IUnknown* objects[1] = {f.Get()};
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);

    PROPPAGEINFO info = {};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, L"Test parameters");
    SIZE expected = plugkit::ParameterPage::PageSize(1);
    EXPECT_EQ(info.size.cx, expected.cx);
    EXPECT_EQ(info.size.cy, expected.cy);
    EXPECT_GT(info.size.cx, 300);
    CoTaskMemFree(info.pszTitle);

    rect = {0, 0, info.size.cx, info.size.cy};
    ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);
    ASSERT_EQ(page->Show(SW_SHOW), S_OK);
    Pump();
    // IPropertyPage gives no access to its window, so the handle comes from the probe.
    HWND window = Probe()->pageWindow;
    ASSERT_TRUE(IsWindow(window));
    EXPECT_EQ(GetParent(window), parent);
    EXPECT_TRUE(IsWindowVisible(window));
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, info.size.cx);
    EXPECT_EQ(client.bottom, info.size.cy);

    HWND label = GetDlgItem(window, plugkit::ParameterPage::LabelId(0));
    HWND slider = GetDlgItem(window, plugkit::ParameterPage::SliderId(0));
    HWND edit = GetDlgItem(window, plugkit::ParameterPage::EditId(0));
    ASSERT_TRUE(slider && edit && label);
    EXPECT_EQ(ClassOf(slider), L"msctls_trackbar32");
    EXPECT_EQ(ClassOf(edit), L"Edit");
    EXPECT_EQ(TextOf(label), L"Level");
    // The slider spreads the range 0 to 2 over positions 0 to 1000, so 0.5 lands on 250 and 2 on
    // 1000.
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 500) << "1.0 of 0..2";
    EXPECT_EQ(TextOf(edit), L"1");
    SaveWindow(parent, vhost::ProgramFolder() + "kit_parameter_page.png");

    auto params = f.As<plugkit::IPlugKitParameters>(plugkit::IID_IPlugKitParameters);
    ASSERT_TRUE(params);
    float level = 0;

    // The slider, as a user moves it with the keyboard.
    SetFocus(slider);
    // End sends the trackbar to its maximum. The message goes straight to the control, so the
    // change does not depend on real keyboard input.
    SendMessageW(slider, WM_KEYDOWN, VK_END, 0);
    SendMessageW(slider, WM_KEYUP, VK_END, 0);
    Pump();
    params->GetParameter(0, &level);
    EXPECT_FLOAT_EQ(level, 2.0f);
    EXPECT_FLOAT_EQ(Probe()->parameter, 2.0f);
    EXPECT_EQ(TextOf(edit), L"2");
    EXPECT_GE(site.changes, 1);
    EXPECT_EQ(site.lastFlags, static_cast<DWORD>(PROPPAGESTATUS_DIRTY));
    EXPECT_EQ(page->IsPageDirty(), S_OK);

    SendMessageW(slider, WM_KEYDOWN, VK_HOME, 0);
    Pump();
    params->GetParameter(0, &level);
    EXPECT_FLOAT_EQ(level, 0.0f);

    // The edit field: a number moves the slider; text that is no number is left alone.
    SetWindowTextW(edit, L"0.5");
    Pump();
    params->GetParameter(0, &level);
    EXPECT_FLOAT_EQ(level, 0.5f);
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 250);
    // Setting the text of a single-line edit field sends its change notice before the call
    // returns, so the level can be read without pumping.
    SetWindowTextW(edit, L"abc");
    params->GetParameter(0, &level);
    EXPECT_FLOAT_EQ(level, 0.5f);
    SetWindowTextW(edit, L"7");
    params->GetParameter(0, &level);
    EXPECT_FLOAT_EQ(level, 2.0f) << "clamped to the range";
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 1000);

    // The level already changed as the controls moved; Apply is checked here for resetting the
    // dirty state.
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(Probe()->pageDeactivations, 1);
    EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);

    // A second activation builds the controls again, showing the current value.
    ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);
    // The earlier handle went with the first window and must be fetched anew. Position 1000 shows
    // that the level of 2 was kept by the plug-in, not by the controls.
    slider = GetDlgItem(Probe()->pageWindow, plugkit::ParameterPage::SliderId(0));
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 1000);
    EXPECT_EQ(page->Deactivate(), S_OK);

    page->SetObjects(0, nullptr);
    // The site is declared after the page and so is destroyed first; the page must let go of its
    // pointer before that.
    page->SetPageSite(nullptr);
    EXPECT_EQ(site.refs, 0);
    params.Reset();
    // Drops the last reference held here, so the count below shows that the page itself was
    // destroyed.
    page.Reset();
    EXPECT_EQ(Probe()->pagesDestroyed, 1);
}

}  // namespace
