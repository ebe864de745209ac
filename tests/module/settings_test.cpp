// The plug-in's settings through the host's byte stream, with an in-test plug-in.
#include "module/effect_module.h"
#include "tests/module/module_around.h"
#include "tools/host/debug_lines.h"
#include "tools/host/vesk_host.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <numeric>
#include <string>

namespace {

using namespace edtest;

// The pattern runs 3, 10, 17 and so on, modulo 256. Its first zero byte is at index 219 (219 * 7 +
// 3 = 1536), so in the shorter states a zero can't pass for a state byte, and padding is told from
// data.
std::vector<unsigned char> Pattern(size_t size) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    return bytes;
}

// The size of the state and the size max are set apart from one another, so a test can make the
// plug-in announce too much, too little or nothing.
PluginConfig Saving(size_t stateSize, ULONGLONG sizeMax) {
    PluginConfig c;
    c.state = Pattern(stateSize);
    c.sizeMax = sizeMax;
    return c;
}

class SettingsTest : public ::testing::Test {
protected:
    // Runs after the test's locals are gone, so a plug-in still counted here has a reference that
    // was not given back.
    void TearDown() override { EXPECT_EQ(TestPlugin::live, 0); }
};

TEST_F(SettingsTest, RoundTripHandsThePluginBackItsBytesAtTheStart) {
    struct Case {
        size_t state;
        ULONGLONG sizeMax;
    };
    // An exact fit, room to spare, several writes, a size max of 0, one that is far too small, a
    // single full write, and no state without and with room.
    const Case cases[] = {{37, 37}, {37, 64}, {250, 250}, {250, 0}, {1000, 300}, {100, 100}, {0, 0}, {0, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + ", size max " + std::to_string(c.sizeMax));
        vhost::MemoryByteStream host;
        {
            // The saver ends before the loader is made, so what the second plug-in gets can have
            // come through the host's bytes alone.
            ModuleAround saver(Saving(c.state, c.sizeMax));
            saver.module.SaveSettings(&host);
            EXPECT_EQ(saver.plugin->saveCalls, 1);
            EXPECT_EQ(saver.plugin->lastClearDirty, FALSE);
            EXPECT_EQ(saver.plugin->References(), 1);
        }
        EXPECT_EQ(host.sizeCalls, 0);
        EXPECT_EQ(host.readCalls, 0);
        const std::vector<unsigned char> state = Pattern(c.state);
        // The plug-in's bytes first, then the untouched rest of the block.
        ASSERT_GE(host.bytes.size(), std::max<size_t>(c.state, c.sizeMax));
        // The length check before this has to be a fatal one: std::equal reads as many bytes from
        // the host as the state has.
        EXPECT_TRUE(std::equal(state.begin(), state.end(), host.bytes.begin()));
        for (size_t i = c.state; i < host.bytes.size(); ++i) ASSERT_EQ(host.bytes[i], 0) << "byte " << i;
        // In chunks of 100 and a shorter last one.
        EXPECT_EQ(std::accumulate(host.writes.begin(), host.writes.end(), size_t{0}), host.bytes.size());
        // Writes of 100 with a remainder, as 250 gives 100, 100 and 50. An exact multiple ends
        // with a full write, not with an empty one, and an empty block makes no write at all.
        for (size_t i = 0; i < host.writes.size(); ++i) {
            if (i + 1 < host.writes.size()) {
                EXPECT_EQ(host.writes[i], 100);
            }
            EXPECT_GE(host.writes[i], 1);
            EXPECT_LE(host.writes[i], 100);
        }

        ModuleAround loader(PluginConfig{});
        host.Rewind();
        loader.module.LoadSettings(&host);
        EXPECT_EQ(loader.plugin->loadCalls, 1);
        // The plug-in finds its stream at position 0 and gets the padding along with its state, so
        // it has to know by itself where the state ends.
        EXPECT_EQ(loader.plugin->loadPosition, 0u);
        EXPECT_EQ(loader.plugin->loadStreamSize, host.bytes.size());
        EXPECT_EQ(loader.plugin->loaded, host.bytes);
        EXPECT_EQ(loader.plugin->References(), 1);
    }
}

// A Load that answers a failure is said in a line of its own; a success,
// S_FALSE included, is not.
TEST_F(SettingsTest, ALoadThatFailsIsSaidInALine) {
    struct Case {
        HRESULT answer;
        const char* name;
    } cases[] = {{E_FAIL, "E_FAIL"}, {E_INVALIDARG, "E_INVALIDARG"}, {S_OK, nullptr}, {S_FALSE, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "success");
        vhost::DiagnosticCollector collector;
        PluginConfig config;
        config.loadAnswer = c.answer;
        ModuleAround m(config);
        vhost::MemoryByteStream host;
        host.bytes = Pattern(20);
        m.module.LoadSettings(&host);
        EXPECT_EQ(m.plugin->loadCalls, 1);
        const auto lines = collector.Take();
        if (!c.name) {
            // front() is evaluated on failure alone, when there is at least one line.
            EXPECT_TRUE(lines.empty()) << lines.front().text;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].event, "settings-failed");
        EXPECT_EQ(lines[0]["call"], "Load");
        EXPECT_EQ(lines[0]["answer"], c.name);
        EXPECT_FALSE(lines[0]["id"].empty());
    }
}

TEST_F(SettingsTest, StateFillingItsBlockIsWrittenInHundreds) {
    ModuleAround m(Saving(250, 250));
    vhost::MemoryByteStream host;
    m.module.SaveSettings(&host);
    EXPECT_EQ(host.writes, (std::vector<int>{100, 100, 50}));
    EXPECT_EQ(host.bytes, Pattern(250));
}

TEST_F(SettingsTest, SizeMaxOfZeroStillSavesTheWholeState) {
    // A size max of 0 is no limit: the stream grows to the 250 bytes the plug-in writes.
    ModuleAround m(Saving(250, 0));
    vhost::MemoryByteStream host;
    m.module.SaveSettings(&host);
    EXPECT_EQ(host.writes, (std::vector<int>{100, 100, 50}));
    EXPECT_EQ(host.bytes, Pattern(250));
}

TEST_F(SettingsTest, EveryStoredByteIsReadOnceAndHandedOver) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{137}, size_t{4096}}) {
        SCOPED_TRACE(n);
        vhost::MemoryByteStream host;
        host.bytes = Pattern(n);
        ModuleAround m(PluginConfig{});
        m.module.LoadSettings(&host);
        EXPECT_EQ(host.sizeCalls, 1);
        // One call for each stored byte, so the count equals the size, 4096 included.
        EXPECT_EQ(host.readCalls, static_cast<int>(n));
        EXPECT_TRUE(host.writes.empty());
        EXPECT_EQ(m.plugin->loadCalls, 1);
        EXPECT_EQ(m.plugin->loadPosition, 0u);
        EXPECT_EQ(m.plugin->loadStreamSize, n);
        EXPECT_EQ(m.plugin->loaded, host.bytes);
    }
}

TEST_F(SettingsTest, NegativeSizeCountsAsAnEmptyStream) {
    // The host holds 8 bytes but announces a negative size, so a read would show in readCalls.
    // Taken as unsigned, -1 would be 4294967295 bytes, and INT32_MIN has no positive counterpart.
    for (int32_t size : {-1, -250, INT32_MIN}) {
        SCOPED_TRACE(size);
        vhost::MemoryByteStream host;
        host.bytes = Pattern(8);
        host.sizeOverride = &size;
        ModuleAround m(PluginConfig{});
        m.module.LoadSettings(&host);
        EXPECT_EQ(host.readCalls, 0);
        EXPECT_EQ(m.plugin->loadCalls, 1);
        EXPECT_EQ(m.plugin->loadStreamSize, 0u);
        EXPECT_TRUE(m.plugin->loaded.empty());
    }
}

TEST_F(SettingsTest, StreamsAreGivenBackAfterSaveAndLoad) {
    PluginConfig c = Saving(40, 40);
    c.holdStreams = true;
    ModuleAround m(c);
    vhost::MemoryByteStream host;
    m.module.SaveSettings(&host);
    ASSERT_NE(m.plugin->heldStream, nullptr);
    // Release answers the count that is left: 0 means the plug-in's reference was the last one.
    // The pointer is cleared afterwards, so that the check after LoadSettings proves a stream was
    // handed over anew.
    EXPECT_EQ(m.plugin->heldStream->Release(), 0u) << "the module still holds the save stream";
    m.plugin->heldStream = nullptr;

    host.Rewind();
    m.module.LoadSettings(&host);
    ASSERT_NE(m.plugin->heldStream, nullptr);
    EXPECT_EQ(m.plugin->heldStream->Release(), 0u) << "the module still holds the load stream";
    m.plugin->heldStream = nullptr;
}

// A Save that answers a failure may have written part of a record: the host's
// stream gets none of it, and a line says so; an answer that succeeds (S_FALSE
// too) hands over the whole record and says nothing.
TEST_F(SettingsTest, AFailedSaveHandsTheHostNothingAndIsSaid) {
    const CLSID id = {0x5e771a65, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        HRESULT answer;
        const char* code;  // of the line, or null for none
        const char* name;
    };
    const Case cases[] = {
        {S_OK, nullptr, nullptr},
        {S_FALSE, nullptr, nullptr},
        {E_FAIL, "0x80004005", "E_FAIL"},
        {STG_E_MEDIUMFULL, "0x80030070", "STG_E_MEDIUMFULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.answer);
        vhost::DiagnosticCollector lines;
        // 37 bytes of state in a block of 64: a successful save hands over 64 bytes, a failed one
        // not even the 37 that may have been written.
        PluginConfig config = Saving(37, 64);
        config.saveAnswer = c.answer;
        ModuleAround m(config);
        // The line names the plug-in by this identifier, in upper case and braces.
        m.module.classId = id;

        vhost::MemoryByteStream host;
        m.module.SaveSettings(&host);
        EXPECT_EQ(m.plugin->saveCalls, 1);
        const std::vector<vhost::DiagnosticLine> said = lines.Take("settings-failed");
        if (c.code) {
            EXPECT_TRUE(host.writes.empty());
            EXPECT_TRUE(host.bytes.empty());
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said[0]["id"], "{5E771A65-1234-4321-0102-030405060708}");
            EXPECT_EQ(said[0]["call"], "Save");
            EXPECT_EQ(said[0]["code"], c.code);
            EXPECT_EQ(said[0]["answer"], c.name);
        } else {
            EXPECT_EQ(host.bytes.size(), 64u);
            EXPECT_TRUE(said.empty());
        }
        EXPECT_EQ(m.plugin->References(), 1);
    }
}

TEST_F(SettingsTest, WithoutPersistenceNeitherStreamIsTouched) {
    PluginConfig c = Saving(40, 40);
    c.offersPersistence = false;
    ModuleAround m(c);
    vesk::ModulePtr empty(CreateEmptyModule());
    ASSERT_NE(empty, nullptr);
    // The empty module behaves like one whose plug-in doesn't offer persistence: the host's stream
    // is not even asked for its size.
    for (VeskModule* module : {static_cast<VeskModule*>(&m.module), empty.get()}) {
        vhost::MemoryByteStream host;
        host.bytes = Pattern(10);
        module->SaveSettings(&host);
        module->LoadSettings(&host);
        EXPECT_EQ(host.sizeCalls, 0);
        EXPECT_EQ(host.readCalls, 0);
        EXPECT_TRUE(host.writes.empty());
        EXPECT_EQ(host.bytes, Pattern(10));
    }
    EXPECT_EQ(m.plugin->saveCalls, 0);
    EXPECT_EQ(m.plugin->loadCalls, 0);
    EXPECT_EQ(m.plugin->References(), 1);
}

}  // namespace
