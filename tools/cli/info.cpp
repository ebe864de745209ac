// ostrane info: what one plug-in is to the adapter and to the registry.
#include "tools/cli/command_support.h"
#include "tools/cli/commands.h"
#include "tools/cli/json.h"
#include "tools/cli/registry_facts.h"

#include <cstdio>

namespace cli {

namespace {

std::string RoadText(const ModuleFacts& facts) {
    if (!facts.reported) return "unknown (the adapter did not say)";
    if (facts.road == "direct") return "direct: the plug-in's own float interface, called on each block";
    if (facts.road == "graph") return "graph: through the adapter's filter graph";
    return facts.road;
}

std::string ConnectionText(const ModuleFacts& facts) {
    if (!facts.reported) return "unknown (the adapter did not say)";
    if (!facts.connected) return "not connected: the plug-in took none of the formats offered";
    return std::to_string(facts.in) + " channel" + (facts.in == 1 ? "" : "s") + " in, " + std::to_string(facts.out) +
           " out, " + (facts.subtype.empty() ? "unknown" : facts.subtype) + " subtype";
}

}  // namespace

int CommandInfo(const Args& args) {
    std::string error;
    Link link;
    if (!OneLink(args, "info", link, error)) return UsageError(error);
    if (!args.positional.empty()) return UsageError("info takes no file arguments");

    Session session;
    if (!OpenSession(args, session)) return kExitFailure;
    OpenedModule opened;
    if (!OpenModule(session, link.plugin, opened)) return kExitFailure;
    const PluginEntry& entry = *opened.entry;
    const ModuleFacts& facts = opened.facts;
    const int pages = EditorPages(opened.module.get());
    const size_t settings = SaveSettings(opened.module.get()).size();
    const RegistryFacts registry = ReadRegistryFacts(entry.id);
    std::vector<DiagnosticLine> lines = facts.lines;
    for (auto& line : session.TakeLines()) lines.push_back(std::move(line));
    // A fault while it was examined (its pages or its settings): the facts
    // shown after it are what a failed module answers, and the command fails.
    const DiagnosticLine* fault = FindFault(lines);
    auto finish = [&] {
        if (!fault) return 0;
        PrintLines({*fault});
        Error(FaultText(entry.name, *fault,
                        "while it was examined: its editor and settings are shown as a failed module has them"));
        return kExitFailure;
    };

    if (args.Has("--json")) {
        JsonWriter w;
        w.BeginObject();
        w.Key("index").Number(entry.index).Key("name").String(entry.name).Key("id").String(entry.id);
        w.Key("road");
        if (facts.reported) w.String(facts.road);
        else w.Null();
        w.Key("connection");
        if (facts.reported) {
            w.BeginObject().Key("connected").Bool(facts.connected);
            w.Key("in").Number(facts.in).Key("out").Number(facts.out).Key("subtype").String(facts.subtype);
            w.EndObject();
        } else {
            w.Null();
        }
        w.Key("editor").BeginObject().Key("has_editor").Bool(pages > 0).Key("pages").Number(pages).EndObject();
        w.Key("settings_bytes").Number(static_cast<long long>(settings));
        w.Key("registry").BeginObject();
        w.Key("server").String(registry.server).Key("threading_model").String(registry.threadingModel);
        w.Key("pins").BeginArray();
        for (const auto& pin : registry.pins) {
            w.BeginObject().Key("name").String(pin.name).Key("direction");
            if (pin.direction.empty()) w.Null();
            else w.String(pin.direction);
            w.EndObject();
        }
        w.EndArray().EndObject();
        w.Key("adapter_lines").BeginArray();
        for (const auto& line : lines) w.String(line.text);
        w.EndArray();
        w.EndObject();
        std::fputs(w.Text().c_str(), stdout);
        return finish();
    }

    std::printf("name:        %s\n", entry.name.c_str());
    std::printf("identifier:  %s\n", entry.id.c_str());
    std::printf("index:       %d\n", entry.index);
    std::printf("audio road:  %s\n", RoadText(facts).c_str());
    std::printf("connection:  %s\n", ConnectionText(facts).c_str());
    if (pages > 0) std::printf("editor:      yes, %d page%s\n", pages, pages == 1 ? "" : "s");
    else std::printf("editor:      none\n");
    if (settings > 0) std::printf("settings:    %u bytes\n", static_cast<unsigned>(settings));
    else std::printf("settings:    none saved\n");
    std::printf("server:      %s\n", registry.server.empty() ? "(not registered)" : registry.server.c_str());
    if (!registry.threadingModel.empty()) std::printf("threading:   %s\n", registry.threadingModel.c_str());
    std::string pins;
    for (const auto& pin : registry.pins) {
        if (!pins.empty()) pins += ", ";
        pins += pin.name;
        if (!pin.direction.empty()) pins += " (" + pin.direction + ")";
    }
    std::printf("pins:        %s\n", !registry.pinsKey ? "(no Pins key)" : pins.empty() ? "(none)" : pins.c_str());
    if (!lines.empty()) {
        std::printf("the adapter said:\n");
        for (const auto& line : lines) std::printf("  %s\n", line.text.c_str());
    }
    return finish();
}

}  // namespace cli
