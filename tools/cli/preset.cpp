// ostrane preset: a plug-in's settings record saved to a file, or loaded
// from one.
#include "tools/cli/command_support.h"
#include "tools/cli/commands.h"
#include "tools/cli/wav_file.h"

#include <cstdio>

namespace cli {

int CommandPreset(const Args& args) {
    std::string error;
    if (args.positional.empty()) return UsageError("preset needs save or load");
    const std::string action = args.positional[0];
    if (action != "save" && action != "load") return UsageError("preset needs save or load, not \"" + action + "\"");
    Link link;
    if (!OneLink(args, "preset " + action, link, error)) return UsageError(error);
    if (args.positional.size() != 2) return UsageError("preset " + action + " needs one FILE");
    const std::string path = args.positional[1];

    std::vector<unsigned char> fileBytes;
    if (action == "load" && !wav::ReadBytes(path, fileBytes, error)) {
        Error("cannot read the preset: " + error);
        return kExitFailure;
    }

    Session session;
    if (!OpenSession(args, session)) return kExitFailure;
    OpenedModule opened;
    if (!OpenModule(session, link.plugin, opened)) return kExitFailure;
    PrintLines(opened.facts.lines);
    const std::string& name = opened.entry->name;
    VeskModule* module = opened.module.get();

    if (action == "save") {
        std::vector<unsigned char> bytes;
        if (!SettingsForPreset(session, module, name, bytes)) return kExitFailure;
        if (!WriteFileAtomically(path, bytes, error)) {
            Error(error);
            return kExitFailure;
        }
        std::printf("saved %u bytes of settings of %s to %s\n", static_cast<unsigned>(bytes.size()), name.c_str(),
                    path.c_str());
        return 0;
    }

    // A plug-in that saves nothing has no settings to load either.
    const bool savesAny = !SaveSettings(module).empty();
    if (ShowLinesFaulted(session, name, "while it saved its settings, before " + path + " was loaded"))
        return kExitFailure;
    if (!savesAny) {
        Error(name + " saves no settings, so it cannot load " + path);
        return kExitFailure;
    }
    LoadSettings(module, fileBytes);
    if (ShowLinesFaulted(session, name, "while it loaded the settings of " + path)) return kExitFailure;
    std::printf("loaded %u bytes of settings into %s\n", static_cast<unsigned>(fileBytes.size()), name.c_str());
    // The plug-in's own answer to the record is not visible; what it saves
    // afterwards shows whether it took the settings as they are.
    const std::vector<unsigned char> savedBack = SaveSettings(module);
    if (ShowLinesFaulted(session, name, "while it saved its settings after loading " + path)) return kExitFailure;
    SayWhetherTaken(name, path, fileBytes, savedBack);
    return 0;
}

}  // namespace cli
