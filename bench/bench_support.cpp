#include "bench/bench.h"
#include "bench/bench_plugins.h"
#include "tests/support/test_registry.h"

#include <cstdio>
#include <cstring>

namespace bench {

void HostSide::Open(const std::string& path, const char* noHandler) {
    if (!library.Load(path)) {
        loadError = library.Error();
        return;
    }
    handler.reset(library.CreateAdapterHandler());
    if (!handler) loadError = noHandler;
}

int HostSide::FindPlugin(const std::string& classIdText) const {
    return handler ? vhost::FindListed(*handler, classIdText) : -1;
}

vesk::ModulePtr HostSide::CreateAttached(const std::string& classIdText) {
    if (!handler) return nullptr;
    vesk::ModulePtr module(handler->CreateModuleForClassIdText(classIdText.c_str()));
    if (!module) return nullptr;
    engine.registrations.clear();
    module->AttachToHost(&engine);
    return module;
}

namespace {

// Identifiers the benchmark registers under: fixed, so that a run cut short
// leaves entries the next run overwrites instead of piling up.
GUID BenchGuid(uint32_t group, uint32_t index) {
    GUID g = {0xB3C40000u | group, 0x0B3C, 0x4B3C, {0x8B, 0x3C, 0, 0, 0, 0, 0, 0}};
    g.Data4[4] = static_cast<BYTE>(index >> 24);
    g.Data4[5] = static_cast<BYTE>(index >> 16);
    g.Data4[6] = static_cast<BYTE>(index >> 8);
    g.Data4[7] = static_cast<BYTE>(index);
    return g;
}

const std::string kInstances = std::string("CLSID\\") + testreg::kLegacyFilterCategory + "\\Instance\\";

// Owns registry trees written directly, for entries test_registry cannot express.
struct Trees {
    std::vector<std::pair<HKEY, std::string>> paths;
    ~Trees() {
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) testreg::DeleteTree(it->first, it->second);
    }
};

}  // namespace

std::shared_ptr<void> RegisterPlugins(PluginSet* set) {
    *set = PluginSet();
    auto reg = std::make_shared<testreg::Registration>();
    auto trees = std::make_shared<Trees>();

    // The platform's sample grabber as a plug-in: Pins keys on its class and a
    // category entry of our own under a name outside the exclusion list. Its
    // own category entry, if any, is left as it is.
    std::string grabber = testreg::GuidText(CLSID_SampleGrabberFilter);
    if (testreg::KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + grabber + "\\InprocServer32")) {
        std::string pins = "CLSID\\" + grabber + "\\Pins";
        if (!testreg::KeyExists(HKEY_CLASSES_ROOT, pins)) {
            testreg::CreateKey(HKEY_CLASSES_ROOT, pins + "\\In");
            testreg::CreateKey(HKEY_CLASSES_ROOT, pins + "\\Out");
            trees->paths.push_back({HKEY_CLASSES_ROOT, pins});
        }
        std::string entry = kInstances + testreg::GuidText(BenchGuid(1, 0));
        testreg::SetString(HKEY_CLASSES_ROOT, entry, "FriendlyName", "Bench Platform Grabber");
        testreg::SetString(HKEY_CLASSES_ROOT, entry, "CLSID", grabber);
        trees->paths.push_back({HKEY_CLASSES_ROOT, entry});
        set->grabber = grabber;
    }

    std::string why;
    if (RegisterTestPlugins(*reg, &set->passThrough, &set->direct, &set->quiet, &why)) {
        set->why.clear();
    } else {
        set->why = why;
    }
    if (!RegisterTestDmos(*reg, &set->dmo, &set->dmoBuffers, &why) && set->why.empty()) set->why = why;
    return std::shared_ptr<void>(new std::pair<decltype(reg), decltype(trees)>(reg, trees),
                                 [](void* p) { delete static_cast<std::pair<std::shared_ptr<testreg::Registration>,
                                                                            std::shared_ptr<Trees>>*>(p); });
}

std::shared_ptr<void> RegisterScanFilters(int count) {
    auto reg = std::make_shared<testreg::Registration>();
    for (int i = 0; i < count; ++i) {
        testreg::FilterRecord filter;
        filter.clsid = BenchGuid(2, static_cast<uint32_t>(i));
        char name[64];
        std::snprintf(name, sizeof name, "Bench Scan Filter %04d", i);
        filter.friendlyName = name;
        filter.pins = {"In", "Out"};
        reg->AddFilter(filter);
    }
    return reg;
}

std::string FindCommandLineHost() {
    std::string path = vhost::ProgramFolder() + BENCH_CLI_NAME;
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
    return std::string();
}

std::string FolderOfResults() {
    // <build>/bin/ holds the program; the results go to <build>/bench/.
    return vhost::ProgramFolder() + "..\\bench\\";
}

}  // namespace bench
