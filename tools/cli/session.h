// The adapter as the command-line host sees it: the DLL, one handler, the
// catalogue after a scan, the modules it creates, and the adapter's
// diagnostic lines, which tell what the host interface does not (the road a
// module's audio takes, the connection made, the filters left out).
#pragma once

#include "tools/cli/part_file.h"
#include "tools/cli/plugin_lookup.h"
#include "tools/host/debug_lines.h"
#include "tools/host/vesk_host.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {

using vesk::ModulePtr;
using vhost::DiagnosticLine;

// What the adapter said while it made one module.
struct ModuleFacts {
    bool reported = false;   // a module line came
    std::string road;        // "direct", "graph" or "dmo"
    bool connected = false;
    int in = 0;              // channels of the connection made
    int out = 0;
    std::string subtype;     // "null" or "float"; a DMO's "float" or "pcm16"
    std::string form;        // a DMO's: "plain" or "extensible"
    bool inPlace = false;    // a DMO's blocks run in place
    int latency = 0;         // a DMO's latency in frames
    bool isolated = false;   // its plug-in runs in a plug-in server
    std::vector<DiagnosticLine> lines;  // every line it sent, the module line included

    // Its audio needs the graph and the graph did not connect, or it is a DMO
    // that took no type: the audio would come back as it went in.
    bool Unconnected() const { return reported && (road == "graph" || road == "dmo") && !connected; }
    // Why a filter's graph is not connected, for people: the pin the plug-in
    // lacks (then no format was offered at all), or the formats it refused.
    std::string UnconnectedWhy() const;
    // "dmo" for a DMO's module, else "filter".
    std::string Kind() const { return road == "dmo" ? "dmo" : "filter"; }
    std::vector<const DiagnosticLine*> Lines(const std::string& event) const;
};

class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads the adapter, makes a handler and lists the plug-ins.
    bool Open(const std::wstring& adapterPath, std::string& error);
    const std::vector<PluginEntry>& Plugins() const { return plugins; }
    // The filters the scan left out, as the adapter reported them.
    const std::vector<DiagnosticLine>& LeftOut() const { return leftOut; }
    const PluginEntry* Find(const std::string& query, std::string& error) const;
    // A module for the entry, or null; facts gets what the adapter said
    // meanwhile. Lines sent before it stay for TakeLines.
    ModulePtr CreateModule(const PluginEntry& entry, ModuleFacts* facts = nullptr);
    // The lines sent since the last call, outside module creation (a fault
    // while audio ran, while settings were loaded or a module ended, say).
    std::vector<DiagnosticLine> TakeLines();

private:
    vhost::DiagnosticCollector collector;  // first: it sees the lines until the DLL is gone
    vhost::AdapterLibrary dll;
    vesk::HandlerPtr handler;  // ends before the DLL is unloaded
    std::vector<PluginEntry> plugins;
    std::vector<DiagnosticLine> leftOut;
    std::vector<DiagnosticLine> pending;  // sent before a module's creation, not taken yet
};

// The settings record of a module as bytes, and back.
std::vector<unsigned char> SaveSettings(VeskModule* module);
void LoadSettings(VeskModule* module, const std::vector<unsigned char>& bytes);

// The number of property pages the module's editor can show.
int EditorPages(VeskModule* module);

// What the editor command does.
struct EditorOptions {
    std::string title;
    bool screenshot = false;  // capture the window as PNG and close
    bool pageElsewhere = false;  // the page is in a window of the plug-in server's, over the host's
};
// Shows the module's first page in a host window until it is closed (or
// captured into png). Answers 0 or an exit code, with the reason in error.
int RunEditor(VeskModule* module, const EditorOptions& options, std::vector<unsigned char>& png, std::string& error);

}  // namespace cli
