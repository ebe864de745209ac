#include "tools/cli/session.h"

#include "tools/cli/wav_file.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace cli {

namespace {

bool SameId(std::string a, std::string b) {
    auto lower = [](std::string& s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    };
    lower(a);
    lower(b);
    return a == b;
}

}  // namespace

std::vector<const DiagnosticLine*> ModuleFacts::Lines(const std::string& event) const {
    std::vector<const DiagnosticLine*> found;
    for (const auto& line : lines)
        if (line.event == event) found.push_back(&line);
    return found;
}

bool Session::Open(const std::string& adapterPath, std::string& error) {
    if (!dll.Load(adapterPath)) {
        error = dll.Error();
        return false;
    }
    handler.reset(dll.CreateAdapterHandler());
    if (!handler) {
        error = "the adapter made no handler";
        return false;
    }
    collector.Take();
    handler->ListPlugins();
    leftOut = collector.Take("left-out");
    const int count = handler->PluginCount();
    for (int i = 0; i < count; ++i) {
        char name[256] = {};
        char id[64] = {};
        handler->PluginName(i, name);
        handler->PluginClassIdText(i, id);
        plugins.push_back({i, name, id});
    }
    return true;
}

const PluginEntry* Session::Find(const std::string& query, std::string& error) const {
    return FindPlugin(plugins, query, error);
}

ModulePtr Session::CreateModule(const PluginEntry& entry, ModuleFacts* facts) {
    collector.Take();
    ModulePtr module(handler->CreateModuleForClassIdText(entry.id.c_str()));
    ModuleFacts found;
    found.lines = collector.Take();
    for (const auto& line : found.lines) {
        if (line.event != "module" || !SameId(line["id"], entry.id)) continue;
        found.reported = true;
        found.road = line["road"];
        found.connected = line["connected"] == "yes";
        found.in = std::atoi(line["in"].c_str());
        found.out = std::atoi(line["out"].c_str());
        found.subtype = line["subtype"];
    }
    if (facts) *facts = std::move(found);
    return module;
}

std::vector<unsigned char> SaveSettings(VeskModule* module) {
    vhost::MemoryByteStream stream;
    module->SaveSettings(&stream);
    return stream.bytes;
}

void LoadSettings(VeskModule* module, const std::vector<unsigned char>& bytes) {
    vhost::MemoryByteStream stream;
    stream.bytes = bytes;
    module->LoadSettings(&stream);
}

int EditorPages(VeskModule* module) {
    // The host interface answers per page; a plug-in lists few.
    constexpr int kMostPages = 64;
    int pages = 0;
    while (pages < kMostPages && module->HasEditor(pages)) ++pages;
    return pages;
}

}  // namespace cli
