// Shared pieces of the catalogue tests: identifiers in a known order, the
// listing as the host sees it, and the category as the device enumerator walks it.
#pragma once

#include "tests/support/test_registry.h"
#include "tools/host/vesk_host.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cattest {

// Identifiers whose texts sort (and so enumerate) in the order of n, after
// every filter the platform registers.
inline GUID OrderedId(unsigned n, unsigned short group = 0x7E57) {
    GUID g = {0xFFFF0000u + n, group, 0xC47A, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
    return g;
}

struct Entry {
    std::string name;
    std::string id;
    bool operator==(const Entry& o) const { return name == o.name && id == o.id; }
};

// The adapter DLL and one handler, as a host holds them.
class HostView {
public:
    bool Load() {
        if (!dll.Load(vhost::DefaultAdapterPath())) return false;
        handler.reset(dll.CreateAdapterHandler());
        return handler != nullptr;
    }
    // ListPlugins, then every entry through PluginName and PluginClassIdText.
    std::vector<Entry> List() {
        handler->ListPlugins();
        return Entries();
    }
    std::vector<Entry> Entries() {
        std::vector<Entry> entries;
        int count = handler->PluginCount();
        for (int i = 0; i < count; ++i) {
            char name[200];
            char id[39];
            handler->PluginName(i, name);
            handler->PluginClassIdText(i, id);
            entries.push_back({name, id});
        }
        return entries;
    }
    std::string NameFor(const std::string& text) {
        char out[200] = "?";
        handler->PluginNameForClassIdText(7, text.c_str(), out);
        return out;
    }

    vhost::AdapterLibrary dll;
    vesk::HandlerPtr handler;
};

// Class identifier texts of the category's filters, in the device enumerator's
// order, up to and including stopAfter when given.
std::vector<std::string> EnumeratedClassIds(const std::string& stopAfter = "");

// The process's open handles (registry keys among them).
int OpenHandleCount();
// How many handles a plain walk of the category leaves open, stopping after
// the filter with this identifier text (empty: the whole walk). Wine's
// enumerator keeps one for each filter it hands out.
int HandleGrowthOfWalk(const std::string& stopAfter);

}  // namespace cattest
