// ostrane: runs DirectX effect plug-ins on audio files through the adapter,
// loaded the way a host loads it.
#include "tools/cli/commands.h"
#include "tools/cli/json.h"
#include "tools/cli/registry_facts.h"
#include "tools/cli/wav_file.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace cli {

const char kUsage[] =
    "usage:\n"
    "  ostrane list [--why] [--json]\n"
    "  ostrane info --plugin NAME [--json]\n"
    "  ostrane process --plugin NAME [--preset FILE] [--plugin NAME [--preset FILE] ...]\n"
    "                  [--tail SECONDS] [--block-frames N] [--plot FILE.png] [--allow-unconnected] [--quiet]\n"
    "                  IN.wav OUT.wav\n"
    "  ostrane process ... IN.wav [IN.wav ...] --out-dir DIR [--overwrite]\n"
    "  ostrane editor --plugin NAME [--preset FILE] [--save-preset FILE] [--screenshot FILE.png]\n"
    "  ostrane preset save --plugin NAME FILE\n"
    "  ostrane preset load --plugin NAME FILE\n"
    "\n"
    "NAME is a plug-in's name, a unique part of it, its index in 'list' or its identifier.\n"
    "Several --plugin options make a chain, applied in order; each --preset follows its --plugin.\n"
    "--adapter PATH loads another adapter DLL than the one next to this program.\n";

void Error(const std::string& message) { std::fprintf(stderr, "ostrane: error: %s\n", message.c_str()); }

void Warning(const std::string& message) { std::fprintf(stderr, "ostrane: warning: %s\n", message.c_str()); }

int UsageError(const std::string& message) {
    Error(message);
    std::fprintf(stderr, "\n%s", kUsage);
    return kExitUsage;
}

bool OpenSession(const Args& args, Session& session) {
    std::string error;
    std::string path = args.Option("--adapter");
    if (path.empty()) path = vhost::DefaultAdapterPath();
    if (!session.Open(path, error)) {
        Error("cannot load the adapter: " + error);
        return false;
    }
    return true;
}

void PrintLines(const std::vector<DiagnosticLine>& lines) {
    for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.text.c_str());
    std::fflush(stderr);
}

bool OpenModule(Session& session, const std::string& query, OpenedModule& opened) {
    std::string error;
    opened.entry = session.Find(query, error);
    if (!opened.entry) {
        Error(error);
        return false;
    }
    opened.module = session.CreateModule(*opened.entry, &opened.facts);
    if (!opened.module) {
        Error("the adapter could not make a module for \"" + opened.entry->name + "\" " + opened.entry->id);
        PrintLines(opened.facts.lines);
        return false;
    }
    return true;
}

const DiagnosticLine* FindFault(const std::vector<DiagnosticLine>& lines) {
    for (const auto& line : lines)
        if (line.event == "fault") return &line;
    return nullptr;
}

std::string FaultText(const std::string& name, const DiagnosticLine& fault, const std::string& during) {
    const std::string call = fault["call"].empty() ? "a call" : fault["call"];
    return "\"" + name + "\" faulted in " + call + " " + during;
}

bool ShowLinesFaulted(Session& session, const std::string& name, const std::string& during) {
    const std::vector<DiagnosticLine> lines = session.TakeLines();
    PrintLines(lines);
    const DiagnosticLine* fault = FindFault(lines);
    if (fault) Error(FaultText(name, *fault, during));
    return fault != nullptr;
}

void SayWhetherTaken(const std::string& name, const std::string& path, const std::vector<unsigned char>& file,
                     const std::vector<unsigned char>& savedBack) {
    if (savedBack == file)
        std::printf("the settings of %s were taken: %s saves the same settings back (%u bytes)\n", path.c_str(),
                    name.c_str(), static_cast<unsigned>(file.size()));
    else if (savedBack.empty())
        std::printf("note: %s saves no settings, so whether it took %s cannot be seen\n", name.c_str(), path.c_str());
    else
        std::printf("note: %s now saves different settings than %s holds (%u bytes, the file %u): it may store "
                    "them its own way, or have refused or adapted them\n",
                    name.c_str(), path.c_str(), static_cast<unsigned>(savedBack.size()),
                    static_cast<unsigned>(file.size()));
}

std::string LeftOutReason(const DiagnosticLine& line) {
    const std::string reason = line["reason"];
    std::string text;
    if (reason == "excluded") {
        text = "on the adapter's list of filters that are no effects";
    } else if (reason == "soft-synth") {
        text = "a soft synth";
    } else if (reason == "pins") {
        text = "its registration does not declare one input and one output pin";
        // The line says 0 and 0 for a class without a Pins key too: the registry tells which.
        const bool none = line["in"] == "0" && line["out"] == "0" && !line["id"].empty();
        const RegistryFacts registry = none ? ReadRegistryFacts(line["id"]) : RegistryFacts{};
        if (none && !registry.pinsKey)
            text += registry.classKey ? " (it has no Pins key)" : " (its class has no key under CLSID)";
        else if (!line["in"].empty() || !line["out"].empty())
            text += " (it declares " + line["in"] + " in and " + line["out"] + " out)";
    } else if (reason == "no-identifier") {
        text = "its entry gives no class identifier";
    } else if (reason == "no-name") {
        text = "its entry gives no name";
    } else if (reason == "fault") {
        text = "it faulted while it was examined";
    } else {
        text = reason.empty() ? "no reason given" : reason;
    }
    if (!line["code"].empty())
        text += (reason == "fault" ? " (" : " (the platform answered ") + line["code"] + " " + line["answer"] + ")";
    return text;
}

int CommandList(const Args& args) {
    std::string error;
    if (!args.positional.empty()) return UsageError("list takes no arguments");
    if (!OnlyOptions(args, {"--why", "--json"}, error)) return UsageError(error);
    const bool why = args.Has("--why"), json = args.Has("--json");
    Session session;
    if (!OpenSession(args, session)) return kExitFailure;
    const auto& plugins = session.Plugins();
    const auto& leftOut = session.LeftOut();

    if (json) {
        JsonWriter w;
        w.BeginObject().Key("plugins").BeginArray();
        for (const auto& p : plugins)
            w.BeginObject().Key("index").Number(p.index).Key("name").String(p.name).Key("id").String(p.id).EndObject();
        w.EndArray();
        if (why) {
            w.Key("left_out").BeginArray();
            for (const auto& line : leftOut) {
                w.BeginObject().Key("name").String(line["name"]).Key("id");
                if (line["id"].empty()) w.Null();  // excluded by name: no identifier was read
                else w.String(line["id"]);
                w.Key("reason").String(line["reason"]).Key("says").String(LeftOutReason(line));
                if (!line["code"].empty()) w.Key("code").String(line["code"]);
                if (!line["answer"].empty()) w.Key("answer").String(line["answer"]);
                w.EndObject();
            }
            w.EndArray();
        }
        w.EndObject();
        std::fputs(w.Text().c_str(), stdout);
        return 0;
    }

    if (plugins.empty()) {
        std::printf("no DirectX effect plug-ins are installed\n");
    } else {
        size_t width = 4;
        for (const auto& p : plugins) width = std::max(width, p.name.size());
        std::printf("%5s  %-*s  %s\n", "index", static_cast<int>(width), "name", "identifier");
        for (const auto& p : plugins)
            std::printf("%5d  %-*s  %s\n", p.index, static_cast<int>(width), p.name.c_str(), p.id.c_str());
        std::printf("%d plug-in%s\n", static_cast<int>(plugins.size()), plugins.size() == 1 ? "" : "s");
    }
    if (why) {
        std::printf("\n");
        if (leftOut.empty()) {
            std::printf("the adapter reported no filter left out of the catalogue\n");
        } else {
            std::printf("left out of the catalogue (%d):\n", static_cast<int>(leftOut.size()));
            for (const auto& line : leftOut) {
                const std::string name = line["name"].empty() ? "(no name)" : line["name"];
                const std::string id = line["id"].empty() ? "" : " " + line["id"];
                std::printf("  %s%s: %s\n", name.c_str(), id.c_str(), LeftOutReason(line).c_str());
            }
        }
    }
    return 0;
}

namespace {

// The module's settings for a preset file; false, said, when it faults or
// saves none.
bool SettingsForPreset(Session& session, VeskModule* module, const std::string& name,
                       std::vector<unsigned char>& bytes) {
    bytes = SaveSettings(module);
    if (ShowLinesFaulted(session, name, "while it saved its settings: nothing was written")) return false;
    if (bytes.empty()) {
        Error(name + " saved no settings");
        return false;
    }
    return true;
}

}  // namespace

bool OneLink(const Args& args, const std::string& command, Link& link, std::string& error) {
    std::vector<Link> links;
    if (!Links(args, links, error)) return false;
    if (links.empty()) {
        error = command + " needs --plugin NAME";
        return false;
    }
    if (links.size() > 1) {
        error = command + " takes one --plugin";
        return false;
    }
    link = links.front();
    return true;
}

int CommandEditor(const Args& args) {
    std::string error;
    if (!OnlyOptions(args, {"--plugin", "--preset", "--save-preset", "--screenshot"}, error)) return UsageError(error);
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

int CommandPreset(const Args& args) {
    std::string error;
    if (!OnlyOptions(args, {"--plugin"}, error)) return UsageError(error);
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

int main(int argc, char** argv) {
    using namespace cli;
    Args args;
    std::string error;
    if (!ParseArgs(argc, argv, args, error)) return UsageError(error);
    if (args.Has("--help")) {
        std::printf("%s", kUsage);
        return 0;
    }
    if (args.positional.empty()) return UsageError("no command given");
    const std::string command = args.positional.front();
    args.positional.erase(args.positional.begin());

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int result = kExitFailure;
    try {
        if (command == "list")
            result = CommandList(args);
        else if (command == "info")
            result = CommandInfo(args);
        else if (command == "process")
            result = CommandProcess(args);
        else if (command == "editor")
            result = CommandEditor(args);
        else if (command == "preset")
            result = CommandPreset(args);
        else
            result = UsageError("unknown command \"" + command + "\"");
    } catch (const std::bad_alloc&) {
        Error("out of memory");
    } catch (const std::exception& e) {
        Error(std::string("failed: ") + e.what());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    CoUninitialize();
    return result;
}
