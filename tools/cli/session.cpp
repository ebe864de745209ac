/*
 * Loads the adapter, lists its plug-ins and makes modules from them, and sorts the adapter's
 * diagnostic lines by the call they belong to. The collector is emptied before a call of interest
 * and read after it, so what is found then came from that call. Open has to succeed before
 * CreateModule, which works through the handler made there.
 */
#include "tools/cli/session.h"

#include "platform/diagnostics.h"
#include "tools/cli/registry_facts.h"
#include "tools/cli/wide_text.h"

#include <cstdlib>

namespace cli {

namespace {

// The adapter writes its lines in the ANSI code page; here they are UTF-8.
std::vector<DiagnosticLine> InUtf8(std::vector<DiagnosticLine> lines) {
    for (auto& line : lines) {
        line.text = AnsiToUtf8(line.text);
        // Only the values are converted; the keys stay as they are for lookups.
        for (auto& field : line.fields) field.second = AnsiToUtf8(field.second);
    }
    return lines;
}

}  // namespace

std::vector<const DiagnosticLine*> ModuleFacts::Lines(const std::string& event) const {
    // The pointers lead into this object's own lines and hold only while those are neither changed
    // nor destroyed.
    std::vector<const DiagnosticLine*> found;
    for (const auto& line : lines)
        if (line.event == event) found.push_back(&line);
    return found;
}

std::string ModuleFacts::UnconnectedWhy() const {
    bool noInput = false;
    bool noOutput = false;
    // The findings of all graph lines are gathered before a reason is chosen, as each missing pin
    // may have a line of its own.
    for (const DiagnosticLine* line : Lines(diag::event::kGraph)) {
        noInput = noInput || (*line)[diag::key::kStep] == "input-pin";
        noOutput = noOutput || (*line)[diag::key::kStep] == "output-pin";
    }
    if (noInput && noOutput) return "the plug-in has no input pin and no output pin, so no format was offered";
    if (noInput) return "the plug-in has no input pin, so no format was offered";
    if (noOutput) return "the plug-in has no output pin, so no format was offered";
    return "the plug-in took none of the formats offered";
}

bool Session::Open(const std::wstring& adapterPath, std::string& error) {
    if (!dll.Load(adapterPath)) {
        error = dll.Error();
        return false;
    }
    handler.reset(dll.CreateAdapterHandler());
    if (!handler) {
        error = "the adapter made no handler";
        return false;
    }
    // Lines from before the scan are dropped, so that leftOut holds the scan's own.
    collector.Take();
    handler->ListPlugins();
    leftOut = InUtf8(collector.Take(diag::event::kLeftOut));
    collector.Take();  // whatever else the scan said is about no module
    const int count = handler->PluginCount();
    for (int i = 0; i < count; ++i) {
        char name[256] = {};
        char id[64] = {};
        handler->PluginName(i, name);
        handler->PluginClassIdText(i, id);
        // The entry keeps the handler's index beside the name and id, and the name is the
        // registration's where that matches the adapter's.
        plugins.push_back({i, RegisteredName(id, name), id});
    }
    return true;
}

const PluginEntry* Session::Find(const std::string& query, std::string& error) const {
    return FindPlugin(plugins, query, error);
}

std::vector<DiagnosticLine> Session::TakeLines() {
    std::vector<DiagnosticLine> lines = std::move(pending);
    // A moved-from vector has no promised content, so it is emptied before it is filled again.
    pending.clear();
    // The pending lines are older and already in UTF-8: they go first, and only the fresh ones are
    // converted.
    for (auto& line : InUtf8(collector.Take())) lines.push_back(std::move(line));
    return lines;
}

ModulePtr Session::CreateModule(const PluginEntry& entry, ModuleFacts* facts) {
    // What was said before this call is kept for TakeLines, and does not get mixed into the new
    // module's facts.
    for (auto& line : InUtf8(collector.Take())) pending.push_back(std::move(line));
    ModulePtr module(handler->CreateModuleForClassIdText(entry.id.c_str()));
    ModuleFacts found;
    found.lines = InUtf8(collector.Take());
    for (const auto& line : found.lines) {
        // Lines about another class are passed over. If several fit, the last one's values stay.
        if (line.event != diag::event::kModule || !SameId(line[diag::key::kId], entry.id)) continue;
        found.reported = true;
        found.road = line[diag::key::kRoad];
        found.connected = line[diag::key::kConnected] == "yes";
        found.in = std::atoi(line[diag::key::kIn].c_str());
        found.out = std::atoi(line[diag::key::kOut].c_str());
        found.subtype = line[diag::key::kSubtype];
        found.form = line[diag::key::kForm];
        found.inPlace = line[diag::key::kInPlace] == "yes";
        found.latency = std::atoi(line[diag::key::kLatency].c_str());
        found.isolated = line[diag::key::kIsolated] == "yes";
    }
    // The facts are handed over whether or not a module was made; without a taker, the lines of
    // this call are dropped.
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
    // Pages are counted from 0 up to the first without an editor, so answers of yes, yes, no give
    // 2. The limit ends the loop for a module that says yes to every number.
    int pages = 0;
    while (pages < kMostPages && module->HasEditor(pages)) ++pages;
    return pages;
}

}  // namespace cli
