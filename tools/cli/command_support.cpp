/*
 * Holds the steps that several commands need: messages, opening the adapter and a module, loading
 * and saving settings, and wording what the adapter reported. The preset functions share one
 * pattern: call into the module, take the session's lines, print them, then search them for a
 * fault and after that for a failed answer. The lines have to be taken right after the call they
 * are about, or a later check blames the wrong call. Helpers with an error parameter leave the
 * printing to their caller; the others print the reason before they answer false.
 */
#include "tools/cli/command_support.h"

#include "isolation/choice.h"
#include "platform/diagnostics.h"
#include "tools/cli/wav_file.h"
#include "tools/cli/wide_text.h"

#include <cstdio>

namespace cli {

void Error(const std::string& message) { std::fprintf(stderr, "ostrane: error: %s\n", message.c_str()); }

void Warning(const std::string& message) { std::fprintf(stderr, "ostrane: warning: %s\n", message.c_str()); }

// Returns the exit code so that a command can report and leave in one statement.
int UsageError(const std::string& message) {
    Error(message);
    return kExitUsage;
}

IsolationFacts IsolationOf(const std::string& classIdText) {
    const isolation::Decision decision = isolation::Decide(classIdText.c_str(), true);
    IsolationFacts facts;
    facts.isolated = decision.isolated;
    facts.choice = isolation::ChoiceWord(decision.choice);
    facts.from = decision.from;
    const std::string reason = decision.reason;
    const size_t space = reason.find(' ');
    // Splits at the first space: "word rest of it" gives the reason "word" and the call "rest of
    // it". With no space, find answers npos, substr takes the whole text and call stays empty.
    facts.reason = reason.substr(0, space);
    if (space != std::string::npos) facts.call = reason.substr(space + 1);
    return facts;
}

// Builds the bracketed part from who made the choice and, for "auto", what was found. Isolated by
// "auto" from "default" after a fault in Load, it reads "isolated (auto, the default for all: it
// faulted in Load)".
std::string IsolationText(const IsolationFacts& facts) {
    const std::string& from = facts.from;
    std::string why = from == "environment" ? "the environment's QUORVEL_OSTRANE_ISOLATION"
                      : from == "plug-in"   ? "its own choice"
                      : from == "default"   ? "the default for all"
                                            : "";
    if (facts.choice == "auto") {
        std::string found;
        if (facts.reason == isolation::kReasonFault)
            found = "it faulted" + (facts.call.empty() ? std::string() : " in " + facts.call);
        else if (facts.reason == isolation::kReasonHostEnded)
            found = "a host ended with a module of it alive";
        why = "auto" + (why.empty() ? std::string() : ", " + why) + (found.empty() ? std::string() : ": " + found);
    }
    // Reached only when the choice is not "auto" and its source is none of the three named above.
    if (why.empty()) why = "nothing set";
    return std::string(facts.isolated ? "isolated" : "in process") + " (" + why + ")";
}

bool OpenSession(const Args& args, Session& session) {
    std::string error;
    std::wstring path = Wide(args.Option("--adapter"));
    if (path.empty()) {
        // The adapter next to the program, by its wide name.
        std::wstring program(32768, L'\0');
        // GetModuleFileNameW returns the length without the terminator, so the resize cuts the
        // buffer to the path itself. Without it the unused nulls would stay part of the string.
        program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
        // The + 1 keeps the separator, so a program in C:\tools gives "C:\tools\" before the file
        // name is added.
        path = program.substr(0, program.find_last_of(L"\\/") + 1) + L"QuorvelOstrane.dll";
    }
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
    // What the adapter says while making the module goes to opened.facts. It is printed here only
    // on failure; on success the lines stay there for the caller.
    opened.module = session.CreateModule(*opened.entry, &opened.facts);
    if (!opened.module) {
        Error("the adapter could not make a module for \"" + opened.entry->name + "\" " + opened.entry->id);
        PrintLines(opened.facts.lines);
        return false;
    }
    return true;
}

bool OpenPlugin(const Args& args, Session& session, const std::string& query, OpenedModule& opened) {
    // The module is tried only once the session is open, and whichever step fails has already
    // printed its error.
    return OpenSession(args, session) && OpenModule(session, query, opened);
}

bool ReadPreset(const std::string& path, std::vector<unsigned char>& bytes) {
    std::string error;
    if (wav::ReadBytes(path, bytes, error)) return true;
    Error("cannot read the preset: " + error);
    return false;
}

// The pointer leads into lines, so the vector must outlive it and stay unchanged while it is used.
const DiagnosticLine* FindFault(const std::vector<DiagnosticLine>& lines) {
    for (const auto& line : lines)
        if (line.event == diag::event::kFault) return &line;
    return nullptr;
}

std::string FaultText(const std::string& name, const DiagnosticLine& fault, const std::string& during) {
    const std::string call = fault[diag::key::kCall].empty() ? "a call" : fault[diag::key::kCall];
    return "\"" + name + "\" faulted in " + call + " " + during;
}

// Answers true when there was a fault, the opposite sense to the loading functions here, which
// answer true on success. The lines come out before the error that sums them up.
bool ShowLinesFaulted(Session& session, const std::string& name, const std::string& during) {
    const std::vector<DiagnosticLine> lines = session.TakeLines();
    PrintLines(lines);
    const DiagnosticLine* fault = FindFault(lines);
    if (fault) Error(FaultText(name, *fault, during));
    return fault != nullptr;
}

// One event covers failed loads and failed saves alike, so the call's name has to match as well.
const DiagnosticLine* FindSettingsFailed(const std::vector<DiagnosticLine>& lines, const std::string& call) {
    for (const auto& line : lines)
        if (line.event == diag::event::kSettingsFailed && line[diag::key::kCall] == call) return &line;
    return nullptr;
}

const DiagnosticLine* FindRefusedLoad(const std::vector<DiagnosticLine>& lines) {
    return FindSettingsFailed(lines, "Load");
}

std::string RefusedLoadText(const std::string& name, const DiagnosticLine& refused, const std::string& path) {
    return "\"" + name + "\" did not take the settings of " + path + ": its Load answered " +
           refused[diag::key::kAnswer] + " (" + refused[diag::key::kCode] + ")";
}

bool LoadPresetBytes(Session& session, VeskModule* module, const std::string& name, const std::string& path,
                     const std::vector<unsigned char>& bytes) {
    // What came of the load is learned from the session's lines. Lines still waiting from an
    // earlier call would be judged as part of this one, so they have to be taken before.
    LoadSettings(module, bytes);
    const std::vector<DiagnosticLine> lines = session.TakeLines();
    PrintLines(lines);
    if (const DiagnosticLine* fault = FindFault(lines)) {
        Error(FaultText(name, *fault, "while it loaded the settings of " + path));
        return false;
    }
    if (const DiagnosticLine* refused = FindRefusedLoad(lines)) {
        Error(RefusedLoadText(name, *refused, path));
        return false;
    }
    return true;
}

bool SayWhetherTaken(const std::string& name, const std::string& path, const std::vector<unsigned char>& file,
                     const std::vector<unsigned char>& savedBack, bool strict, std::FILE* to) {
    // The comparison is byte for byte, so false means only that the two differ or nothing was
    // saved, not that the plug-in refused the settings.
    if (savedBack == file) {
        std::fprintf(to, "the settings of %s were taken: %s saves the same settings back (%u bytes)\n", path.c_str(),
                     name.c_str(), static_cast<unsigned>(file.size()));
        return true;
    }
    // Errors go to stderr while earlier text may still wait in the buffer of to; flushing first
    // keeps the two in order when both reach the same terminal.
    std::fflush(to);
    if (strict && savedBack.empty())
        Error(name + " saves no settings, so whether it took " + path + " cannot be seen (--preset-strict)");
    else if (strict)
        Error(name + " now saves different settings than " + path + " holds (--preset-strict)");
    else if (savedBack.empty())
        std::fprintf(to, "note: %s saves no settings, so whether it took %s cannot be seen\n", name.c_str(),
                     path.c_str());
    else
        std::fprintf(to,
                     "note: %s now saves different settings than %s holds (%u bytes, the file %u): it may store "
                     "them its own way, or have adapted them\n",
                     name.c_str(), path.c_str(), static_cast<unsigned>(savedBack.size()),
                     static_cast<unsigned>(file.size()));
    return false;
}

void FactsJson(JsonWriter& w, const ModuleFacts& facts) {
    w.Key("road");
    // Before the adapter has reported, road and connection are both null, so a reader of the JSON
    // can tell "not known yet" from "not connected". The keys are still written, into an object
    // the caller has opened.
    if (facts.reported) w.String(facts.road);
    else w.Null();
    w.Key("connection");
    if (facts.reported) {
        w.BeginObject().Key("connected").Bool(facts.connected);
        w.Key("in").Number(facts.in).Key("out").Number(facts.out).Key("subtype").String(facts.subtype);
        // Form, in_place and latency_frames appear only for this road, so readers must not expect
        // them for others.
        if (facts.road == "dmo") {
            w.Key("form").String(facts.form).Key("in_place").Bool(facts.inPlace);
            w.Key("latency_frames").Number(facts.latency);
        }
        w.EndObject();
    } else {
        w.Null();
    }
}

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
    // Written only on success; after a failure the caller's link is as it was.
    link = links.front();
    return true;
}

bool SettingsForPreset(Session& session, VeskModule* module, const std::string& name,
                       std::vector<unsigned char>& bytes) {
    bytes = SaveSettings(module);
    const std::vector<DiagnosticLine> lines = session.TakeLines();
    PrintLines(lines);
    // The checks run from the most telling to the least. A fault or a failed Save can also leave
    // bytes empty, and testing for that first would hide the real reason behind "saved no
    // settings".
    if (const DiagnosticLine* fault = FindFault(lines)) {
        Error(FaultText(name, *fault, "while it saved its settings: nothing was written"));
        return false;
    }
    // A Save that answered a failure may have written part of a record; the adapter handed over none.
    if (const DiagnosticLine* failed = FindSettingsFailed(lines, "Save")) {
        Error("\"" + name + "\" could not save its settings: its Save answered " + (*failed)[diag::key::kAnswer] +
              " (" + (*failed)[diag::key::kCode] + "); nothing was written");
        return false;
    }
    if (bytes.empty()) {
        Error(name + " saved no settings");
        return false;
    }
    return true;
}

}  // namespace cli
