/*
 * Takes a chain from parsed links to modules that are attached and ready for audio. The stages
 * pass through ReadStages, FindStages, SetParams and MakeChain in that order: FindStages fills the
 * vector that ReadStages sized, the next two need each stage's entry, and MakeChain loads the
 * settings that SetParams saved. What the adapter says about a module collects in its facts, which
 * the functions at the end read to report on the chain. MakeChain hands its reason back in error,
 * while the three steps before it print theirs.
 */
#include "tools/cli/chain.h"

#include "platform/diagnostics.h"
#include "tools/cli/command_support.h"
#include "tools/cli/plugin_lookup.h"

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

// The settings that carry the stage's --param, loaded into its module; the
// settings it then saves must carry them too.
bool LoadParams(Session& session, const Stage& stage, ChainModule& link, std::string& error) {
    // Moves the session's new lines into the module's facts, where ChainLines finds them later,
    // and then searches all the lines the module has so far, not just the new ones.
    auto faulted = [&](const char* during) {
        for (auto& line : session.TakeLines()) link.facts.lines.push_back(std::move(line));
        const DiagnosticLine* fault = FindFault(link.facts.lines);
        if (fault) error = FaultText(stage.entry->name, *fault, during);
        return fault != nullptr;
    };
    // Each call into the module has its own fault check, so the message names what the module was
    // doing and a module that faulted while loading is not asked to save.
    LoadSettings(link.module.get(), stage.settings);
    if (faulted("while it loaded the settings that carry its --param")) return false;
    const std::vector<unsigned char> savedBack = SaveSettings(link.module.get());
    if (faulted("while it saved its settings after its --param")) return false;
    std::string why;
    // stage.values holds what the plug-in's own instance reported after each value was set, so any
    // rounding by the plug-in is already in the numbers compared here.
    if (SettingsCarry(stage.entry->id, stage.params, stage.values, savedBack, why)) return true;
    error = "\"" + stage.entry->name + "\" did not take its --param: the settings its module saves back do not carry "
            "them (" + why + ")";
    return false;
}

// The module of one stage, its preset and parameters loaded and its callback registered.
bool MakeModule(Session& session, const Stage& stage, ChainModule& link, std::string& error) {
    link.entry = stage.entry;
    link.module = session.CreateModule(*stage.entry, &link.facts);
    if (!link.module) {
        error = "the adapter could not make a module for \"" + stage.entry->name + "\" " + stage.entry->id;
        return false;
    }
    if (!stage.presetPath.empty()) {
        LoadSettings(link.module.get(), stage.preset);
        for (auto& line : session.TakeLines()) link.facts.lines.push_back(std::move(line));
        // A fault is looked for before a refusal, so a load with both is reported as a fault.
        if (const DiagnosticLine* fault = FindFault(link.facts.lines)) {
            error = FaultText(stage.entry->name, *fault, "while it loaded the settings of " + stage.presetPath);
            return false;
        }
        if (const DiagnosticLine* refused = FindRefusedLoad(link.facts.lines)) {
            error = RefusedLoadText(stage.entry->name, *refused, stage.presetPath) + ": nothing was written";
            return false;
        }
    }
    // These settings already contain the preset, because the own instance loaded it before the
    // values were set. Loading them second therefore keeps what the preset gave to the parameters
    // that --param does not name.
    if (!stage.values.empty() && !LoadParams(session, stage, link, error)) return false;
    link.module->AttachToHost(&link.engine);
    // Attaching is what makes the module register its callbacks with the engine. Without one of
    // kind "audio" there would be nothing to send the file's audio through, so the chain fails
    // here.
    if (!std::any_of(link.engine.registrations.begin(), link.engine.registrations.end(),
                     [](const auto& r) { return r.kind == "audio"; })) {
        error = "the module for \"" + stage.entry->name + "\" registered no audio callback";
        return false;
    }
    return true;
}

void PrintIndented(const std::vector<const DiagnosticLine*>& lines) {
    for (const auto* line : lines) std::fprintf(stderr, "  %s\n", line->text.c_str());
}

}  // namespace

bool ReadStages(const std::vector<Link>& links, std::vector<Stage>& stages) {
    // Starts every stage afresh, one for each link, so that stages[i] and links[i] belong together
    // here and in FindStages.
    stages.assign(links.size(), Stage{});
    for (size_t i = 0; i < links.size(); ++i) {
        stages[i].presetPath = links[i].preset;
        stages[i].paramSettings = links[i].params;
        if (!links[i].preset.empty() && !ReadPreset(links[i].preset, stages[i].preset)) return false;
    }
    return true;
}

bool FindStages(const Session& session, const std::vector<Link>& links, std::vector<Stage>& stages) {
    std::string error;
    for (size_t i = 0; i < links.size(); ++i) {
        // Indexes stages without growing it, so ReadStages must have run with the same links. The
        // stage keeps the pointer but does not own the entry.
        stages[i].entry = session.Find(links[i].plugin, error);
        if (!stages[i].entry) {
            Error(error);
            return false;
        }
    }
    return true;
}

namespace {

// What --param sets on one stage; 0 or the exit code, said.
int SetStageParams(Stage& stage) {
    const std::string name = "\"" + stage.entry->name + "\"";
    std::string error;
    // This instance is separate from the module that will process audio. Values are set on it
    // through the plug-in's parameter interfaces and reach the module only as the settings saved
    // from it.
    OwnInstance own;
    if (!own.Create(stage.entry->id, error)) {
        Error(name + ": " + error);
        return kExitFailure;
    }
    if (!own.HasParams()) {
        return UsageError("--param: " + name + " has no parameters to set (it offers no IMediaParamInfo and "
                          "IMediaParams)");
    }
    if (!own.ReadParams(stage.params, error)) {
        Error(name + ": " + error + ", while its parameters were read");
        return kExitFailure;
    }
    stage.values.clear();
    // All the settings are read before the first one is set, so a wrong name or value ends the run
    // with the instance unchanged.
    for (const std::string& setting : stage.paramSettings) {
        ParamValue value;
        if (!ReadParamValue(stage.params, setting, value, error)) return UsageError(name + ": " + error);
        stage.values.push_back(value);
    }
    if (!own.HasPersist()) {
        Error("--param: " + name + " saves no settings (no IPersistStream), so a value set cannot reach its module");
        return kExitFailure;
    }
    // The preset first, so that what --param does not name keeps its value.
    if (!stage.presetPath.empty() && !own.Load(stage.preset, error)) {
        Error(name + ": " + error + ", while its own instance loaded " + stage.presetPath);
        return kExitFailure;
    }
    // Get overwrites value.value with what the plug-in now holds. If 2.6 is asked for and the
    // plug-in keeps whole numbers, say 3, then 3 is what the saved settings must carry.
    for (ParamValue& value : stage.values)
        if (!own.Set(value.index, value.value, error) || !own.Get(value.index, value.value, error)) {
            Error(name + ": " + error + ", while " + value.name + " was set");
            return kExitFailure;
        }
    if (!own.Save(stage.settings, error)) {
        Error(name + ": " + error + ", while its settings were saved");
        return kExitFailure;
    }
    // Checked here on the own instance's settings, before any module is made, and once more in
    // LoadParams on what the module saves back.
    if (SettingsCarry(stage.entry->id, stage.params, stage.values, stage.settings, error)) return 0;
    Error("--param: " + name + " saves settings that do not carry its parameters (" + error +
          "), so a value set cannot reach its module; nothing was written");
    return kExitFailure;
}

}  // namespace

int SetParams(std::vector<Stage>& stages) {
    for (Stage& stage : stages) {
        // A skipped stage keeps values and settings empty, and empty values are what tells
        // MakeModule to load no parameters.
        if (stage.paramSettings.empty()) continue;
        if (const int code = SetStageParams(stage)) return code;
    }
    return 0;
}

bool MakeChain(Session& session, const std::vector<Stage>& stages, Chain& chain, std::string& error) {
    chain.clear();
    for (const Stage& stage : stages) {
        // Added to the chain before it is made, so after a failure the lines of the failing module
        // are still there for ChainLines. The unique_ptr keeps its engine and facts at a fixed
        // address while the vector grows.
        chain.push_back(std::make_unique<ChainModule>());
        if (!MakeModule(session, stage, *chain.back(), error)) return false;
    }
    return true;
}

std::vector<DiagnosticLine> ChainLines(const Chain& chain) {
    std::vector<DiagnosticLine> lines;
    for (const auto& link : chain) lines.insert(lines.end(), link->facts.lines.begin(), link->facts.lines.end());
    return lines;
}

// Prefers the name in the chain, matched by class identifier; a line about something else gives
// its own name, or its identifier when it has no name.
std::string NameOf(const std::vector<Stage>& stages, const DiagnosticLine& line) {
    for (const Stage& stage : stages)
        if (SameId(stage.entry->id, line[diag::key::kId])) return stage.entry->name;
    return line[diag::key::kName].empty() ? line[diag::key::kId] : line[diag::key::kName];
}

std::string ChainTitle(const Chain& chain) {
    std::string title;
    for (const auto& link : chain) title += (title.empty() ? "" : " > ") + link->entry->name;
    return title;
}

// Answers true for an unconnected module even when that is allowed, so a caller must look at
// allowed as well before it stops.
bool ReportUnconnected(const Chain& chain, bool allowed) {
    bool any = false;
    for (const auto& link : chain) {
        if (!link->facts.Unconnected()) continue;
        any = true;
        const std::string what =
            "\"" + link->entry->name + "\" " + link->entry->id +
            (link->facts.road == "dmo"
                 ? " could not be connected: it is a DMO, and it took none of the types offered"
                 : " could not be connected: its audio needs the adapter's graph, and " +
                       link->facts.UnconnectedWhy());
        if (allowed) {
            Warning(what + "; its audio passes through unchanged (--allow-unconnected)");
            continue;
        }
        Error(what + ":");
        PrintIndented(link->facts.Lines(diag::event::kRefused));
        PrintIndented(link->facts.Lines(diag::event::kGraph));
        PrintIndented(link->facts.Lines(diag::event::kNoMemoryInput));
        std::fprintf(stderr, "nothing was written; --allow-unconnected processes anyway, passing its audio through\n");
    }
    return any;
}

bool AnyUnconnected(const Chain& chain) {
    return std::any_of(chain.begin(), chain.end(), [](const auto& l) { return l->facts.Unconnected(); });
}

// True for an empty chain, for which AnyUnconnected answers false.
bool AllReported(const Chain& chain) {
    return std::all_of(chain.begin(), chain.end(), [](const auto& l) { return l->facts.reported; });
}

}  // namespace cli
