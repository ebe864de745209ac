// Shared pieces of the benchmark program.
#pragma once

#include "bench/measure.h"
#include "vesk/host_interface.h"
#include "tools/host/vesk_host.h"

#include <memory>
#include <string>
#include <vector>

namespace bench {

constexpr double kDownScale = 3.051850947599719e-05;  // nearest double to 1/32767
constexpr double kUpScale = 32767.0;

// The floor of the conversions: a 256-frame stereo block to floats and back,
// two plain loops of 512 values.
void FloorConvert(double* host, float* floats);

// The adapter as a host holds it: the library, its handler, an engine and an audio thread.
struct HostSide {
    vhost::AdapterLibrary library;
    vesk::HandlerPtr handler;  // ends before the library
    vhost::RecordingEngine engine;
    std::unique_ptr<vhost::HostThread> audio;
    std::string loadError;

    bool Ready() const { return handler != nullptr; }
    // Loads the adapter at path and makes its handler; loadError says what failed.
    void Open(const std::string& path, const char* noHandler);
    // Index of a catalogue entry by its identifier text, or -1.
    int FindPlugin(const std::string& classIdText) const;
    // A module for the identifier, attached to the engine; null when creation fails.
    vesk::ModulePtr CreateAttached(const std::string& classIdText);
};

// Plug-ins the rows run through, registered for the run and removed after it.
struct PluginSet {
    std::string passThrough;     // identifier text of the in-place pass-through test plug-in, or empty
    std::string direct;          // identifier text of the test plug-in offering DirectProcessInterface, or empty
    std::string quiet;           // the pass-through test plug-in that records nothing, or empty
    std::string grabber;         // the platform's sample grabber registered as a plug-in, or empty
    std::string dmo;             // the pass-through test DMO that runs in place, or empty
    std::string dmoBuffers;      // the pass-through test DMO without IMediaObjectInPlace, or empty
    std::string why;             // why a test plug-in is missing
};

// Registers the plug-ins; what is missing stays empty with the reason in `why`.
// The registrations end with the returned object.
std::shared_ptr<void> RegisterPlugins(PluginSet* set);

// Registers `count` filters of the legacy category with one input and one
// output pin; they end with the returned object.
std::shared_ptr<void> RegisterScanFilters(int count);

// Where the command-line host is, or empty.
std::string FindCommandLineHost();

std::string FolderOfResults();

}  // namespace bench
