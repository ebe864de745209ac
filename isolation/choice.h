// Which plug-ins run isolated: a choice per plug-in kept in the registry under
// HKEY_CURRENT_USER\Software\Quorvel\Ostrane\Isolation (a string value named
// by the plug-in's identifier text, "isolated" or "in-process", and "Default"
// for the others), and a process-wide override in the environment variable
// QUORVEL_OSTRANE_ISOLATION, read when a module is made. Header only: the
// command-line host reads and writes the same choice.
#pragma once

#include "platform/owned.h"
#include "platform/platform.h"

#include <cstring>

namespace isolation {

inline constexpr char kChoiceKey[] = "Software\\Quorvel\\Ostrane\\Isolation";
inline constexpr char kDefaultValue[] = "Default";
inline constexpr char kOverrideVariable[] = "QUORVEL_OSTRANE_ISOLATION";

enum class Choice { None, InProcess, Isolated };

inline Choice ParseChoice(const char* text) {
    if (lstrcmpiA(text, "isolated") == 0) return Choice::Isolated;
    if (lstrcmpiA(text, "in-process") == 0) return Choice::InProcess;
    return Choice::None;
}

inline const char* ChoiceWord(Choice choice) {
    return choice == Choice::Isolated ? "isolated" : choice == Choice::InProcess ? "in-process" : "";
}

// The override of the environment, or None.
inline Choice OverrideChoice() {
    char text[64] = {};
    const DWORD n = GetEnvironmentVariableA(kOverrideVariable, text, sizeof text);
    return n > 0 && n < sizeof text ? ParseChoice(text) : Choice::None;
}

// The value stored under the name (an identifier text or kDefaultValue), or None.
inline Choice StoredChoice(const char* valueName) {
    RegKey key;
    if (!key.Open(HKEY_CURRENT_USER, kChoiceKey)) return Choice::None;
    char stored[64] = {};
    DWORD size = sizeof stored - 1, type = 0;
    if (RegQueryValueExA(key.Get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(stored), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return Choice::None;
    return ParseChoice(stored);
}

// Stores the choice under the name; None removes the value. False when the
// registry refused.
inline bool StoreChoice(const char* valueName, Choice choice) {
    HKEY opened = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kChoiceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG r = ERROR_SUCCESS;
    if (choice == Choice::None) {
        r = RegDeleteValueA(opened, valueName);
        if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;
    } else {
        const char* word = ChoiceWord(choice);
        r = RegSetValueExA(opened, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(word),
                           static_cast<DWORD>(std::strlen(word) + 1));
    }
    RegCloseKey(opened);
    return r == ERROR_SUCCESS;
}

// Whether the plug-in named by its identifier text runs isolated: the
// override, else its own choice, else the default, else in process.
inline bool RunsIsolated(const char* classIdText) {
    for (Choice choice : {OverrideChoice(), StoredChoice(classIdText), StoredChoice(kDefaultValue)})
        if (choice != Choice::None) return choice == Choice::Isolated;
    return false;
}

}  // namespace isolation
