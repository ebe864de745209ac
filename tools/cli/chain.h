// The chain of plug-ins a process run goes through: the plug-ins it names,
// with their presets, and the modules made of them for one file.
#pragma once

#include "tools/cli/args.h"
#include "tools/cli/session.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {

// A plug-in of the chain: its entry and the preset read for it.
struct Stage {
    const PluginEntry* entry = nullptr;
    std::string presetPath;
    std::vector<unsigned char> preset;
};

// One module of a made chain, with the engine it registered its callback with.
struct ChainModule {
    const PluginEntry* entry = nullptr;
    ModulePtr module;
    ModuleFacts facts;
    vhost::RecordingEngine engine;
};
using Chain = std::vector<std::unique_ptr<ChainModule>>;

// A stage for each link, its preset read; says why not.
bool ReadStages(const std::vector<Link>& links, std::vector<Stage>& stages);
// Each stage's entry in the catalogue; says why not.
bool FindStages(const Session& session, const std::vector<Link>& links, std::vector<Stage>& stages);

// The modules of the chain, presets loaded and attached to their engines.
// False with the reason in error; each module's facts hold what the adapter
// said while it was made and its preset loaded.
bool MakeChain(Session& session, const std::vector<Stage>& stages, Chain& chain, std::string& error);

// What the adapter said about the chain's modules, in order.
std::vector<DiagnosticLine> ChainLines(const Chain& chain);
// The name of the chain's plug-in the line is about.
std::string NameOf(const std::vector<Stage>& stages, const DiagnosticLine& line);
// "A > B > C".
std::string ChainTitle(const Chain& chain);

// Says why each unconnected module of the chain is so: a warning when that
// is allowed, else an error with the adapter's lines that tell why. True when
// there is one.
bool ReportUnconnected(const Chain& chain, bool allowed);
bool AnyUnconnected(const Chain& chain);
// The adapter said what came of every module.
bool AllReported(const Chain& chain);

}  // namespace cli
