// A small host: loads the adapter DLL as a host does and supplies the three
// host objects. Used by the tests, the command-line host and the benchmarks.
#pragma once

#include "platform/locks.h"
#include "platform/owned.h"
#include "vesk/host_interface.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vhost {

// The adapter DLL loaded with LoadLibraryA (or LoadLibraryW) and its five exports.
class AdapterLibrary {
public:
    AdapterLibrary() = default;
    AdapterLibrary(const AdapterLibrary&) = delete;
    AdapterLibrary& operator=(const AdapterLibrary&) = delete;
    ~AdapterLibrary();

    // Loads the DLL and resolves all five exports; false (with error()) if any is missing.
    bool Load(const std::string& path);
    // The same for a wide path (error names it in UTF-8).
    bool Load(const std::wstring& path);
    const std::string& Error() const { return error; }
    HMODULE Module() const { return module; }

    // The exports, under their names.
    // NOLINTBEGIN(readability-identifier-naming)
    CreateAdapterHandlerFn CreateAdapterHandler = nullptr;
    HasAdapterHandlerFn HasAdapterHandler = nullptr;
    CreateVeskModuleFn CreateVeskModule = nullptr;
    VeskModuleNameFn VeskModuleName = nullptr;
    VeskModuleInfoFn VeskModuleInfo = nullptr;
    // NOLINTEND(readability-identifier-naming)

private:
    bool FindExports();

    HMODULE module = nullptr;
    std::string error;
};

// Folder of the running program, with a trailing backslash.
std::string ProgramFolder();
// The adapter DLL next to the running program.
std::string DefaultAdapterPath();

// The index of the handler's listed entry with this identifier text (as the
// handler writes it), or -1 when it is not listed.
int FindListed(AdapterHandlerBase& handler, const std::string& classIdText);

// Records every port declaration.
class RecordingPortDescriptor final : public HostPortDescriptor {
public:
    struct Call { char which; std::string kind; int value; };
    void DeclarePortA(const char* kind, int value) override { calls.push_back({'A', kind, value}); }
    void DeclarePortB(const char* kind, int value) override { calls.push_back({'B', kind, value}); }
    std::vector<Call> calls;
};

// Records registered callbacks and calls them on behalf of a module.
class RecordingEngine final : public HostEngine {
public:
    struct Registration { std::string kind; int value; AudioCallback callback; };
    int RegisterCallback(const char* kind, int value, AudioCallback callback) override {
        registrations.push_back({kind, value, callback});
        return answer;
    }
    // Calls the latest "audio" callback for the module; false when none is registered.
    bool CallAudio(VeskModule* module, AudioBlock* block) const;
    // Runs the block through the module in place, interleaved samples.
    bool ProcessInterleaved(VeskModule* module, double* samples, int frames, int channels) const;

    std::vector<Registration> registrations;
    int answer = 1;
};

// An in-memory byte stream that counts its calls.
class MemoryByteStream final : public HostByteStream {
public:
    int32_t StreamSize() override { ++sizeCalls; return sizeOverride ? *sizeOverride : static_cast<int32_t>(bytes.size()); }
    void StreamReadByte(unsigned char* location) override {
        ++readCalls;
        *location = readPos < bytes.size() ? bytes[readPos++] : 0;
    }
    void StreamWrite(const void* address, int count) override {
        writes.push_back(count);
        auto p = static_cast<const unsigned char*>(address);
        bytes.insert(bytes.end(), p, p + count);
    }
    void Rewind() { readPos = 0; }

    std::vector<unsigned char> bytes;
    size_t readPos = 0;
    std::vector<int> writes;
    int sizeCalls = 0;
    int readCalls = 0;
    const int32_t* sizeOverride = nullptr;
};

// A thread that has initialised the component runtime, as a host's audio thread has.
// Run() executes a job on it and waits for the job to finish.
class HostThread {
public:
    explicit HostThread(DWORD coinit = COINIT_MULTITHREADED);
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;
    ~HostThread();
    void Run(const std::function<void()>& job);
    DWORD Id() const { return threadId; }

private:
    static DWORD WINAPI Main(void* self);
    // Null when not made: CreateEventA and CreateThread fail with null.
    SignalEvent jobReady{false};
    SignalEvent jobDone{false};
    OwnedHandle thread;
    const std::function<void()>* job = nullptr;
    bool quit = false;
    DWORD coinit;
    DWORD threadId = 0;
};

}  // namespace vhost
