/*
 * Gives the host its C entry points: handlers and modules made on request, and names and a
 * descriptor that stay valid while the library is loaded.
 */
#include "host/adapter_handler.h"
#include "module/effect_module.h"
#include <new>

namespace {
const char kLibraryName[] = "Quorvel Ostrane";
const char kModuleName[] = "Ostrane";
const char kModuleShortName[] = "DX";
const ModuleDescriptor kDescriptor = {kModuleName, kModuleShortName, 0, 0};
}  // namespace

extern "C" {

AdapterHandlerBase* CreateAdapterHandler() {
    // Null when the allocation fails, not an exception.
    return new (std::nothrow) AdapterHandler();
}

bool HasAdapterHandler() { return true; }

VeskModule* CreateVeskModule() { return CreateEmptyModule(); }

const char* VeskModuleName() { return kLibraryName; }

const ModuleDescriptor* VeskModuleInfo() { return &kDescriptor; }

}
