// A host for the isolation test: makes one isolated module of the plug-in
// named on its command line, runs a block through it, writes the server's
// process id to its output, and waits until it is killed.
#include "tools/host/debug_lines.h"
#include "tools/host/vesk_host.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    SetEnvironmentVariableA("QUORVEL_OSTRANE_ISOLATION", "isolated");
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
    std::printf("%s\n", made.back()["server"].c_str());
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
