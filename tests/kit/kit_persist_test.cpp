// Persistence of the test plug-in's own state and of the kit's parameter
// block through the platform's memory streams, and the kit's self-registration.
#include "tests/plugins/test_plugins.h"
#include "plugins/kit/plugin_kit.h"
#include "platform/owned.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace testplugins;

namespace {

// Saves state to memory streams, inspects the bytes, then loads them whole, extended or damaged to
// see what is restored and what is refused. The helpers turn streams into byte vectors and back,
// so a test can patch a saved state. PersistTest works on the plug-in from the DLL and its probe,
// BlockFilter on the kit's code linked into this program. Where a load should succeed, the
// parameters are changed between save and load, so an old value cannot pass for a restored one.
// The last test writes registry keys and removes them again.
ComPtr<IStream> NewStream() {
    ComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, s.Out());
    return s;
}

void Rewind(IStream* s) {
    LARGE_INTEGER zero = {};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
}

// Takes the length from Stat and reads from the start, whatever the position was; afterwards the
// position is at the end. STATFLAG_NONAME spares the caller a name string to free.
std::vector<unsigned char> Bytes(IStream* s) {
    STATSTG st = {};
    s->Stat(&st, STATFLAG_NONAME);
    std::vector<unsigned char> v(static_cast<size_t>(st.cbSize.QuadPart));
    Rewind(s);
    ULONG got = 0;
    if (!v.empty()) s->Read(v.data(), static_cast<ULONG>(v.size()), &got);
    v.resize(got);
    return v;
}

ComPtr<IStream> StreamOf(const std::vector<unsigned char>& bytes) {
    ComPtr<IStream> s = NewStream();
    ULONG put = 0;
    if (!bytes.empty()) s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &put);
    // Writing leaves the position behind the last byte, so a Load without this would find nothing
    // to read.
    Rewind(s.Get());
    return s;
}

class PersistTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Probe(), nullptr);
        Register(reg, CLSID_Persist, "Test Persist And Pages");
        ResetProbe();
        ASSERT_EQ(CoCreateInstance(CLSID_Persist, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.OutVoid()),
                  S_OK);
        persist = filter.As<IPersistStream>(IID_IPersistStream);
        params = filter.As<plugkit::IPlugKitParameters>(plugkit::IID_IPlugKitParameters);
        ASSERT_TRUE(persist && params);
    }
    void TearDown() override {
        // The members would otherwise be released only after TearDown, when the fixture is
        // destroyed, and the counts below would still include them.
        params.Reset();
        persist.Reset();
        filter.Reset();
        CoFreeUnusedLibraries();
        EXPECT_EQ(Probe()->liveObjects, 0);
        EXPECT_EQ(Probe()->outstandingReferences, 0);
    }
    float Level() {
        // Stays -1 if the call writes nothing, a value none of these tests set.
        float v = -1;
        params->GetParameter(0, &v);
        return v;
    }
    testreg::Registration reg;
    ComPtr<IBaseFilter> filter;
    ComPtr<IPersistStream> persist;
    ComPtr<plugkit::IPlugKitParameters> params;
};

TEST_F(PersistTest, OwnStateRoundTripsAndLoadSeesItFromPositionZero) {
    ULARGE_INTEGER max = {};
    ASSERT_EQ(persist->GetSizeMax(&max), S_OK);
    EXPECT_EQ(max.QuadPart, 250u);
    CLSID id = GUID_NULL;
    EXPECT_EQ(persist->GetClassID(&id), S_OK);
    EXPECT_EQ(id, CLSID_Persist);

    params->SetParameter(0, 0.75f);
    ComPtr<IStream> s = NewStream();
    ASSERT_EQ(persist->Save(s.Get(), FALSE), S_OK);
    EXPECT_EQ(Probe()->lastSaveClearDirty, 0);
    auto saved = Bytes(s.Get());
    ASSERT_EQ(saved.size(), 250u);
    EXPECT_EQ(std::memcmp(saved.data(), "TSTP", 4), 0);
    float level;
    // The level is a float at offset 8, behind the four-letter tag and four more bytes; memcpy
    // reads it whatever its alignment.
    std::memcpy(&level, saved.data() + 8, 4);
    EXPECT_EQ(level, 0.75f);

    params->SetParameter(0, 1.5f);
    // Extra bytes after the state are passed through unread by the format.
    auto record = saved;
    record.insert(record.end(), 30, 0xEE);
    ComPtr<IStream> in = StreamOf(record);
    ASSERT_EQ(persist->Load(in.Get()), S_OK);
    EXPECT_EQ(Level(), 0.75f);
    auto p = Probe();
    EXPECT_EQ(p->loadCalls, 1);
    EXPECT_EQ(p->loadPosition, 0);
    EXPECT_EQ(p->loadStreamSize, 280);
    ASSERT_EQ(p->loadedCount, 280);
    EXPECT_EQ(std::memcmp(p->loadedBytes, record.data(), record.size()), 0);
}

TEST_F(PersistTest, SizesComeFromTheProbe) {
    struct Row {
        LONG stateSize, sizeMax;
    };
    // The limit and the written size are independent: the last row announces 100 bytes and writes
    // 1000, and both numbers must come through as set.
    for (const Row& r : {Row{250, 0}, Row{12, 12}, Row{1000, 100}}) {
        Probe()->stateSize = r.stateSize;
        Probe()->sizeMax = r.sizeMax;
        ULARGE_INTEGER max = {};
        ASSERT_EQ(persist->GetSizeMax(&max), S_OK);
        EXPECT_EQ(max.QuadPart, static_cast<ULONGLONG>(r.sizeMax));
        ComPtr<IStream> s = NewStream();
        ASSERT_EQ(persist->Save(s.Get(), TRUE), S_OK);
        EXPECT_EQ(Bytes(s.Get()).size(), static_cast<size_t>(r.stateSize));
    }
}

TEST_F(PersistTest, ForeignOrShortStateIsRefused) {
    params->SetParameter(0, 0.5f);
    // Nothing at all, then full length without the tag, then the tag with only 12 bytes. The last
    // holds 1.0f at offset 8 in little-endian order, so a level taken from it would show against
    // the 0.5 set above.
    for (const auto& bytes : {std::vector<unsigned char>{}, std::vector<unsigned char>(250, 0),
                              std::vector<unsigned char>{'T', 'S', 'T', 'P', 250, 0, 0, 0, 0, 0, 0x80, 0x3F}}) {
        ComPtr<IStream> s = StreamOf(bytes);
        EXPECT_EQ(persist->Load(s.Get()), E_FAIL) << bytes.size();
        EXPECT_EQ(Level(), 0.5f);
    }
}

// The kit's own parameter block, on a filter made in this program.
class BlockFilter final : public plugkit::AudioFilter {
public:
    BlockFilter() : AudioFilter(MakeSetup()) {}
    // Static because it runs in the constructor's initialiser list, before the base class exists.
    static plugkit::FilterSetup MakeSetup() {
        plugkit::FilterSetup s;
        s.clsid = {0x1234, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
        s.parameters = {{L"Delay", 0.0f, 10.0f, 3.0f}, {L"Mix", -1.0f, 1.0f, 0.0f}};
        return plugkit::Defaults(s);
    }
};

TEST(KitPersistence, ParameterBlockRoundTripsClampsAndRefusesOtherBlocks) {
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(plugkit::CreateObject<BlockFilter>(IID_IPersistStream, persist.OutVoid()), S_OK);
    auto params = persist.As<plugkit::IPlugKitParameters>(plugkit::IID_IPlugKitParameters);
    ULARGE_INTEGER max = {};
    persist->GetSizeMax(&max);
    EXPECT_EQ(max.QuadPart, 16u);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    // Out of range is no error: 99 is held to the limit 10 and the call succeeds. An index past
    // the two parameters, as with 2 below, is refused instead.
    EXPECT_EQ(params->SetParameter(0, 99.0f), S_OK);
    float v = 0;
    params->GetParameter(0, &v);
    EXPECT_EQ(v, 10.0f);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    params->SetParameter(1, -0.5f);
    EXPECT_EQ(params->SetParameter(2, 1.0f), E_INVALIDARG);

    ComPtr<IStream> s = NewStream();
    ASSERT_EQ(persist->Save(s.Get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    auto bytes = Bytes(s.Get());
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(std::memcmp(bytes.data(), "PKIT", 4), 0);

    params->SetParameter(0, 1.0f);
    params->SetParameter(1, 1.0f);
    ComPtr<IStream> in = StreamOf(bytes);
    ASSERT_EQ(persist->Load(in.Get()), S_OK);
    params->GetParameter(0, &v);
    EXPECT_EQ(v, 10.0f);
    params->GetParameter(1, &v);
    EXPECT_EQ(v, -0.5f);

    auto wrongCount = bytes;
    // Byte 4 becomes 3 although the filter has two parameters; the other block loses the last 4 of
    // its 16 bytes. The 4.0 set before each load must survive, whereas a partly applied block
    // could leave the saved 10.
    wrongCount[4] = 3;
    auto shortBlock = bytes;
    shortBlock.resize(12);
    for (const auto& b : {wrongCount, shortBlock}) {
        params->SetParameter(0, 4.0f);
        ComPtr<IStream> bad = StreamOf(b);
        EXPECT_EQ(persist->Load(bad.Get()), E_FAIL);
        params->GetParameter(0, &v);
        EXPECT_EQ(v, 4.0f);
    }
}

TEST(KitRegistration, WritesClassServerCategoryAndPinsAndRemovesThem) {
    // A new identifier keeps the keys apart from registered classes, so the removal below touches
    // only this test's own.
    GUID id = testreg::NewGuid();
    std::string text = testreg::GuidText(id);
    std::string cls = "CLSID\\" + text;
    std::string instance = std::string("CLSID\\") + testreg::kLegacyFilterCategory + "\\Instance\\" + text;
    ASSERT_EQ(plugkit::RegisterFilter(id, L"Kit Registration Test"), S_OK);
    char self[MAX_PATH] = {};
    // The kit is linked into this program, so the server path it writes is the program's own file.
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    EXPECT_EQ(testreg::StringValue(HKEY_CLASSES_ROOT, cls, nullptr), "Kit Registration Test");
    EXPECT_EQ(testreg::StringValue(HKEY_CLASSES_ROOT, cls + "\\InprocServer32", nullptr), self);
    EXPECT_EQ(testreg::StringValue(HKEY_CLASSES_ROOT, cls + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_TRUE(testreg::KeyExists(HKEY_CLASSES_ROOT, cls + "\\Pins\\In"));
    EXPECT_TRUE(testreg::KeyExists(HKEY_CLASSES_ROOT, cls + "\\Pins\\Out"));
    EXPECT_EQ(testreg::StringValue(HKEY_CLASSES_ROOT, instance, "FriendlyName"), "Kit Registration Test");
    EXPECT_EQ(testreg::StringValue(HKEY_CLASSES_ROOT, instance, "CLSID"), text);
    EXPECT_EQ(plugkit::UnregisterFilter(id), S_OK);
    EXPECT_FALSE(testreg::KeyExists(HKEY_CLASSES_ROOT, cls));
    EXPECT_FALSE(testreg::KeyExists(HKEY_CLASSES_ROOT, instance));
    EXPECT_EQ(plugkit::UnregisterFilter(id), S_OK) << "nothing left to remove is no failure";

    ASSERT_EQ(plugkit::RegisterServerClass(id, L"Kit Page"), S_OK);
    EXPECT_EQ(testreg::StringValue(HKEY_CLASSES_ROOT, cls + "\\InprocServer32", nullptr), self);
    // A plain server class, such as a page, gets no entry under the filter category.
    EXPECT_FALSE(testreg::KeyExists(HKEY_CLASSES_ROOT, instance));
    EXPECT_EQ(plugkit::UnregisterServerClass(id), S_OK);
    EXPECT_FALSE(testreg::KeyExists(HKEY_CLASSES_ROOT, cls));
}

}  // namespace
