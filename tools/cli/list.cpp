// ostrane list: the plug-ins of the catalogue, and the filters it left out.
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
const ReasonWords kReasons[] = {
    {"excluded", "on the adapter's list of filters that are no effects"},
    {"soft-synth", "a soft synth"},
    {"no-identifier", "its entry gives no class identifier"},
    {"no-name", "its entry gives no name"},
    {"fault", "it faulted while it was examined"},
};

std::string PinsReason(const DiagnosticLine& line) {
    std::string text = "its registration does not declare one input and one output pin";
    // The line says 0 and 0 for a class without a Pins key too: the registry tells which.
    const bool none = line["in"] == "0" && line["out"] == "0" && !line["id"].empty();
    const RegistryFacts registry = none ? ReadRegistryFacts(line["id"]) : RegistryFacts{};
    if (none && !registry.pinsKey)
        text += registry.classKey ? " (it has no Pins key)" : " (its class has no key under CLSID)";
    else if (!line["in"].empty() || !line["out"].empty())
        text += " (it declares " + line["in"] + " in and " + line["out"] + " out)";
    return text;
}

std::string LeftOutReason(const DiagnosticLine& line) {
    const std::string reason = line["reason"];
    std::string text = reason.empty() ? "no reason given" : reason;
    if (reason == "pins") text = PinsReason(line);
    for (const ReasonWords& words : kReasons)
        if (reason == words.reason) text = words.text;
    if (!line["code"].empty())
        text += (reason == "fault" ? " (" : " (the platform answered ") + line["code"] + " " + line["answer"] + ")";
    return text;
}

void LeftOutJson(JsonWriter& w, const DiagnosticLine& line) {
    w.BeginObject().Key("name").String(line["name"]).Key("id");
    if (line["id"].empty()) w.Null();  // excluded by name: no identifier was read
    else w.String(line["id"]);
    w.Key("reason").String(line["reason"]).Key("says").String(LeftOutReason(line));
    if (!line["code"].empty()) w.Key("code").String(line["code"]);
    if (!line["answer"].empty()) w.Key("answer").String(line["answer"]);
    w.EndObject();
}

void ListJson(const Session& session, bool why) {
    JsonWriter w;
    w.BeginObject().Key("plugins").BeginArray();
    for (const auto& p : session.Plugins())
        w.BeginObject().Key("index").Number(p.index).Key("name").String(p.name).Key("id").String(p.id).EndObject();
    w.EndArray();
    if (why) {
        w.Key("left_out").BeginArray();
        for (const auto& line : session.LeftOut()) LeftOutJson(w, line);
        w.EndArray();
    }
    w.EndObject();
    std::fputs(w.Text().c_str(), stdout);
}

void ListPlugins(const std::vector<PluginEntry>& plugins) {
    if (plugins.empty()) {
        std::printf("no DirectX effect plug-ins are installed\n");
        return;
    }
    size_t width = 4;
    for (const auto& p : plugins) width = std::max(width, p.name.size());
    std::printf("%5s  %-*s  %s\n", "index", static_cast<int>(width), "name", "identifier");
    for (const auto& p : plugins)
        std::printf("%5d  %-*s  %s\n", p.index, static_cast<int>(width), p.name.c_str(), p.id.c_str());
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
        const std::string name = line["name"].empty() ? "(no name)" : line["name"];
        const std::string id = line["id"].empty() ? "" : " " + line["id"];
        std::printf("  %s%s: %s\n", name.c_str(), id.c_str(), LeftOutReason(line).c_str());
    }
}

}  // namespace

int CommandList(const Args& args) {
    if (!args.positional.empty()) return UsageError("list takes no arguments");
    const bool why = args.Has("--why");
    Session session;
    if (!OpenSession(args, session)) return kExitFailure;
    if (args.Has("--json")) {
        ListJson(session, why);
        return 0;
    }
    ListPlugins(session.Plugins());
    if (why) ListLeftOut(session.LeftOut());
    return 0;
}

}  // namespace cli
