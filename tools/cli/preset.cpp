// ostrane preset: a plug-in's settings record saved to a file, or loaded
// from one.
#include "tools/cli/command_support.h"
#include "tools/cli/commands.h"

#include <cstdio>

namespace cli {

namespace {

bool SavePreset(Session& session, const OpenedModule& opened, const std::string& path) {
    const std::string& name = opened.entry->name;
    std::vector<unsigned char> bytes;
    if (!SettingsForPreset(session, opened.module.get(), name, bytes)) return false;
    std::string error;
    if (!WriteFileAtomically(path, bytes, error)) {
        Error(error);
        return false;
    }
    std::printf("saved %u bytes of settings of %s to %s\n", static_cast<unsigned>(bytes.size()), name.c_str(),
                path.c_str());
    return true;
}

// With strict, settings saved back otherwise than the file holds fail it.
bool LoadPreset(Session& session, const OpenedModule& opened, const std::string& path,
                const std::vector<unsigned char>& file, bool strict) {
    const std::string& name = opened.entry->name;
    VeskModule* module = opened.module.get();
    // A plug-in that saves nothing has no settings to load either.
    const bool savesAny = !SaveSettings(module).empty();
    if (ShowLinesFaulted(session, name, "while it saved its settings, before " + path + " was loaded")) return false;
    if (!savesAny) {
        Error(name + " saves no settings, so it cannot load " + path);
        return false;
    }
    if (!LoadPresetBytes(session, module, name, path, file)) return false;
    std::printf("loaded %u bytes of settings into %s\n", static_cast<unsigned>(file.size()), name.c_str());
    // The plug-in's own answer to the record is not visible; what it saves
    // afterwards shows whether it took the settings as they are.
    const std::vector<unsigned char> savedBack = SaveSettings(module);
    if (ShowLinesFaulted(session, name, "while it saved its settings after loading " + path)) return false;
    return SayWhetherTaken(name, path, file, savedBack, strict) || !strict;
}

}  // namespace

int CommandPreset(const Args& args) {
    std::string error;
    if (args.positional.empty()) return UsageError("preset needs save or load");
    const std::string action = args.positional[0];
    if (action != "save" && action != "load") return UsageError("preset needs save or load, not \"" + action + "\"");
    Link link;
    if (!OneLink(args, "preset " + action, link, error)) return UsageError(error);
    if (args.positional.size() != 2) return UsageError("preset " + action + " needs one FILE");
    const std::string path = args.positional[1];
    const bool load = action == "load";

    std::vector<unsigned char> file;
    if (load && !ReadPreset(path, file)) return kExitFailure;
    Session session;
    OpenedModule opened;
    if (!OpenPlugin(args, session, link.plugin, opened)) return kExitFailure;
    PrintLines(opened.facts.lines);
    const bool done = load ? LoadPreset(session, opened, path, file, args.Has("--preset-strict")) : SavePreset(session, opened, path);
    return done ? 0 : kExitFailure;
}

}  // namespace cli
