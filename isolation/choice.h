// Which plug-ins run isolated: a choice per plug-in kept in the registry under
// HKEY_CURRENT_USER\Software\Quorvel\Ostrane\Isolation (a string value named
// by the plug-in's identifier text, "isolated", "in-process" or "auto", and
// "Default" for the others), and a process-wide override in the environment
// variable QUORVEL_OSTRANE_ISOLATION, read when a module is made. Without any,
// auto: a plug-in runs in process until it faults once, or until a host
// process ended with a module of it alive; from then on it runs isolated.
// What auto found is kept beside the choice:
// - Isolation\Auto: a value per plug-in that auto isolated, "fault CALL" or
//   "host-ended";
// - Isolation\Alive\{id}: a value per module of the plug-in made in process
//   under auto, named by its process (id and start time) and cleared when the
//   module ends; one whose process has ended was left alive by it.
// Header only: the command-line host reads and writes the same choice.
#pragma once

#include "platform/owned.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace isolation {

inline constexpr char kChoiceKey[] = "Software\\Quorvel\\Ostrane\\Isolation";
inline constexpr char kAutoKey[] = "Software\\Quorvel\\Ostrane\\Isolation\\Auto";
inline constexpr char kAliveKey[] = "Software\\Quorvel\\Ostrane\\Isolation\\Alive";
inline constexpr char kDefaultValue[] = "Default";
inline constexpr char kOverrideVariable[] = "QUORVEL_OSTRANE_ISOLATION";
// The reasons auto records.
inline constexpr char kReasonFault[] = "fault";
inline constexpr char kReasonHostEnded[] = "host-ended";

enum class Choice { None, InProcess, Isolated, Auto };

inline Choice ParseChoice(const char* text) {
    if (lstrcmpiA(text, "isolated") == 0) return Choice::Isolated;
    if (lstrcmpiA(text, "in-process") == 0) return Choice::InProcess;
    if (lstrcmpiA(text, "auto") == 0) return Choice::Auto;
    return Choice::None;
}

inline const char* ChoiceWord(Choice choice) {
    switch (choice) {
        case Choice::Isolated: return "isolated";
        case Choice::InProcess: return "in-process";
        case Choice::Auto: return "auto";
        case Choice::None: break;
    }
    return "";
}

// The override of the environment, or None.
inline Choice OverrideChoice() {
    char text[64] = {};
    const DWORD n = GetEnvironmentVariableA(kOverrideVariable, text, sizeof text);
    return n > 0 && n < sizeof text ? ParseChoice(text) : Choice::None;
}

// A string value of the key, or false.
inline bool ReadText(const char* keyName, const char* valueName, char* out, DWORD capacity) {
    RegKey key;
    if (!key.Open(HKEY_CURRENT_USER, keyName)) return false;
    DWORD size = capacity - 1, type = 0;
    std::memset(out, 0, capacity);
    return RegQueryValueExA(key.Get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) ==
               ERROR_SUCCESS &&
           type == REG_SZ;
}

// Sets a string value (null removes it); false when the registry refused.
inline bool WriteText(const char* keyName, const char* valueName, const char* text) {
    HKEY opened = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, keyName, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG r = ERROR_SUCCESS;
    if (!text) {
        r = RegDeleteValueA(opened, valueName);
        if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;
    } else {
        r = RegSetValueExA(opened, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>(std::strlen(text) + 1));
    }
    RegCloseKey(opened);
    return r == ERROR_SUCCESS;
}

// The value stored under the name (an identifier text or kDefaultValue), or None.
inline Choice StoredChoice(const char* valueName) {
    char stored[64];
    return ReadText(kChoiceKey, valueName, stored, sizeof stored) ? ParseChoice(stored) : Choice::None;
}

// Stores the choice under the name; None removes the value. False when the
// registry refused.
inline bool StoreChoice(const char* valueName, Choice choice) {
    return WriteText(kChoiceKey, valueName, choice == Choice::None ? nullptr : ChoiceWord(choice));
}

// Why auto isolated the plug-in: "fault CALL" or "host-ended"; false when it did not.
inline bool AutoReason(const char* classIdText, char* reason, DWORD capacity) {
    return ReadText(kAutoKey, classIdText, reason, capacity) && reason[0];
}

// From now on the plug-in runs isolated under auto, for this reason.
inline bool MarkAutoIsolated(const char* classIdText, const char* reason) {
    return WriteText(kAutoKey, classIdText, reason);
}

// The key of the plug-in's alive marks.
inline void AliveKeyOf(const char* classIdText, char* out, size_t capacity) {
    std::snprintf(out, capacity, "%s\\%s", kAliveKey, classIdText);
}

// Forgets what auto found for the plug-in: it runs in process again under auto.
inline bool ClearAuto(const char* classIdText) {
    char alive[128];
    AliveKeyOf(classIdText, alive, sizeof alive);
    const LONG r = RegDeleteKeyA(HKEY_CURRENT_USER, alive);
    return WriteText(kAutoKey, classIdText, nullptr) && (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND);
}

// A process's start time, the other half of its name in an alive mark.
inline bool StartTime(HANDLE process, unsigned long long& time) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
    time = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return true;
}

// The name of an alive mark of this process: "PID.START.SERIAL".
inline void AliveMarkName(char* out, size_t capacity) {
    static volatile LONG serial = 0;
    unsigned long long start = 0;
    StartTime(GetCurrentProcess(), start);
    std::snprintf(out, capacity, "%lu.%llu.%ld", static_cast<unsigned long>(GetCurrentProcessId()), start,
                  static_cast<long>(InterlockedIncrement(&serial)));
}

// Sets (or, with clear, removes) the alive mark of one module.
inline bool SetAliveMark(const char* classIdText, const char* markName, bool clear) {
    char alive[128];
    AliveKeyOf(classIdText, alive, sizeof alive);
    return WriteText(alive, markName, clear ? nullptr : "alive");
}

// Whether the process that named the mark still runs: the same id and start time.
inline bool MarkedProcessRuns(const char* markName) {
    unsigned long id = 0;
    unsigned long long start = 0;
    if (std::sscanf(markName, "%lu.%llu.", &id, &start) != 2) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
    if (!process) return false;
    unsigned long long now = 0;
    const bool runs =
        WaitForSingleObject(process, 0) == WAIT_TIMEOUT && StartTime(process, now) && now == start;
    CloseHandle(process);
    return runs;
}

// Whether a host process ended with a module of the plug-in alive; the marks
// it left are removed.
inline bool HostEndedWithModule(const char* classIdText) {
    char alive[128];
    AliveKeyOf(classIdText, alive, sizeof alive);
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, alive, 0, KEY_READ | KEY_SET_VALUE, &opened) != ERROR_SUCCESS) return false;
    bool ended = false;
    for (DWORD index = 0;;) {
        char markName[96];
        DWORD length = sizeof markName;
        if (RegEnumValueA(opened, index, markName, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (MarkedProcessRuns(markName)) {
            ++index;
        } else {
            ended = true;
            if (RegDeleteValueA(opened, markName) != ERROR_SUCCESS) ++index;
        }
    }
    RegCloseKey(opened);
    return ended;
}

// Where a plug-in runs and why.
struct Decision {
    bool isolated = false;
    Choice choice = Choice::Auto;     // what was chosen; Auto when nothing was
    const char* from = "none";        // "environment", "plug-in", "default" or "none"
    char reason[64] = {};             // under auto: why it runs isolated, or empty
};

// The override, else the plug-in's own choice, else the default, else auto;
// under auto, isolated once a reason was recorded. With look, a host process
// that ended with a module alive is found (and recorded) here.
inline Decision Decide(const char* classIdText, bool look) {
    Decision decision;
    const struct {
        Choice choice;
        const char* from;
    } steps[] = {{OverrideChoice(), "environment"},
                 {StoredChoice(classIdText), "plug-in"},
                 {StoredChoice(kDefaultValue), "default"}};
    for (const auto& step : steps)
        if (step.choice != Choice::None) {
            decision.choice = step.choice;
            decision.from = step.from;
            break;
        }
    if (decision.choice != Choice::Auto) {
        decision.isolated = decision.choice == Choice::Isolated;
        return decision;
    }
    if (!AutoReason(classIdText, decision.reason, sizeof decision.reason) && look &&
        HostEndedWithModule(classIdText)) {
        MarkAutoIsolated(classIdText, kReasonHostEnded);
        std::strcpy(decision.reason, kReasonHostEnded);
    }
    decision.isolated = decision.reason[0] != 0;
    return decision;
}

}  // namespace isolation
