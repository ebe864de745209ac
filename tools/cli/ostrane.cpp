// ostrane: runs DirectX effect plug-ins on audio files through the adapter,
// loaded the way a host loads it.
#include "tools/cli/session.h"
#include "tools/cli/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kBlockFrames = 256;
// Files longer than this get a progress bar.
constexpr double kProgressSeconds = 10.0;

const char kUsage[] =
    "usage:\n"
    "  ostrane list\n"
    "  ostrane process --plugin NAME [--preset FILE] [--tail SECONDS] [--quiet] IN.wav OUT.wav\n"
    "  ostrane editor --plugin NAME [--preset FILE] [--save-preset FILE] [--screenshot FILE.png]\n"
    "  ostrane preset save --plugin NAME FILE\n"
    "  ostrane preset load --plugin NAME FILE\n"
    "\n"
    "NAME is a plug-in's name, a unique part of it, its index in 'list' or its identifier.\n"
    "--adapter PATH loads another adapter DLL than the one next to this program.\n";

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    std::set<std::string> flags;

    std::string Option(const std::string& name) const {
        auto it = options.find(name);
        return it == options.end() ? std::string() : it->second;
    }
    bool Has(const std::string& name) const { return options.count(name) || flags.count(name); }
};

const std::set<std::string> kValueOptions = {"--plugin", "--preset", "--save-preset", "--screenshot",
                                             "--tail", "--adapter"};
const std::set<std::string> kFlagOptions = {"--quiet", "--help"};

void Error(const std::string& message) { std::fprintf(stderr, "ostrane: error: %s\n", message.c_str()); }

int UsageError(const std::string& message) {
    Error(message);
    std::fprintf(stderr, "\n%s", kUsage);
    return kExitUsage;
}

bool ParseArgs(int argc, char** argv, Args& args, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::string value;
            bool inlineValue = false;
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                a = a.substr(0, eq);
                inlineValue = true;
            }
            if (kValueOptions.count(a)) {
                if (!inlineValue) {
                    if (i + 1 >= argc) {
                        error = a + " needs a value";
                        return false;
                    }
                    value = argv[++i];
                }
                if (value.empty()) {
                    error = a + " needs a value";
                    return false;
                }
                args.options[a] = value;
            } else if (kFlagOptions.count(a) && !inlineValue) {
                args.flags.insert(a);
            } else {
                error = "unknown option " + a;
                return false;
            }
        } else if (a == "-h") {
            args.flags.insert("--help");
        } else {
            args.positional.push_back(a);
        }
    }
    return true;
}

// Options a command does not take are refused rather than ignored.
bool OnlyOptions(const Args& args, const std::set<std::string>& allowed, std::string& error) {
    for (const auto& [name, value] : args.options)
        if (name != "--adapter" && !allowed.count(name)) {
            error = name + " does not apply to this command";
            return false;
        }
    for (const auto& name : args.flags)
        if (!allowed.count(name)) {
            error = name + " does not apply to this command";
            return false;
        }
    return true;
}

std::string AdapterPath(const Args& args) {
    std::string path = args.Option("--adapter");
    return path.empty() ? vhost::DefaultAdapterPath() : path;
}

bool OpenSession(const Args& args, cli::Session& session) {
    std::string error;
    if (!session.Open(AdapterPath(args), error)) {
        Error("cannot load the adapter: " + error);
        return false;
    }
    return true;
}

// The module for --plugin, with --preset loaded into it when given.
cli::ModulePtr OpenModule(const Args& args, cli::Session& session, const cli::PluginEntry** entryOut) {
    std::string error;
    const cli::PluginEntry* entry = session.Find(args.Option("--plugin"), error);
    if (!entry) {
        Error(error);
        return nullptr;
    }
    std::vector<unsigned char> preset;
    const std::string presetPath = args.Option("--preset");
    if (!presetPath.empty() && !wav::ReadBytes(presetPath, preset, error)) {
        Error("cannot read the preset: " + error);
        return nullptr;
    }
    cli::ModulePtr module = session.CreateModule(*entry);
    if (!module) {
        Error("the adapter could not make a module for \"" + entry->name + "\" " + entry->id);
        return nullptr;
    }
    if (!presetPath.empty()) cli::LoadSettings(module.get(), preset);
    if (entryOut) *entryOut = entry;
    return module;
}

// Writes the module's settings to path; false, said, when it saves none or
// the file cannot be written.
bool SavePreset(VeskModule* module, const std::string& name, const std::string& path, size_t* size) {
    std::vector<unsigned char> bytes = cli::SaveSettings(module);
    if (bytes.empty()) {
        Error(name + " saved no settings");
        return false;
    }
    std::string error;
    if (!cli::WriteFileAtomically(path, bytes, error)) {
        Error(error);
        return false;
    }
    *size = bytes.size();
    return true;
}

int CommandList(const Args& args) {
    std::string error;
    if (!args.positional.empty()) return UsageError("list takes no arguments");
    if (!OnlyOptions(args, {}, error)) return UsageError(error);
    cli::Session session;
    if (!OpenSession(args, session)) return kExitFailure;
    const auto& plugins = session.Plugins();
    if (plugins.empty()) {
        std::printf("no DirectX effect plug-ins are installed\n");
        return 0;
    }
    size_t width = 4;
    for (const auto& p : plugins) width = std::max(width, p.name.size());
    std::printf("%5s  %-*s  %s\n", "index", static_cast<int>(width), "name", "identifier");
    for (const auto& p : plugins)
        std::printf("%5d  %-*s  %s\n", p.index, static_cast<int>(width), p.name.c_str(), p.id.c_str());
    std::printf("%d plug-in%s\n", static_cast<int>(plugins.size()), plugins.size() == 1 ? "" : "s");
    return 0;
}

double PeakDb(const std::vector<double>& samples) {
    double peak = 0.0;
    for (double v : samples) peak = std::max(peak, std::fabs(v));
    return peak > 0.0 ? 20.0 * std::log10(peak / wav::kFullScale) : -INFINITY;
}

// Whether the output holds the input within float precision, and silence after it.
bool Unchanged(const wav::Audio& input, const wav::Audio& output) {
    constexpr double kTolerance = 0.01;  // about -130 dBFS
    for (size_t i = 0; i < output.samples.size(); ++i) {
        const double in = i < input.samples.size() ? input.samples[i] : 0.0;
        if (std::fabs(output.samples[i] - in) > kTolerance) return false;
    }
    return true;
}

class ProgressBar {
public:
    explicit ProgressBar(bool shown) : shown_(shown) {}
    void Update(size_t done, size_t total) {
        if (!shown_ || total == 0) return;
        int percent = static_cast<int>(done * 100 / total);
        if (percent == last_) return;
        last_ = percent;
        const int width = 40;
        int filled = percent * width / 100;
        std::fprintf(stderr, "\rprocessing [%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(width - filled, '-').c_str(), percent);
        std::fflush(stderr);
    }
    void Finish() {
        if (shown_ && last_ >= 0) std::fprintf(stderr, "\n");
    }

private:
    bool shown_;
    int last_ = -1;
};

int CommandProcess(const Args& args) {
    std::string error;
    if (!OnlyOptions(args, {"--plugin", "--preset", "--tail", "--quiet"}, error)) return UsageError(error);
    if (args.Option("--plugin").empty()) return UsageError("process needs --plugin NAME");
    if (args.positional.size() != 2) return UsageError("process needs an input and an output file");
    const std::string inPath = args.positional[0];
    const std::string outPath = args.positional[1];
    const bool quiet = args.Has("--quiet");

    double tailSeconds = 0.0;
    if (args.Has("--tail")) {
        const std::string t = args.Option("--tail");
        char* end = nullptr;
        tailSeconds = std::strtod(t.c_str(), &end);
        if (end == t.c_str() || *end || !(tailSeconds >= 0.0) || tailSeconds > 3600.0)
            return UsageError("--tail needs a number of seconds from 0 to 3600");
    }

    wav::Audio input;
    wav::ParseResult read = wav::ReadFile(inPath, input);
    if (!read.ok) {
        Error(inPath + ": " + read.error);
        return kExitFailure;
    }
    if (!read.warning.empty()) std::fprintf(stderr, "ostrane: warning: %s: %s\n", inPath.c_str(), read.warning.c_str());

    cli::Session session;
    if (!OpenSession(args, session)) return kExitFailure;
    const cli::PluginEntry* entry = nullptr;
    cli::ModulePtr module = OpenModule(args, session, &entry);
    if (!module) return kExitFailure;

    vhost::RecordingEngine engine;
    module->AttachToHost(&engine);
    bool hasCallback = std::any_of(engine.registrations.begin(), engine.registrations.end(),
                                   [](const auto& r) { return r.kind == "audio"; });
    if (!hasCallback) {
        Error("the module registered no audio callback");
        return kExitFailure;
    }

    const int channels = input.channels;
    const size_t inFrames = input.Frames();
    const size_t frames = inFrames + static_cast<size_t>(std::llround(tailSeconds * input.sampleRate));
    wav::Audio output;
    output.channels = channels;
    output.sampleRate = input.sampleRate;
    output.format = input.format;
    output.samples.assign(frames * channels, 0.0);

    if (!quiet) {
        std::printf("%s: %.2f s, %d channel%s, %u Hz, %s\n", inPath.c_str(), input.Seconds(), channels,
                    channels == 1 ? "" : "s", input.sampleRate, wav::FormatName(input.format));
        std::printf("plug-in: %s %s\n", entry->name.c_str(), entry->id.c_str());
        if (input.sampleRate != 44100)
            std::printf("note: the plug-ins run at 44100 Hz; times in their settings are at that rate\n");
    }

    ProgressBar progress(!quiet && static_cast<double>(frames) / input.sampleRate > kProgressSeconds);
    LARGE_INTEGER frequency, started, finished;
    QueryPerformanceFrequency(&frequency);

    // The host's audio thread drives the module block by block, always in
    // stereo: mono files go to both channels and come back as their mean.
    vhost::HostThread audioThread;
    audioThread.Run([&] {
        double block[2 * kBlockFrames];
        QueryPerformanceCounter(&started);
        for (size_t start = 0; start < frames; start += kBlockFrames) {
            const int n = static_cast<int>(std::min<size_t>(kBlockFrames, frames - start));
            for (int f = 0; f < n; ++f) {
                const size_t at = start + f;
                double l = 0.0, r = 0.0;
                if (at < inFrames) {
                    l = input.samples[at * channels];
                    r = channels == 2 ? input.samples[at * channels + 1] : l;
                }
                block[2 * f] = l;
                block[2 * f + 1] = r;
            }
            engine.ProcessInterleaved(module.get(), block, n, 2);
            for (int f = 0; f < n; ++f) {
                const size_t at = start + f;
                if (channels == 2) {
                    output.samples[at * 2] = block[2 * f];
                    output.samples[at * 2 + 1] = block[2 * f + 1];
                } else {
                    output.samples[at] = 0.5 * (block[2 * f] + block[2 * f + 1]);
                }
            }
            progress.Update(start + n, frames);
        }
        QueryPerformanceCounter(&finished);
    });
    progress.Finish();

    size_t clipped = 0;
    std::vector<unsigned char> bytes = wav::Encode(output, &clipped);
    if (!cli::WriteFileAtomically(outPath, bytes, error)) {
        Error(error);
        return kExitFailure;
    }

    const double elapsed = static_cast<double>(finished.QuadPart - started.QuadPart) / frequency.QuadPart;
    const double seconds = output.Seconds();
    if (!quiet) {
        std::printf("wrote %s: %.2f s, peak %.1f dBFS (input %.1f dBFS)\n", outPath.c_str(), seconds,
                    PeakDb(output.samples), PeakDb(input.samples));
        if (Unchanged(input, output))
            std::printf("note: the output is the input unchanged: the plug-in did nothing to it "
                        "(or could not be connected)\n");
        if (clipped) std::printf("warning: %u samples were beyond full scale and were clipped\n", static_cast<unsigned>(clipped));
        if (elapsed > 0.0)
            std::printf("processed %.2f s of audio in %.3f s (%.1fx real time)\n", seconds, elapsed, seconds / elapsed);
        else
            std::printf("processed %.2f s of audio in %.3f s\n", seconds, elapsed);
    }
    return 0;
}

int CommandEditor(const Args& args) {
    std::string error;
    if (!OnlyOptions(args, {"--plugin", "--preset", "--save-preset", "--screenshot"}, error)) return UsageError(error);
    if (args.Option("--plugin").empty()) return UsageError("editor needs --plugin NAME");
    if (!args.positional.empty()) return UsageError("editor takes no file arguments");

    cli::Session session;
    if (!OpenSession(args, session)) return kExitFailure;
    const cli::PluginEntry* entry = nullptr;
    cli::ModulePtr module = OpenModule(args, session, &entry);
    if (!module) return kExitFailure;

    cli::EditorOptions options;
    options.title = entry->name + " - ostrane";
    options.screenshot = args.Option("--screenshot");
    int result = cli::RunEditor(module.get(), options, error);
    if (result != 0) {
        Error(entry->name + ": " + error);
        return result;
    }
    if (!options.screenshot.empty()) std::printf("saved the editor of %s to %s\n", entry->name.c_str(), options.screenshot.c_str());

    const std::string savePath = args.Option("--save-preset");
    if (!savePath.empty()) {
        size_t size = 0;
        if (!SavePreset(module.get(), entry->name, savePath, &size)) return kExitFailure;
        std::printf("saved %u bytes of settings to %s\n", static_cast<unsigned>(size), savePath.c_str());
    }
    return 0;
}

int CommandPreset(const Args& args) {
    std::string error;
    if (!OnlyOptions(args, {"--plugin"}, error)) return UsageError(error);
    if (args.positional.empty()) return UsageError("preset needs save or load");
    const std::string action = args.positional[0];
    if (action != "save" && action != "load") return UsageError("preset needs save or load, not \"" + action + "\"");
    if (args.Option("--plugin").empty()) return UsageError("preset " + action + " needs --plugin NAME");
    if (args.positional.size() != 2) return UsageError("preset " + action + " needs one FILE");
    const std::string path = args.positional[1];

    std::vector<unsigned char> fileBytes;
    if (action == "load" && !wav::ReadBytes(path, fileBytes, error)) {
        Error("cannot read the preset: " + error);
        return kExitFailure;
    }

    cli::Session session;
    if (!OpenSession(args, session)) return kExitFailure;
    const cli::PluginEntry* entry = nullptr;
    cli::ModulePtr module = OpenModule(args, session, &entry);
    if (!module) return kExitFailure;

    if (action == "save") {
        size_t size = 0;
        if (!SavePreset(module.get(), entry->name, path, &size)) return kExitFailure;
        std::printf("saved %u bytes of settings of %s to %s\n", static_cast<unsigned>(size), entry->name.c_str(),
                    path.c_str());
        return 0;
    }

    cli::LoadSettings(module.get(), fileBytes);
    std::printf("loaded %u bytes of settings into %s\n", static_cast<unsigned>(fileBytes.size()), entry->name.c_str());
    // The plug-in's own answer to the record is not visible; what it saves
    // afterwards shows whether it took the settings as they are.
    if (cli::SaveSettings(module.get()) == fileBytes)
        std::printf("the plug-in now saves the same settings\n");
    else
        std::printf("note: the plug-in now saves different settings than the file holds "
                    "(it may have refused or adapted them)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    std::string error;
    if (!ParseArgs(argc, argv, args, error)) return UsageError(error);
    if (args.Has("--help")) {
        std::printf("%s", kUsage);
        return 0;
    }
    if (args.positional.empty()) return UsageError("no command given");
    const std::string command = args.positional.front();
    args.positional.erase(args.positional.begin());

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int result;
    if (command == "list") result = CommandList(args);
    else if (command == "process") result = CommandProcess(args);
    else if (command == "editor") result = CommandEditor(args);
    else if (command == "preset") result = CommandPreset(args);
    else result = UsageError("unknown command \"" + command + "\"");
    std::fflush(stdout);
    CoUninitialize();
    return result;
}
