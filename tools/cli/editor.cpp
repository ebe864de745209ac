// ostrane editor: a plug-in's page in a window, or a picture of it, and the
// settings made there saved as a preset.
#include "tools/cli/command_support.h"
#include "tools/cli/commands.h"
#include "tools/cli/wav_file.h"

#include <cstdio>

namespace cli {

int CommandEditor(const Args& args) {
    std::string error;
    Link link;
    if (!OneLink(args, "editor", link, error)) return UsageError(error);
    if (!args.positional.empty()) return UsageError("editor takes no file arguments");
    const std::string screenshot = args.Option("--screenshot");
    const std::string savePath = args.Option("--save-preset");
    if (!screenshot.empty() && !savePath.empty() && SamePath(screenshot, savePath))
        return UsageError("--screenshot and --save-preset name the same file");

    std::vector<unsigned char> preset;
    if (!link.preset.empty() && !wav::ReadBytes(link.preset, preset, error)) {
        Error("cannot read the preset: " + error);
        return kExitFailure;
    }
    Session session;
    if (!OpenSession(args, session)) return kExitFailure;
    OpenedModule opened;
    if (!OpenModule(session, link.plugin, opened)) return kExitFailure;
    PrintLines(opened.facts.lines);
    const std::string& name = opened.entry->name;
    if (!link.preset.empty()) {
        LoadSettings(opened.module.get(), preset);
        if (ShowLinesFaulted(session, name, "while it loaded the settings of " + link.preset)) return kExitFailure;
    }

    EditorOptions options;
    options.title = name + " - ostrane";
    options.screenshot = !screenshot.empty();
    std::vector<unsigned char> png;
    const int result = RunEditor(opened.module.get(), options, png, error);
    if (ShowLinesFaulted(session, name, "while its editor was open: nothing was written")) return kExitFailure;
    if (result != 0) {
        Error(name + ": " + error);
        return result;
    }

    // The picture and the settings are written together, or neither.
    std::vector<unsigned char> settings;
    std::vector<FileToWrite> files;
    if (!screenshot.empty()) files.push_back({screenshot, &png});
    if (!savePath.empty()) {
        if (!SettingsForPreset(session, opened.module.get(), name, settings)) return kExitFailure;
        files.push_back({savePath, &settings});
    }
    if (!files.empty() && !WriteFilesAtomically(files, error)) {
        Error(error);
        return kExitFailure;
    }
    if (!screenshot.empty()) std::printf("saved the editor of %s to %s\n", name.c_str(), screenshot.c_str());
    if (!savePath.empty())
        std::printf("saved %u bytes of settings to %s\n", static_cast<unsigned>(settings.size()), savePath.c_str());
    return 0;
}

}  // namespace cli
