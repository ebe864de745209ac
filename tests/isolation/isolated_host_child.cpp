// A host for the isolation test: makes one module of the plug-in named on its
// command line (isolated, or with "auto" as the adapter chooses), runs a block
// through it, writes what its lines said to its output
// ("server=N reason=WORD call=CALL", empty where nothing was said), and waits
// until it is killed, the module still alive.
#include "tools/host/debug_lines.h"
#include "tools/host/vesk_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    const bool chooses = argc == 3 && std::strcmp(argv[2], "auto") == 0;
    SetEnvironmentVariableA("QUORVEL_OSTRANE_ISOLATION", chooses ? nullptr : "isolated");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    vhost::DiagnosticCollector lines;
    vhost::AdapterLibrary dll;
    if (!dll.Load(vhost::DefaultAdapterPath())) return 3;
    AdapterHandlerBase* handler = dll.CreateAdapterHandler();
    if (!handler) return 4;
    handler->ListPlugins();
    VeskModule* module = handler->CreateModuleForClassIdText(argv[1]);
    if (!module) return 5;
    vhost::RecordingEngine engine;
    module->AttachToHost(&engine);
    double block[64] = {};
    engine.ProcessInterleaved(module, block, 32, 2);
    std::vector<vhost::DiagnosticLine> made = lines.Take("module");
    if (made.empty()) return 6;
    std::vector<vhost::DiagnosticLine> chosen = lines.Take("auto-isolated");
    std::printf("server=%s reason=%s call=%s\n", made.back()["server"].c_str(),
                chosen.empty() ? "" : chosen.back()["reason"].c_str(), chosen.empty() ? "" : chosen.back()["call"].c_str());
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
