// ostrane editor: a plug-in's page in a window, or a picture of it, and the
// settings made there saved as a preset.
#include "isolation/choice.h"
#include "tools/cli/command_support.h"
#include "tools/cli/commands.h"

#include <cstdio>

namespace cli {

namespace {

struct EditorPlan {
    Link link;
    std::string screenshot;  // empty: the window stays until it is closed
    std::string savePath;    // empty: nothing is saved
};

bool PlanEditor(const Args& args, EditorPlan& plan, std::string& error) {
    if (!OneLink(args, "editor", plan.link, error)) return false;
    if (!args.positional.empty()) {
        error = "editor takes no file arguments";
        return false;
    }
    plan.screenshot = args.Option("--screenshot");
    plan.savePath = args.Option("--save-preset");
    if (plan.screenshot.empty() || plan.savePath.empty() || !SamePath(plan.screenshot, plan.savePath)) return true;
    error = "--screenshot and --save-preset name the same file";
    return false;
}

// The page until it is closed, or its picture; false, said, on a fault or
// when there is no page.
bool ShowEditor(Session& session, const OpenedModule& opened, const EditorPlan& plan, std::vector<unsigned char>& png) {
    const std::string& name = opened.entry->name;
    EditorOptions options;
    options.title = name + " - ostrane";
    options.screenshot = !plan.screenshot.empty();
    options.pageElsewhere = opened.facts.isolated;
    std::string error;
    const int result = RunEditor(opened.module.get(), options, png, error);
    if (ShowLinesFaulted(session, name, "while its editor was open: nothing was written")) return false;
    if (result == 0) return true;
    Error(name + ": " + error);
    return false;
}

// The picture and the settings are written together, or neither.
bool WriteEditorFiles(Session& session, const OpenedModule& opened, const EditorPlan& plan,
                      const std::vector<unsigned char>& png) {
    const std::string& name = opened.entry->name;
    std::vector<unsigned char> settings;
    std::vector<FileToWrite> files;
    if (!plan.screenshot.empty()) files.push_back({plan.screenshot, &png});
    if (!plan.savePath.empty()) {
        if (!SettingsForPreset(session, opened.module.get(), name, settings)) return false;
        files.push_back({plan.savePath, &settings});
    }
    std::string error;
    if (!files.empty() && !WriteFilesAtomically(files, error)) {
        Error(error);
        return false;
    }
    if (!plan.screenshot.empty()) std::printf("saved the editor of %s to %s\n", name.c_str(), plan.screenshot.c_str());
    if (!plan.savePath.empty())
        std::printf("saved %u bytes of settings to %s\n", static_cast<unsigned>(settings.size()), plan.savePath.c_str());
    return true;
}

}  // namespace

int CommandEditor(const Args& args) {
    EditorPlan plan;
    std::string error;
    if (!PlanEditor(args, plan, error)) return UsageError(error);
    // The adapter reads the override when it makes the module.
    if (args.Has("--isolate")) SetEnvironmentVariableA(isolation::kOverrideVariable, "isolated");
    const std::string& presetPath = plan.link.preset;
    std::vector<unsigned char> preset;
    if (!presetPath.empty() && !ReadPreset(presetPath, preset)) return kExitFailure;
    Session session;
    OpenedModule opened;
    if (!OpenPlugin(args, session, plan.link.plugin, opened)) return kExitFailure;
    PrintLines(opened.facts.lines);
    if (!presetPath.empty()) {
        if (!LoadPresetBytes(session, opened.module.get(), opened.entry->name, presetPath, preset))
            return kExitFailure;
    }
    std::vector<unsigned char> png;
    const bool done = ShowEditor(session, opened, plan, png) && WriteEditorFiles(session, opened, plan, png);
    return done ? 0 : kExitFailure;
}

}  // namespace cli
