// What the commands of ostrane share: messages, exit codes, the session,
// modules with what the adapter said about them, presets.
#pragma once

#include "tools/cli/args.h"
#include "tools/cli/json.h"
#include "tools/cli/session.h"

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void Error(const std::string& message);
void Warning(const std::string& message);
// Says the error and answers kExitUsage; the usage follows it when the
// command returns that.
int UsageError(const std::string& message);

// Whether a plug-in runs isolated, and why: the process's override, its own
// stored choice, the stored default, or nothing set (auto); under auto, what
// made it isolated.
struct IsolationFacts {
    bool isolated = false;
    std::string choice = "auto";  // "in-process", "isolated" or "auto"
    std::string from = "none";    // "environment", "plug-in", "default" or "none"
    std::string reason;           // under auto: "fault" or "host-ended", or empty
    std::string call;             // with "fault": the call that faulted
};
IsolationFacts IsolationOf(const std::string& classIdText);
// "isolated (its own choice)", "in process (auto)", "isolated (auto: it
// faulted in Receive)" and the like.
std::string IsolationText(const IsolationFacts& facts);

// The one --plugin of a command that takes one, and its --preset.
bool OneLink(const Args& args, const std::string& command, Link& link, std::string& error);

// Opens the adapter given by --adapter, or the one next to the program; says why not.
bool OpenSession(const Args& args, Session& session);

// A preset file's bytes; says why not.
bool ReadPreset(const std::string& path, std::vector<unsigned char>& bytes);

// The adapter's lines as it sent them, on the error output.
void PrintLines(const std::vector<DiagnosticLine>& lines);

// A module for what the user named, with what the adapter said while making
// it. Says why when there is none (the adapter's lines included).
struct OpenedModule {
    const PluginEntry* entry = nullptr;
    ModulePtr module;
    ModuleFacts facts;
};
bool OpenModule(Session& session, const std::string& query, OpenedModule& opened);
// The session, then a module for what the user named; says why not.
bool OpenPlugin(const Args& args, Session& session, const std::string& query, OpenedModule& opened);

// The first fault line among the lines, or null.
const DiagnosticLine* FindFault(const std::vector<DiagnosticLine>& lines);
// What a fault line says for people: "NAME" faulted in CALL, then what it
// was doing (during: "while it loaded ...").
std::string FaultText(const std::string& name, const DiagnosticLine& fault, const std::string& during);
// After a call into the module: shows what the adapter said meanwhile and,
// when it was a fault, says so as an error and answers true.
bool ShowLinesFaulted(Session& session, const std::string& name, const std::string& during);

// The adapter's line that the plug-in's Load answered a failure, or null.
const DiagnosticLine* FindRefusedLoad(const std::vector<DiagnosticLine>& lines);
// The adapter's line that the plug-in's call (Save or Load) answered a failure, or null.
const DiagnosticLine* FindSettingsFailed(const std::vector<DiagnosticLine>& lines, const std::string& call);
// What that line says for people: "NAME" did not take the settings of PATH.
std::string RefusedLoadText(const std::string& name, const DiagnosticLine& refused, const std::string& path);
// Loads a preset file's bytes into the module and shows what the adapter said;
// false, said, when the plug-in faulted or its Load answered a failure.
bool LoadPresetBytes(Session& session, VeskModule* module, const std::string& name, const std::string& path,
                const std::vector<unsigned char>& bytes);

// Says whether a plug-in took a preset file, from the settings it saves
// after loading it: the file's bytes (taken), or others (a note: it may store
// them its own way, or have adapted them), on the stream given. With strict,
// others are an error instead. Answers whether the same bytes came back.
bool SayWhetherTaken(const std::string& name, const std::string& path, const std::vector<unsigned char>& file,
                     const std::vector<unsigned char>& savedBack, bool strict = false, std::FILE* to = stdout);

// The module's "road" and "connection" members (a DMO's form, in-place and
// latency in the connection), null when the adapter said nothing.
void FactsJson(JsonWriter& w, const ModuleFacts& facts);

// The module's settings for a preset file; false, said, when it faults, its
// Save answers a failure, or it saves none.
bool SettingsForPreset(Session& session, VeskModule* module, const std::string& name,
                       std::vector<unsigned char>& bytes);

}  // namespace cli
