#include "tools/cli/registry_facts.h"

#include "platform/owned.h"

#include <cstring>

namespace cli {

namespace {

// A text value of the key, or empty when the key or the value is missing or no text.
std::string String(HKEY key, const char* name) {
    char value[1024] = {};
    DWORD type = 0, size = sizeof value - 1;
    if (!key || RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS)
        return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
    return std::string(value, strnlen(value, size));
}

bool Dword(HKEY key, const char* name, DWORD& out) {
    DWORD type = 0, size = sizeof out;
    return key && RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&out), &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
}

}  // namespace

RegistryFacts ReadRegistryFacts(const std::string& classIdText) {
    RegistryFacts facts;
    const std::string classPath = "CLSID\\" + classIdText;
    RegKey cls;
    facts.classKey = cls.Open(HKEY_CLASSES_ROOT, classPath.c_str());
    if (!cls) return facts;
    {
        RegKey server;
        server.Open(HKEY_CLASSES_ROOT, (classPath + "\\InprocServer32").c_str());
        facts.server = String(server.Get(), nullptr);
        facts.threadingModel = String(server.Get(), "ThreadingModel");
    }
    RegKey pins;
    facts.pinsKey = pins.Open(HKEY_CLASSES_ROOT, (classPath + "\\Pins").c_str());
    for (DWORD i = 0; pins; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(pins.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        RegisteredPin pin{std::string(name, length), {}};
        // Registrations written by the platform's filter setup say which way a pin goes.
        RegKey one;
        one.Open(pins.Get(), pin.name.c_str());
        DWORD direction = 0;
        if (Dword(one.Get(), "Direction", direction)) pin.direction = direction ? "output" : "input";
        facts.pins.push_back(std::move(pin));
    }
    return facts;
}

std::string RegisteredKind(const std::string& classIdText) {
    RegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, ("CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + classIdText).c_str()))
        return "filter";
    // The DMO registry names its keys without braces.
    const std::string bare = classIdText.size() == 38 ? classIdText.substr(1, 36) : classIdText;
    if (key.Open(HKEY_CLASSES_ROOT,
                 ("DirectShow\\MediaObjects\\Categories\\F3602B3F-0592-48DF-A4CD-674721E7EBEB\\" + bare).c_str()))
        return "dmo";
    return {};
}

}  // namespace cli
