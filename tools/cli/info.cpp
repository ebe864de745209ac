// ostrane info: what one plug-in is to the adapter and to the registry.
#include "tools/cli/command_support.h"
#include "tools/cli/commands.h"
#include "tools/cli/json.h"
#include "tools/cli/media_params.h"
#include "tools/cli/registry_facts.h"

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

// Whether the adapter reported comes first, since the other facts mean nothing without it. A road
// not known here is shown by its own word instead of being hidden.
std::string RoadText(const ModuleFacts& facts) {
    if (!facts.reported) return "unknown (the adapter did not say)";
    if (facts.road == "direct") return "direct: the plug-in's own float interface, called on each block";
    if (facts.road == "graph") return "graph: through the adapter's filter graph";
    if (facts.road == "dmo")
        return std::string("dmo: the DMO's own processing calls, ") +
               (!facts.connected ? "none made" : facts.inPlace ? "in place" : "through its input and output buffers") +
               ", latency " + std::to_string(facts.latency) + " frames";
    return facts.road;
}

// One channel in, two out, with no subtype or form told, reads "1 channel in, 2 out, unknown
// subtype"; an empty form drops its whole part.
std::string ConnectionText(const ModuleFacts& facts) {
    if (!facts.reported) return "unknown (the adapter did not say)";
    if (!facts.connected) return "not connected: " + facts.UnconnectedWhy();
    return std::to_string(facts.in) + " channel" + (facts.in == 1 ? "" : "s") + " in, " + std::to_string(facts.out) +
           " out, " + (facts.subtype.empty() ? "unknown" : facts.subtype) + " subtype" +
           (facts.form.empty() ? "" : ", " + facts.form + " format");
}

// What info shows of one plug-in.
struct Examined {
    // Both references point at what the OpenedModule given to Examine holds or points to, so an
    // Examined must not outlive it.
    const PluginEntry& entry;
    const ModuleFacts& facts;
    // From here to the isolation the order of the fields matters: Examine fills them with calls in
    // one braced list, and moving a field moves its call.
    int pages;
    size_t settings;  // bytes
    RegistryFacts registry;
    IsolationFacts isolation;
    std::vector<DiagnosticLine> lines;  // the module's and those sent while it was examined
    std::string kind;                   // "filter", "dmo", or empty when neither says
    bool hasParams = false;             // a DMO with IMediaParamInfo
    std::vector<MediaParam> params;     // read from an instance of ostrane's own
    std::string paramsError;            // why they could not be read (a fault, say)
};

// A DMO's parameters, from an instance ostrane makes itself: the host
// interface has none.
void ReadParams(Examined& examined) {
    // A plug-in of another kind leaves with no parameters and no error, so the command does not
    // fail for it.
    if (examined.kind != "dmo") return;
    OwnInstance own;
    // On failure hasParams stays false but paramsError is set, and that is what makes CommandInfo
    // fail.
    if (!own.Create(examined.entry.id, examined.paramsError)) return;
    examined.hasParams = own.HasParamInfo();
    // A reading that broke off leaves no partial list behind, only its error.
    if (!own.ReadParams(examined.params, examined.paramsError)) examined.params.clear();
}

// A braced list is evaluated from left to right, which the language guarantees; the same calls as
// arguments in parentheses could run in another order. The last four values are placeholders,
// filled in below.
Examined Examine(Session& session, const OpenedModule& opened) {
    // In this order: the module's pages, its settings, the registry.
    Examined examined{*opened.entry,
                      opened.facts,
                      EditorPages(opened.module.get()),
                      SaveSettings(opened.module.get()).size(),
                      ReadRegistryFacts(opened.entry->id),
                      IsolationOf(opened.entry->id),
                      opened.facts.lines,
                      {},
                      false,
                      {},
                      {}};
    // Taken after the pages and settings were asked for, so that what the adapter said during
    // those calls joins the module's earlier lines. CommandInfo looks for a fault in this joined
    // list.
    for (auto& line : session.TakeLines()) examined.lines.push_back(std::move(line));
    // A DMO's module says road=dmo; otherwise the registration tells.
    examined.kind = opened.facts.reported ? opened.facts.Kind() : RegisteredKind(opened.entry->id);
    // Has to follow the line that sets the kind, because ReadParams does nothing unless that is
    // "dmo".
    ReadParams(examined);
    return examined;
}

// Writes a member into the object the caller has open. A pin whose direction is not known gets
// null, not an empty string.
void RegistryJson(JsonWriter& w, const RegistryFacts& registry) {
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
}

// Null for a plug-in that offers no parameters (no DMO, or no IMediaParamInfo).
void ParamsJson(JsonWriter& w, const Examined& examined) {
    // The key is written before the check, so the member is present in both cases. Null means no
    // parameters could be had; an empty array means they were read and there are none.
    w.Key("parameters");
    if (!examined.hasParams || !examined.paramsError.empty()) {
        w.Null();
        return;
    }
    w.BeginArray();
    for (const MediaParam& p : examined.params) {
        w.BeginObject().Key("index").Number(p.index).Key("name").String(p.name).Key("unit").String(p.unit);
        w.Key("type").String(p.TypeName()).Key("min").Float(p.minimum).Key("max").Float(p.maximum);
        w.Key("default").Float(p.neutral).Key("current");
        // Without a current value the number in p.current says nothing, so null stands in for it.
        if (p.hasCurrent) w.Float(p.current);
        else w.Null();
        w.Key("texts").BeginArray();
        for (const std::string& text : p.texts) w.String(text);
        w.EndArray().EndObject();
    }
    w.EndArray();
}

// Builds the whole object in memory and writes it in one go. Each key must be followed by exactly
// one value, hence the null in each branch where a text is empty.
void InfoJson(const Examined& examined) {
    const PluginEntry& entry = examined.entry;
    const ModuleFacts& facts = examined.facts;
    JsonWriter w;
    w.BeginObject();
    w.Key("index").Number(entry.index).Key("name").String(entry.name).Key("id").String(entry.id);
    const std::string& kind = examined.kind;
    w.Key("kind");
    if (kind.empty()) w.Null();
    else w.String(kind);
    // Adds its members to the object opened above, so it has to come before that object is closed.
    FactsJson(w, facts);
    w.Key("editor").BeginObject().Key("has_editor").Bool(examined.pages > 0).Key("pages").Number(examined.pages);
    w.EndObject();
    w.Key("settings_bytes").Number(static_cast<long long>(examined.settings));
    w.Key("isolation").BeginObject().Key("isolated").Bool(examined.isolation.isolated);
    w.Key("from").String(examined.isolation.from).Key("choice").String(examined.isolation.choice).Key("reason");
    if (examined.isolation.reason.empty()) w.Null();
    else w.String(examined.isolation.reason);
    w.Key("call");
    if (examined.isolation.call.empty()) w.Null();
    else w.String(examined.isolation.call);
    w.EndObject();
    RegistryJson(w, examined.registry);
    ParamsJson(w, examined);
    w.Key("adapter_lines").BeginArray();
    for (const auto& line : examined.lines) w.String(line.text);
    w.EndArray();
    w.EndObject();
    // fputs and not printf, since names and adapter lines may hold percent signs.
    std::fputs(w.Text().c_str(), stdout);
}

// Tells a missing Pins key from one without pins. A pin A with direction "in" and a pin B without
// one give "A (in), B".
std::string PinsText(const RegistryFacts& registry) {
    if (!registry.pinsKey) return "(no Pins key)";
    std::string pins;
    for (const auto& pin : registry.pins) {
        if (!pins.empty()) pins += ", ";
        pins += pin.name;
        if (!pin.direction.empty()) pins += " (" + pin.direction + ")";
    }
    return pins.empty() ? "(none)" : pins;
}

// One line per parameter: index, name, unit, range (or texts), default, current.
void ParamsText(const Examined& examined) {
    // Prints nothing when there is nothing to show; an error in reading is said by CommandInfo
    // after the facts.
    if (!examined.hasParams || !examined.paramsError.empty()) return;
    std::printf("parameters:  %u (set with process --param NAME=VALUE)\n", static_cast<unsigned>(examined.params.size()));
    // The name column is at least four wide and grows to the longest name.
    size_t width = 4;
    for (const MediaParam& p : examined.params) width = std::max(width, p.name.size());
    for (const MediaParam& p : examined.params) {
        std::string takes;
        // A parameter with texts shows its choices joined by bars, such as "Off|On", in place of a
        // range; the others show minimum to maximum and the unit, if they have one.
        if (!p.texts.empty()) {
            for (const std::string& text : p.texts) takes += (takes.empty() ? "" : "|") + text;
        } else {
            takes = p.ValueText(p.minimum) + " to " + p.ValueText(p.maximum) + (p.unit.empty() ? "" : " " + p.unit);
        }
        // The star in the format takes its width as an int argument, which is why the size is
        // cast.
        std::printf("  %2d  %-*s  %-5s %s, default %s, now %s\n", p.index, static_cast<int>(width), p.name.c_str(),
                    p.TypeName(), takes.c_str(), p.ValueText(p.neutral).c_str(),
                    p.hasCurrent ? p.ValueText(p.current).c_str() : "unknown");
    }
}

void InfoText(const Examined& examined) {
    const PluginEntry& entry = examined.entry;
    const RegistryFacts& registry = examined.registry;
    std::printf("name:        %s\n", entry.name.c_str());
    std::printf("identifier:  %s\n", entry.id.c_str());
    std::printf("index:       %d\n", entry.index);
    std::printf("audio road:  %s\n", RoadText(examined.facts).c_str());
    std::printf("connection:  %s\n", ConnectionText(examined.facts).c_str());
    if (examined.pages > 0) std::printf("editor:      yes, %d page%s\n", examined.pages, examined.pages == 1 ? "" : "s");
    else std::printf("editor:      none\n");
    if (examined.settings > 0) std::printf("settings:    %u bytes\n", static_cast<unsigned>(examined.settings));
    else std::printf("settings:    none saved\n");
    std::printf("isolation:   %s\n", IsolationText(examined.isolation).c_str());
    std::printf("server:      %s\n", registry.server.empty() ? "(not registered)" : registry.server.c_str());
    // This line is left out when the registry gives no model, while a missing server is spelled
    // out above.
    if (!registry.threadingModel.empty()) std::printf("threading:   %s\n", registry.threadingModel.c_str());
    std::printf("pins:        %s\n", PinsText(registry).c_str());
    ParamsText(examined);
    if (examined.lines.empty()) return;
    std::printf("the adapter said:\n");
    for (const auto& line : examined.lines) std::printf("  %s\n", line.text.c_str());
}

}  // namespace

// Wrong usage is answered before a session is opened. After that the facts are printed first and
// judged second, so a plug-in that faulted still has its facts shown, with a failing exit code.
int CommandInfo(const Args& args) {
    std::string error;
    Link link;
    if (!OneLink(args, "info", link, error)) return UsageError(error);
    if (!args.positional.empty()) return UsageError("info takes no file arguments");
    // Declared before opened and therefore destroyed after it, so the module is released while the
    // session still exists.
    Session session;
    OpenedModule opened;
    if (!OpenPlugin(args, session, link.plugin, opened)) return kExitFailure;
    const Examined examined = Examine(session, opened);
    if (args.Has("--json")) InfoJson(examined);
    else InfoText(examined);
    // A fault while it was examined (its pages or its settings): the facts
    // shown are what a failed module answers, and the command fails.
    const DiagnosticLine* fault = FindFault(examined.lines);
    // A fault takes precedence: the parameter error is said only when no fault line was found, and
    // either one ends in kExitFailure.
    if (!fault && !examined.paramsError.empty()) {
        Error("\"" + examined.entry.name + "\": its parameters cannot be shown: " + examined.paramsError);
        return kExitFailure;
    }
    if (!fault) return 0;
    // The adapter's raw line goes out first, then the same fault put into words.
    PrintLines({*fault});
    Error(FaultText(examined.entry.name, *fault,
                    "while it was examined: its editor and settings are shown as a failed module has them"));
    return kExitFailure;
}

}  // namespace cli
