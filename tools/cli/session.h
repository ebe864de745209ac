// The adapter as the command-line host sees it: the DLL, one handler, the
// catalogue after a scan, and the modules it creates.
#pragma once

#include "tools/cli/plugin_lookup.h"
#include "tools/host/vesk_host.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {

using vesk::ModulePtr;

class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads the adapter, makes a handler and lists the plug-ins.
    bool Open(const std::string& adapterPath, std::string& error);
    const std::vector<PluginEntry>& Plugins() const { return plugins_; }
    const PluginEntry* Find(const std::string& query, std::string& error) const;
    // A module for the entry, or null.
    ModulePtr CreateModule(const PluginEntry& entry);

private:
    vhost::AdapterLibrary dll_;
    vesk::HandlerPtr handler_;  // ends before the DLL is unloaded
    std::vector<PluginEntry> plugins_;
};

// The settings record of a module as bytes, and back.
std::vector<unsigned char> SaveSettings(VeskModule* module);
void LoadSettings(VeskModule* module, const std::vector<unsigned char>& bytes);

// Writes a file through a temporary name, so a failure leaves no partial file.
bool WriteFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error);

// What the editor command does.
struct EditorOptions {
    std::string title;
    std::string screenshot;   // save the window as PNG and close, when set
};
// Shows the module's first page in a host window until it is closed (or
// captured). Answers 0 or an exit code, with the reason in error.
int RunEditor(VeskModule* module, const EditorOptions& options, std::string& error);

}  // namespace cli
