#pragma once

#include "platform/platform.h"

// The instance handle the loader gave the library; the editor windows use it.
extern HINSTANCE g_libraryInstance;

// Class name of the editor's child windows.
inline constexpr const char kEditorWindowClass[] = "QuorvelDXGUIWnd1";

// Registers the editor window class on the given instance; the result is not used.
void RegisterEditorWindowClass(HINSTANCE instance);
