// The editor's window class and the library instance it is registered on.
// The library entry (host/) stores the instance and registers the class at load.
#pragma once

#include "platform/platform.h"

// The instance handle the loader gave the library; the editor windows use it.
extern HINSTANCE libraryInstance;

// Class name of the editor's child windows.
inline constexpr const char kEditorWindowClass[] = "QuorvelDXGUIWnd1";

// Registers the editor window class on the given instance; the result is not used.
void RegisterEditorWindowClass(HINSTANCE instance);
