#include "tools/host/vesk_host.h"

#include "tools/host/system_message.h"

namespace vhost {

AdapterLibrary::~AdapterLibrary() {
    if (module) FreeLibrary(module);
}

bool AdapterLibrary::Load(const std::string& path) {
    module = LoadLibraryA(path.c_str());
    if (!module) {
        error = "cannot load " + path + " (" + SystemMessage(GetLastError()) + ")";
        return false;
    }
    return FindExports();
}

bool AdapterLibrary::Load(const std::wstring& path) {
    module = LoadLibraryW(path.c_str());
    if (!module) {
        const DWORD code = GetLastError();
        const int n = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string name(n > 0 ? n : 0, '\0');
        if (n > 0) WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, name.data(), n, nullptr, nullptr);
        if (!name.empty()) name.pop_back();
        error = "cannot load " + name + " (error " + std::to_string(code) + ")";
        return false;
    }
    return FindExports();
}

bool AdapterLibrary::FindExports() {
    // Through void*: a FARPROC cast straight to another function type is one GCC warns of.
    auto find = [&](const char* name) -> void* {
        void* p = reinterpret_cast<void*>(GetProcAddress(module, name));
        if (!p && error.empty()) error = std::string("export missing: ") + name;
        return p;
    };
    CreateAdapterHandler = reinterpret_cast<CreateAdapterHandlerFn>(find("CreateAdapterHandler"));
    HasAdapterHandler = reinterpret_cast<HasAdapterHandlerFn>(find("HasAdapterHandler"));
    CreateVeskModule = reinterpret_cast<CreateVeskModuleFn>(find("CreateVeskModule"));
    VeskModuleName = reinterpret_cast<VeskModuleNameFn>(find("VeskModuleName"));
    VeskModuleInfo = reinterpret_cast<VeskModuleInfoFn>(find("VeskModuleInfo"));
    return error.empty();
}

std::string ProgramFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path);
    size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

std::string DefaultAdapterPath() { return ProgramFolder() + "QuorvelOstrane.dll"; }

int FindListed(AdapterHandlerBase& handler, const std::string& classIdText) {
    const int count = handler.PluginCount();
    for (int i = 0; i < count; ++i) {
        char text[64] = {};
        handler.PluginClassIdText(i, text);
        if (classIdText == text) return i;
    }
    return -1;
}

bool RecordingEngine::CallAudio(VeskModule* module, AudioBlock* block) const {
    for (auto it = registrations.rbegin(); it != registrations.rend(); ++it) {
        if (it->kind == "audio") {
            it->callback(module, block);
            return true;
        }
    }
    return false;
}

bool RecordingEngine::ProcessInterleaved(VeskModule* module, double* samples, int frames, int channels) const {
    double* buffer = samples;
    int32_t channelCount = channels;
    AudioBlock block{&buffer, frames, &channelCount};
    return CallAudio(module, &block);
}

HostThread::HostThread(DWORD model) : coinit(model) {
    thread.Adopt(CreateThread(nullptr, 0, &HostThread::Main, this, 0, &threadId));
}

// The handles close after the body, once the thread has ended.
HostThread::~HostThread() {
    quit = true;
    jobReady.Set();
    WaitForSingleObject(thread.Get(), INFINITE);
}

void HostThread::Run(const std::function<void()>& work) {
    job = &work;
    jobReady.Set();
    jobDone.Wait(INFINITE);
    job = nullptr;
}

DWORD WINAPI HostThread::Main(void* param) {
    auto self = static_cast<HostThread*>(param);
    CoInitializeEx(nullptr, self->coinit);
    for (;;) {
        self->jobReady.Wait(INFINITE);
        if (self->quit) break;
        (*self->job)();
        self->jobDone.Set();
    }
    CoUninitialize();
    return 0;
}

}  // namespace vhost
