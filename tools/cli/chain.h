// The chain of plug-ins a process run goes through: the plug-ins it names,
// with their presets, and the modules made of them for one file.
#pragma once

#include "tools/cli/args.h"
#include "tools/cli/media_params.h"
#include "tools/cli/session.h"

#include <memory>
#include <string>
#include <vector>

namespace cli {

// A plug-in of the chain: its entry, the preset read for it, and what its
// --param set.
struct Stage {
    const PluginEntry* entry = nullptr;
    std::string presetPath;
    std::vector<unsigned char> preset;
    std::vector<std::string> paramSettings;  // NAME=VALUE, as given
    std::vector<MediaParam> params;          // the plug-in's, read when --param is given
    std::vector<ParamValue> values;          // what --param set, as the own instance holds them
    std::vector<unsigned char> settings;     // the own instance's settings with them, loaded after the preset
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

// For each stage with --param: an instance of its own (the preset loaded
// into it first), the values set on it, and its settings saved, which must
// carry them. Answers 0, or the exit code with the reason said: a usage error
// for a plug-in without IMediaParams, an unknown name or a value out of its
// range; a failure for settings that do not carry the values or a fault.
int SetParams(std::vector<Stage>& stages);

// The modules of the chain, presets and parameters loaded and attached to
// their engines; a module whose settings do not then carry the parameters
// fails the chain. False with the reason in error; each module's facts hold
// what the adapter said while it was made and its settings loaded.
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
