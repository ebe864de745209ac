/*
 * Writes the registry entries that make a test component look installed, and takes them out again.
 * The Add methods of Registration build paths with GuidText, write through CreateKey and
 * SetString, and append the roots they wrote to trees, or a media object's class to dmos. Remove
 * walks both lists backwards and empties them. What a test writes by calling CreateKey or
 * SetString itself is in neither list and stays until DeleteTree is called for it.
 */
#include "tests/support/test_registry.h"

#include "platform/owned.h"

#include <cstdio>

namespace testreg {

const char kLegacyFilterCategory[] = "{083863F1-70DE-11D0-BD40-00A0C911CE86}";

// The result is 38 characters, braces included, so 40 bytes hold it with its terminator. Remove
// counts on the braces being the first and last characters.
std::string GuidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

GUID NewGuid() {
    GUID g;
    CoCreateGuid(&g);
    return g;
}

bool DeleteTree(HKEY root, const std::string& path) {
    LONG r = RegDeleteTreeA(root, path.c_str());
    // A tree that was not there counts as deleted, so a second removal still answers true. The
    // answer comes from looking again with KeyExists, not from what RegDeleteKeyA returns.
    if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) {
        RegDeleteKeyA(root, path.c_str());
        return !KeyExists(root, path);
    }
    return false;
}

// RegCreateKeyExA makes missing parents too and opens a key that exists already, so a second call
// succeeds and keeps the values there.
bool CreateKey(HKEY root, const std::string& path) {
    HKEY k;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

bool SetString(HKEY root, const std::string& path, const char* valueName, const std::string& value) {
    HKEY k;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    // A null valueName writes the key's default value. The size counts the terminating null, which
    // REG_SZ data includes.
    LONG r = RegSetValueExA(k, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

bool KeyExists(HKEY root, const std::string& path) {
    RegKey key;
    return key.Open(root, path.c_str());
}

std::string StringValue(HKEY root, const std::string& path, const char* valueName) {
    RegKey key;
    if (!key.Open(root, path.c_str())) return "<no key>";
    char text[512] = {};
    // One byte is held back, so the zero-filled buffer still ends in a null when the stored text
    // has none. A value longer than 511 bytes fails the query and reads as "<no value>".
    DWORD size = sizeof text - 1, type = 0;
    LONG r = RegQueryValueExA(key.Get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    return r == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : "<no value>";
}

void Registration::AddFilter(const FilterRecord& filter) {
    std::string id = GuidText(filter.clsid);
    std::string classKey = "CLSID\\" + id;
    if (!filter.noClassKey) {
        CreateKey(HKEY_CLASSES_ROOT, classKey);
        trees.push_back({HKEY_CLASSES_ROOT, classKey});
        SetString(HKEY_CLASSES_ROOT, classKey, nullptr, filter.friendlyName);
        if (!filter.server.empty()) {
            SetString(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", nullptr, filter.server);
            SetString(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "ThreadingModel", "Both");
        }
        if (!filter.noPinsKey) {
            CreateKey(HKEY_CLASSES_ROOT, classKey + "\\Pins");
            for (const auto& pin : filter.pins) CreateKey(HKEY_CLASSES_ROOT, classKey + "\\Pins\\" + pin);
        }
    }
    // This key lies under the category's class key, which other filters share, so it is recorded
    // as a root of its own and only this filter's entry is removed.
    std::string instance = std::string("CLSID\\") + kLegacyFilterCategory + "\\Instance\\" + id;
    SetString(HKEY_CLASSES_ROOT, instance, "FriendlyName", filter.friendlyName);
    SetString(HKEY_CLASSES_ROOT, instance, "CLSID", id);
    trees.push_back({HKEY_CLASSES_ROOT, instance});
}

void Registration::AddSynth(const std::string& subkey, const std::string* description) {
    std::string path = "SOFTWARE\\Classes\\MfxSoftSynths\\" + subkey;
    CreateKey(HKEY_LOCAL_MACHINE, path);
    if (description) SetString(HKEY_LOCAL_MACHINE, path, "Description", *description);
    trees.push_back({HKEY_LOCAL_MACHINE, path});
}

void Registration::AddPinsToClass(const GUID& clsid, const std::vector<std::string>& pins) {
    std::string pinsKey = "CLSID\\" + GuidText(clsid) + "\\Pins";
    CreateKey(HKEY_CLASSES_ROOT, pinsKey);
    for (const auto& pin : pins) CreateKey(HKEY_CLASSES_ROOT, pinsKey + "\\" + pin);
    // Only the Pins key is recorded, so Remove leaves the class itself in place.
    trees.push_back({HKEY_CLASSES_ROOT, pinsKey});
}

void Registration::AddClass(const GUID& clsid, const std::string& name, const std::string& server) {
    std::string classKey = "CLSID\\" + GuidText(clsid);
    SetString(HKEY_CLASSES_ROOT, classKey, nullptr, name);
    SetString(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", nullptr, server);
    SetString(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "ThreadingModel", "Both");
    trees.push_back({HKEY_CLASSES_ROOT, classKey});
}

void Registration::AddDmo(const GUID& clsid, const std::string& name, const std::string& server, bool keyed) {
    if (!server.empty()) AddClass(clsid, name, server);
    // Widens character by character, which is right for ASCII names.
    std::wstring wide(name.begin(), name.end());
    DMORegister(wide.c_str(), clsid, DMOCATEGORY_AUDIO_EFFECT, keyed ? DMO_REGISTERF_IS_KEYED : 0, 0, nullptr, 0,
                nullptr);
    dmos.push_back(clsid);
}

void Registration::Remove() {
    // DMOUnregister leaves the DMO's own key (named without braces, and a keyed
    // DMO's "Keyed" subkey in it) behind.
    for (auto it = dmos.rbegin(); it != dmos.rend(); ++it) {
        DMOUnregister(*it, DMOCATEGORY_AUDIO_EFFECT);
        const std::string id = GuidText(*it);
        DeleteTree(HKEY_CLASSES_ROOT, "DirectShow\\MediaObjects\\" + id.substr(1, id.size() - 2));
    }
    dmos.clear();
    // Last in, first out: after AddClass and then AddPinsToClass for one class, its Pins key goes
    // before the key that holds it.
    for (auto it = trees.rbegin(); it != trees.rend(); ++it) DeleteTree(it->first, it->second);
    // With both lists empty, the destructor's Remove does nothing after an explicit one.
    trees.clear();
}

}  // namespace testreg
