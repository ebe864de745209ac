// ostrane isolate: whether plug-ins run in process or isolated (in a plug-in
// server of their own), as stored for the adapter in the registry.
#include "isolation/choice.h"
#include "tools/cli/command_support.h"
#include "tools/cli/commands.h"

#include <cstdio>

namespace cli {

int CommandIsolate(const Args& args) {
    using isolation::Choice;
    if (args.positional.size() > 1)
        return UsageError("isolate takes at most one word: in-process, isolated, auto or default");
    const bool forPlugin = args.Has("--plugin");
    Choice choice = Choice::None;
    const bool setting = !args.positional.empty();
    if (setting) {
        const std::string word = args.positional[0];
        choice = isolation::ParseChoice(word.c_str());
        // "default" takes a plug-in's own choice away; the default itself is in-process, isolated or auto.
        if (choice == Choice::None && !(forPlugin && word == "default"))
            return UsageError("\"" + word + "\" is not " +
                              (forPlugin ? "in-process, isolated, auto or default" : "in-process, isolated or auto"));
    }

    if (!forPlugin) {
        if (setting && !isolation::StoreChoice(isolation::kDefaultValue, choice)) {
            Error("the registry refused the default");
            return kExitFailure;
        }
        const Choice stored = isolation::StoredChoice(isolation::kDefaultValue);
        std::printf("default for all plug-ins: %s\n", stored == Choice::Isolated    ? "isolated"
                                                      : stored == Choice::InProcess ? "in process"
                                                                                    : "auto");
        return 0;
    }

    Link link;
    std::string error;
    if (!OneLink(args, "isolate", link, error)) return UsageError(error);
    Session session;
    if (!OpenSession(args, session)) return kExitFailure;
    const PluginEntry* entry = session.Find(link.plugin, error);
    if (!entry) {
        Error(error);
        return kExitFailure;
    }
    // In process forgets what auto found too: set back to auto, it starts afresh.
    if (setting && (!isolation::StoreChoice(entry->id.c_str(), choice) ||
                    (choice == Choice::InProcess && !isolation::ClearAuto(entry->id.c_str())))) {
        Error("the registry refused the choice for " + entry->name);
        return kExitFailure;
    }
    std::printf("%s: %s\n", entry->name.c_str(), IsolationText(IsolationOf(entry->id)).c_str());
    return 0;
}

}  // namespace cli
