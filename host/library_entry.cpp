/*
 * Keeps the instance handle and registers the editor window class at process attach.
 */
#include "module/editor_window.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        libraryInstance = instance;
        RegisterEditorWindowClass(instance);
    }
    return TRUE;
}
