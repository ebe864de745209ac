// The editor and the settings as the host sees them: modules made through the
// DLL's handler for the test plug-ins, in real windows.
#include "tests/module/editor_fixtures.h"
#include "tests/plugins/test_plugins.h"
#include "tests/support/test_registry.h"
#include "tools/host/png_writer.h"
#include "tools/host/vesk_host.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace testplugins;

// Each test works with modules from the real DLL and a real host window. The plug-ins report
// through one shared probe, and TearDown compares its counts so that an object, page or filter
// left alive fails the test that leaked it.
class EditorThroughDll : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Module(), nullptr) << DllPath();
        ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
        Register(registry, CLSID_Persist, "Test Persist And Pages");
        Register(registry, CLSID_NoPages, "Test No Pages");
        Register(registry, CLSID_PassThrough, "Test Pass Through");
        RegisterPage(registry);
        handler.reset(dll.CreateAdapterHandler());
        ASSERT_NE(handler, nullptr);
        // Listing comes before the probe is reset and the objects are counted, so whatever it
        // creates is not charged to the test.
        handler->ListPlugins();
        ResetProbe();
        // The count of living objects need not be zero here, so TearDown compares with this value.
        startObjects = Probe()->liveObjects;
        host = edtest::CreateHostWindow(520, 240);
        ASSERT_NE(host, nullptr);
    }
    void TearDown() override {
        // The order matters: the modules let go of their plug-ins and pages while the host window
        // still exists, then the window takes its remaining children with it, and the pump handles
        // what is still queued. The counts are read after that.
        modules.clear();
        DestroyWindow(host);
        edtest::PumpMessages();
        TestPluginProbe* probe = Probe();
        EXPECT_EQ(probe->liveObjects, startObjects) << "plug-in objects left alive";
        EXPECT_EQ(probe->pagesCreated, probe->pagesDestroyed);
        EXPECT_EQ(probe->filtersCreated, probe->filtersDestroyed);
    }

    // Checks first that the handler lists the class, so that a registration problem is reported as
    // such. The fixture owns the module; the pointer returned stays good until modules is cleared,
    // even when the vector grows. It can be null, so callers check it.
    VeskModule* Create(const GUID& clsid) {
        const std::string text = testreg::GuidText(clsid);
        if (vhost::FindListed(*handler, text) < 0) {
            ADD_FAILURE() << text << " is not listed";
            return nullptr;
        }
        modules.emplace_back(handler->CreateModuleForClassIdText(text.c_str()));
        EXPECT_NE(modules.back(), nullptr);
        return modules.back().get();
    }

    static HWND SliderIn(HWND page) { return FindWindowExA(page, nullptr, TRACKBAR_CLASSA, nullptr); }

    testreg::Registration registry;
    vhost::AdapterLibrary dll;
    vesk::HandlerPtr handler;
    std::vector<vesk::ModulePtr> modules;  // destroyed before the handler and the DLL
    LONG startObjects = 0;
    HWND host = nullptr;
};

TEST_F(EditorThroughDll, SecondPageOpensInTheEditorWindowAndItsSliderMovesTheLevel) {
    VeskModule* module = Create(CLSID_Persist);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->HasEditor(0));
    EXPECT_TRUE(module->HasEditor(1));
    // The plug-in has two pages. HasEditor says yes for page 0 as well, although that page cannot
    // be created and OpenEditor fails on it below.
    EXPECT_FALSE(module->HasEditor(2));

    // The first page is not registered: no page, no window.
    EXPECT_EQ(module->OpenEditor(0, host), nullptr);
    EXPECT_TRUE(edtest::EditorWindowsIn(host).empty());
    EXPECT_EQ(Probe()->pagesCreated, 0);

    HWND editor = module->OpenEditor(1, host);
    ASSERT_NE(editor, nullptr);
    TestPluginProbe* probe = Probe();
    EXPECT_EQ(probe->pagesCreated, 1);
    EXPECT_EQ(probe->pageActivations, 1);
    EXPECT_EQ(probe->pageParent, editor);
    EXPECT_EQ(GetParent(editor), host);
    char name[64] = {};
    GetClassNameA(editor, name, sizeof name);
    EXPECT_STREQ(name, "QuorvelDXGUIWnd1");
    // The window belongs to the adapter DLL, not to the test program or the plug-in.
    EXPECT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrA(editor, GWLP_HINSTANCE)), dll.Module());
    GetWindowTextA(editor, name, sizeof name);
    EXPECT_STREQ(name, "ParamWindow");
    // The whole style is compared. WS_VISIBLE is not among its bits, so showing the window is left
    // to the host.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(editor, GWL_STYLE)), 0x46010000u);
    EXPECT_FALSE(IsWindowVisible(editor));

    // The editor sits at the host's top left with the page's size.
    RECT place = {}, page = {};
    GetWindowRect(editor, &place);
    // GetWindowRect answers in screen coordinates, so the rectangle's two corners are mapped into
    // the host's client area. The page's rectangle is not mapped because only its size is used.
    MapWindowPoints(nullptr, host, reinterpret_cast<POINT*>(&place), 2);
    GetWindowRect(probe->pageWindow, &page);
    EXPECT_EQ(place.left, 0);
    EXPECT_EQ(place.top, 0);
    EXPECT_EQ(place.right - place.left, page.right - page.left);
    EXPECT_EQ(place.bottom - place.top, page.bottom - page.top);
    EXPECT_GT(page.right - page.left, 100);

    // The page's controls live inside the editor and change the plug-in directly.
    HWND slider = SliderIn(probe->pageWindow);
    ASSERT_NE(slider, nullptr);
    EXPECT_TRUE(IsChild(editor, slider));
    // The End key sends the slider to its maximum, and the slider tells its parent page by a
    // message. SendMessage returns after the page has handled it, so the probe can be read without
    // pumping messages.
    SendMessageA(slider, WM_KEYDOWN, VK_END, 0);
    SendMessageA(slider, WM_KEYUP, VK_END, 0);
    EXPECT_GT(probe->parameterChanges, 0);
    EXPECT_FLOAT_EQ(probe->parameter, 2.0f);

    // Closing ends the page but leaves the window. The second close further down finds no open
    // page and must not deactivate it again.
    module->CloseEditor(0);
    EXPECT_EQ(probe->pageDeactivations, 1);
    EXPECT_EQ(probe->pagesDestroyed, 1);
    EXPECT_TRUE(IsWindow(editor)) << "the host destroys the editor window";
    module->CloseEditor(0);
    EXPECT_EQ(probe->pageDeactivations, 1);
    DestroyWindow(editor);
}

// A host that opens the editor again without closing it: the open page is
// closed (deactivated and given back) before the new one is shown; a failed
// second open leaves the open page as it is.
TEST_F(EditorThroughDll, OpeningAgainWithoutClosingClosesTheOpenPageFirst) {
    VeskModule* module = Create(CLSID_Persist);
    ASSERT_NE(module, nullptr);
    HWND first = module->OpenEditor(1, host);
    ASSERT_NE(first, nullptr);
    TestPluginProbe* probe = Probe();
    // The failing open comes while page 1 is showing. The count below shows that the open page is
    // not touched until the new one is known to work.
    EXPECT_EQ(module->OpenEditor(0, host), nullptr);  // that page is not registered
    EXPECT_EQ(probe->pageDeactivations, 0);
    HWND second = module->OpenEditor(1, host);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(probe->pagesCreated, 2);
    EXPECT_EQ(probe->pageDeactivations, 1);
    // Two pages were created and one destroyed: the first was given back during the second open,
    // and the second stays until CloseEditor.
    EXPECT_EQ(probe->pagesDestroyed, 1);
    EXPECT_EQ(probe->pageActivations, 2);
    EXPECT_EQ(probe->pageParent, second);
    module->CloseEditor(0);
    EXPECT_EQ(probe->pageDeactivations, 2);
    EXPECT_EQ(probe->pagesDestroyed, 2);
    // The module closed the pages but not the windows, so both are destroyed here.
    DestroyWindow(first);
    DestroyWindow(second);
}

TEST_F(EditorThroughDll, PluginsWithoutPagesAndTheEmptyModuleHaveNoEditor) {
    // This module comes straight from the DLL and has no plug-in behind it. It must answer like a
    // plug-in that has no pages.
    vesk::ModulePtr empty(dll.CreateVeskModule());
    ASSERT_NE(empty, nullptr);
    for (VeskModule* module : {Create(CLSID_NoPages), Create(CLSID_PassThrough), empty.get()}) {
        ASSERT_NE(module, nullptr);
        EXPECT_FALSE(module->HasEditor(0));
        EXPECT_EQ(module->OpenEditor(0, host), nullptr);
        EXPECT_TRUE(edtest::EditorWindowsIn(host).empty());
        // Closing without an open editor must do nothing.
        module->CloseEditor(0);
    }
    EXPECT_EQ(Probe()->pagesCreated, 0);
}

TEST_F(EditorThroughDll, SettingsGoToTheHostInHundredsAndComeBackWhole) {
    // state is the number of bytes the plug-in saves, sizeMax the size it announces beforehand,
    // and writes the pieces that should reach the host's stream.
    struct Case {
        LONG state;
        LONG sizeMax;
        std::vector<int> writes;
    };
    // 250 bytes arrive as 100 + 100 + 50. The second case announces 0 and must still arrive whole,
    // so the announced size must not limit what is saved. 12 bytes fit in a single write.
    const Case cases[] = {{250, 250, {100, 100, 50}}, {250, 0, {100, 100, 50}}, {12, 12, {12}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " in " + std::to_string(c.sizeMax));
        // The sizes are set after the reset and before the modules are made, and the counters
        // start from zero for each case.
        ResetProbe();
        Probe()->stateSize = c.state;
        Probe()->sizeMax = c.sizeMax;
        VeskModule* saver = Create(CLSID_Persist);
        ASSERT_NE(saver, nullptr);
        vhost::MemoryByteStream stream;
        saver->SaveSettings(&stream);
        TestPluginProbe* probe = Probe();
        EXPECT_EQ(probe->saveCalls, 1);
        // Saving for the host must leave the plug-in's own changed mark alone.
        EXPECT_EQ(probe->lastSaveClearDirty, FALSE);
        EXPECT_EQ(stream.writes, c.writes);
        ASSERT_EQ(stream.bytes.size(), static_cast<size_t>(c.state));
        EXPECT_EQ(std::memcmp(stream.bytes.data(), "TSTP", 4), 0) << "the plug-in's own format, nothing added";

        VeskModule* loader = Create(CLSID_Persist);
        ASSERT_NE(loader, nullptr);
        stream.Rewind();
        loader->LoadSettings(&stream);
        EXPECT_EQ(stream.sizeCalls, 1);
        // The host's stream is read one byte per call, so the number of calls equals the number of
        // bytes, while its size is asked for once.
        EXPECT_EQ(stream.readCalls, c.state);
        EXPECT_EQ(probe->loadCalls, 1);
        EXPECT_EQ(probe->lastLoadResult, S_OK);
        // The plug-in gets a stream that stands at its start and holds exactly the saved bytes,
        // whatever the host's stream does.
        EXPECT_EQ(probe->loadPosition, 0);
        EXPECT_EQ(probe->loadStreamSize, c.state);
        ASSERT_EQ(probe->loadedCount, c.state);
        EXPECT_EQ(std::memcmp(probe->loadedBytes, stream.bytes.data(), stream.bytes.size()), 0);
        // Ends this case's modules before the next one resets the probe, so that no old object
        // reports into the new counts.
        modules.clear();
    }
}

TEST_F(EditorThroughDll, LevelSetInTheEditorReachesAnotherModuleThroughTheHostsStream) {
    VeskModule* first = Create(CLSID_Persist);
    VeskModule* second = Create(CLSID_Persist);
    ASSERT_TRUE(first && second);
    vhost::RecordingEngine engine;
    first->AttachToHost(&engine);
    second->AttachToHost(&engine);

    HWND editor = first->OpenEditor(1, host);
    ASSERT_NE(editor, nullptr);
    // The probe is shared by the plug-ins of both modules. Its page window is the right one here
    // because the first module's editor is the only one opened.
    HWND slider = SliderIn(Probe()->pageWindow);
    ASSERT_NE(slider, nullptr);
    SendMessageA(slider, WM_KEYDOWN, VK_END, 0);  // level 2.0
    SendMessageA(slider, WM_KEYUP, VK_END, 0);
    first->CloseEditor(0);
    DestroyWindow(editor);

    vhost::MemoryByteStream stream;
    first->SaveSettings(&stream);
    // Saving left the stream at its end, and loading has to begin at the first byte.
    stream.Rewind();
    second->LoadSettings(&stream);
    ASSERT_EQ(Probe()->lastLoadResult, S_OK);

    // The second module's plug-in now doubles what the host sends it.
    std::vector<double> block = {1000.0, -2000.0, 3000.0, -4000.0};
    // Four values in two channels make two frames. The factor of 2.0 was never set on this module
    // directly, so it can only have come through the stream.
    ASSERT_TRUE(engine.ProcessInterleaved(second, block.data(), 2, 2));
    EXPECT_NEAR(block[0], 2000.0, 0.01);
    EXPECT_NEAR(block[1], -4000.0, 0.01);
    EXPECT_NEAR(block[2], 6000.0, 0.01);
    EXPECT_NEAR(block[3], -8000.0, 0.01);
}

TEST_F(EditorThroughDll, PluginsWithoutPersistenceAndTheEmptyModuleTouchNeitherStream) {
    vesk::ModulePtr empty(dll.CreateVeskModule());
    ASSERT_NE(empty, nullptr);
    for (VeskModule* module : {Create(CLSID_PassThrough), empty.get()}) {
        ASSERT_NE(module, nullptr);
        vhost::MemoryByteStream stream;
        // The stream holds bytes that could be read, so the zero counts below mean that the module
        // did not try, not that there was nothing to get.
        stream.bytes = {'T', 'S', 'T', 'P'};
        module->SaveSettings(&stream);
        module->LoadSettings(&stream);
        EXPECT_EQ(stream.sizeCalls, 0);
        EXPECT_EQ(stream.readCalls, 0);
        EXPECT_TRUE(stream.writes.empty());
    }
}

TEST_F(EditorThroughDll, PictureOfTheOpenEditorInAHostWindow) {
    VeskModule* module = Create(CLSID_Persist);
    ASSERT_NE(module, nullptr);
    SetWindowTextA(host, "Host");
    ShowWindow(host, SW_SHOWNORMAL);
    HWND editor = module->OpenEditor(1, host);
    ASSERT_NE(editor, nullptr);
    HWND slider = SliderIn(Probe()->pageWindow);
    ASSERT_NE(slider, nullptr);
    for (int i = 0; i < 3; ++i) {  // three pages away from 1.0
        SendMessageA(slider, WM_KEYDOWN, VK_PRIOR, 0);
        SendMessageA(slider, WM_KEYUP, VK_PRIOR, 0);
    }
    ShowWindow(editor, SW_SHOW);  // the host shows what it was given
    // The windows are painted within this call, so the capture below does not depend on a paint
    // message arriving in time.
    RedrawWindow(host, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    edtest::PumpMessages();

    vhost::Picture picture = vhost::CaptureClientArea(host);
    ASSERT_FALSE(picture.Empty());
    // The editor's area differs from the host's own background around it, and the slider shows.
    RECT place = {}, thumb = {};
    GetWindowRect(editor, &place);
    MapWindowPoints(nullptr, host, reinterpret_cast<POINT*>(&place), 2);
    // There must be free host area to the right of the editor, otherwise the background pixel
    // taken next could lie inside the editor.
    ASSERT_LT(place.right + 10, picture.width);
    const uint32_t background = picture.Pixel(picture.width - 5, picture.height - 5);
    EXPECT_NE(picture.Pixel(place.left + 3, place.bottom - 3), background);
    SendMessageA(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    // The slider reports its thumb in its own coordinates. They are mapped to the host's client
    // area, which is what the picture shows.
    MapWindowPoints(slider, host, reinterpret_cast<POINT*>(&thumb), 2);
    std::vector<uint32_t> colours;
    // One row of pixels across the middle of the thumb. If nothing were drawn the row would have a
    // single colour, so one pixel that differs from the first is enough.
    for (int x = thumb.left; x < thumb.right; ++x) colours.push_back(picture.Pixel(x, (thumb.top + thumb.bottom) / 2));
    EXPECT_GT(std::count_if(colours.begin(), colours.end(), [&](uint32_t c) { return c != colours.front(); }), 0)
        << "the slider's thumb is drawn";

    const std::string folder = vhost::ProgramFolder() + "..\\screenshots";
    // The result is not checked because the folder may already exist. If it cannot be made,
    // writing the picture fails below.
    CreateDirectoryA(folder.c_str(), nullptr);
    EXPECT_TRUE(vhost::WritePng(folder + "\\editor.png", picture));
    module->CloseEditor(0);
    DestroyWindow(editor);
}

}  // namespace
