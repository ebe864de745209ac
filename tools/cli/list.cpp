// ostrane list: the plug-ins of the catalogue, and the filters it left out.
#include "platform/diagnostics.h"
#include "tools/cli/command_support.h"
#include "tools/cli/commands.h"
#include "tools/cli/json.h"
#include "tools/cli/registry_facts.h"

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

// The reason words of the adapter's left-out lines, said for people.
struct ReasonWords {
    const char* reason;
    const char* text;
};
// LeftOutReason searches this after PinsReason has had its turn, so an entry for "pins" here would
// replace the text that function works out. A reason missing from the table is shown as the
// adapter wrote it.
const ReasonWords kReasons[] = {
    {"excluded", "on the adapter's list of filters that are no effects"},
    {"soft-synth", "a soft synth"},
    {"no-identifier", "its entry gives no class identifier"},
    {"no-name", "its entry gives no name"},
    {"fault", "it faulted while it was examined"},
    {"dmo", "its entry stands for a DMO, which is listed from the DMO category if it is an effect"},
    {"not-effect", "a DMO of the effect category that is no effect"},
};

// Starts from a fixed sentence and adds what is known: two zeros without a Pins key in the
// registry name the missing key, other counts are quoted, and when both counts are empty nothing
// is added.
std::string PinsReason(const DiagnosticLine& line) {
    std::string text = "its registration does not declare one input and one output pin";
    // The line says 0 and 0 for a class without a Pins key too: the registry tells which.
    const bool none = line[diag::key::kIn] == "0" && line[diag::key::kOut] == "0" && !line[diag::key::kId].empty();
    // The registry is read only when both counts are "0" and there is an identifier to look up;
    // otherwise the empty facts go unused, because the test below asks for none first.
    const RegistryFacts registry = none ? ReadRegistryFacts(line[diag::key::kId]) : RegistryFacts{};
    if (none && !registry.pinsKey)
        text += registry.classKey ? " (it has no Pins key)" : " (its class has no key under CLSID)";
    else if (!line[diag::key::kIn].empty() || !line[diag::key::kOut].empty())
        text += " (it declares " + line[diag::key::kIn] + " in and " + line[diag::key::kOut] + " out)";
    return text;
}

std::string LeftOutReason(const DiagnosticLine& line) {
    const std::string reason = line[diag::key::kReason];
    std::string text = reason.empty() ? "no reason given" : reason;
    if (reason == "pins") text = PinsReason(line);
    for (const ReasonWords& words : kReasons)
        if (reason == words.reason) text = words.text;
    // A fault with code C and answer A ends in " (C A)", another reason in " (the platform
    // answered C A)". Without a code nothing is added, even if there is an answer.
    if (!line[diag::key::kCode].empty())
        text += (reason == "fault" ? " (" : " (the platform answered ") + line[diag::key::kCode] + " " +
                line[diag::key::kAnswer] + ")";
    return text;
}

// A DMO of the DMO category, or a DMO's entry met in the filter category.
bool IsDmo(const DiagnosticLine& line) {
    return line[diag::key::kKind] == "dmo" || line[diag::key::kReason] == "dmo";
}

// The id is written even when unknown, as null, while code and answer are left out when empty, so
// a reader of the JSON must allow for their absence.
void LeftOutJson(JsonWriter& w, const DiagnosticLine& line) {
    w.BeginObject().Key("name").String(line[diag::key::kName]).Key("id");
    if (line[diag::key::kId].empty()) w.Null();  // excluded by name: no identifier was read
    else w.String(line[diag::key::kId]);
    w.Key("kind").String(IsDmo(line) ? "dmo" : "filter");
    w.Key("reason").String(line[diag::key::kReason]).Key("says").String(LeftOutReason(line));
    if (!line[diag::key::kCode].empty()) w.Key("code").String(line[diag::key::kCode]);
    if (!line[diag::key::kAnswer].empty()) w.Key("answer").String(line[diag::key::kAnswer]);
    w.EndObject();
}

// The plugins array is written even when empty. The kind and left_out keys appear only with why,
// so a missing left_out means that it was not asked for, not that nothing was left out.
void ListJson(const Session& session, bool why) {
    JsonWriter w;
    w.BeginObject().Key("plugins").BeginArray();
    for (const auto& p : session.Plugins()) {
        w.BeginObject().Key("index").Number(p.index).Key("name").String(p.name).Key("id").String(p.id);
        if (why) w.Key("kind").String(RegisteredKind(p.id));
        w.Key("isolated").Bool(IsolationOf(p.id).isolated);
        w.EndObject();
    }
    w.EndArray();
    if (why) {
        w.Key("left_out").BeginArray();
        for (const auto& line : session.LeftOut()) LeftOutJson(w, line);
        w.EndArray();
    }
    w.EndObject();
    std::fputs(w.Text().c_str(), stdout);
}

// With why, each entry's kind too ("filter" or "dmo", as its registration makes it).
void ListPlugins(const std::vector<PluginEntry>& plugins, bool why) {
    if (plugins.empty()) {
        std::printf("no DirectX effect plug-ins are installed\n");
        return;
    }
    // Starts at the length of the heading "name" and grows to the longest name, counted in bytes
    // as printf pads.
    size_t width = 4;
    for (const auto& p : plugins) width = std::max(width, p.name.size());
    // The identifier heading is padded only here, since the kind column follows it. The rows do
    // not pad, so they line up when identifiers are 38 characters long.
    if (why)
        std::printf("%5s  %-*s  %-38s  kind\n", "index", static_cast<int>(width), "name", "identifier");
    else
        std::printf("%5s  %-*s  %s\n", "index", static_cast<int>(width), "name", "identifier");
    // Those set to run in a plug-in server of their own say so, last.
    for (const auto& p : plugins)
        std::printf("%5d  %-*s  %s%s%s\n", p.index, static_cast<int>(width), p.name.c_str(), p.id.c_str(),
                    why ? ("  " + RegisteredKind(p.id)).c_str() : "", IsolationOf(p.id).isolated ? "  isolated" : "");
    std::printf("%d plug-in%s\n", static_cast<int>(plugins.size()), plugins.size() == 1 ? "" : "s");
}

void ListLeftOut(const std::vector<DiagnosticLine>& leftOut) {
    std::printf("\n");
    if (leftOut.empty()) {
        std::printf("the adapter reported no filter left out of the catalogue\n");
        return;
    }
    std::printf("left out of the catalogue (%d):\n", static_cast<int>(leftOut.size()));
    for (const auto& line : leftOut) {
        const std::string name = (line[diag::key::kName].empty() ? "(no name)" : line[diag::key::kName]) +
                                 (IsDmo(line) ? " (a DMO)" : "");
        // The space belongs to the identifier, so that a line without one reads "name: reason"
        // with no gap.
        const std::string id = line[diag::key::kId].empty() ? "" : " " + line[diag::key::kId];
        std::printf("  %s%s: %s\n", name.c_str(), id.c_str(), LeftOutReason(line).c_str());
    }
}

}  // namespace

// Arguments are checked before the session is opened, so a wrong command line fails without that
// work.
int CommandList(const Args& args) {
    if (!args.positional.empty()) return UsageError("list takes no arguments");
    const bool why = args.Has("--why");
    Session session;
    if (!OpenSession(args, session)) return kExitFailure;
    // Returns before the tables for people, so that none of their text lands in the JSON on
    // standard output.
    if (args.Has("--json")) {
        ListJson(session, why);
        return 0;
    }
    ListPlugins(session.Plugins(), why);
    if (why) ListLeftOut(session.LeftOut());
    return 0;
}

}  // namespace cli
