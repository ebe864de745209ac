#include "tools/cli/registry_facts.h"

#include "platform/owned.h"
#include "tools/cli/wide_text.h"

#include <cwchar>

namespace cli {

namespace {

// Keys and values are read wide: a name outside the ANSI code page stays itself.
bool OpenWide(RegKey& key, HKEY parent, const std::wstring& sub) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(parent, sub.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        key.Reset();
        return false;
    }
    key.Adopt(opened);
    return true;
}

// A text value of the key (UTF-8), or empty when the key or the value is missing or no text.
std::string String(HKEY key, const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD type = 0, size = sizeof value - sizeof(wchar_t);
    if (!key || RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS)
        return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
    return Utf8(std::wstring(value, wcsnlen(value, size / sizeof(wchar_t))));
}

bool Dword(HKEY key, const wchar_t* name, DWORD& out) {
    DWORD type = 0, size = sizeof out;
    return key && RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&out), &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
}

}  // namespace

RegistryFacts ReadRegistryFacts(const std::string& classIdText) {
    RegistryFacts facts;
    const std::wstring classPath = L"CLSID\\" + Wide(classIdText);
    RegKey cls;
    facts.classKey = OpenWide(cls, HKEY_CLASSES_ROOT, classPath);
    if (!cls) return facts;
    {
        RegKey server;
        OpenWide(server, HKEY_CLASSES_ROOT, classPath + L"\\InprocServer32");
        facts.server = String(server.Get(), nullptr);
        facts.threadingModel = String(server.Get(), L"ThreadingModel");
    }
    RegKey pins;
    facts.pinsKey = OpenWide(pins, HKEY_CLASSES_ROOT, classPath + L"\\Pins");
    for (DWORD i = 0; pins; ++i) {
        wchar_t name[256];
        DWORD length = sizeof name / sizeof name[0];
        if (RegEnumKeyExW(pins.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::wstring wideName(name, length);
        RegisteredPin pin{Utf8(wideName), {}};
        // Registrations written by the platform's filter setup say which way a pin goes.
        RegKey one;
        OpenWide(one, pins.Get(), wideName);
        DWORD direction = 0;
        if (Dword(one.Get(), L"Direction", direction)) pin.direction = direction ? "output" : "input";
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

std::string RegisteredName(const std::string& classIdText, const std::string& ansiName) {
    // Where the device enumerator finds a filter of the legacy category.
    const std::wstring instance =
        L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + Wide(classIdText);
    RegKey key;
    std::string wide;
    if (OpenWide(key, HKEY_CLASSES_ROOT, instance)) wide = String(key.Get(), L"FriendlyName");
    // A DMO's name is its key's default value; the DMO registry names keys without braces.
    const std::string bare = classIdText.size() == 38 ? classIdText.substr(1, 36) : classIdText;
    if (wide.empty() && OpenWide(key, HKEY_CLASSES_ROOT, L"DirectShow\\MediaObjects\\" + Wide(bare)))
        wide = String(key.Get(), nullptr);
    if (wide.empty()) return AnsiToUtf8(ansiName);
    // The registry's name when it is the one the adapter read: the same in the
    // ANSI code page, as the adapter converted it.
    const std::wstring name = Wide(wide);
    const int n = WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string ansi(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, ansi.data(), n, nullptr, nullptr);
    if (!ansi.empty()) ansi.pop_back();
    return ansi == ansiName ? wide : AnsiToUtf8(ansiName);
}

}  // namespace cli
