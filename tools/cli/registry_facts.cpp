#include "tools/cli/registry_facts.h"

#include "platform/platform.h"

namespace cli {

namespace {

class Key {
public:
    Key(HKEY root, const std::string& path) {
        if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) key = nullptr;
    }
    ~Key() {
        if (key) RegCloseKey(key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return key != nullptr; }
    HKEY Get() const { return key; }

    std::string String(const char* name) const {
        char value[1024] = {};
        DWORD type = 0, size = sizeof value - 1;
        if (!key || RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS)
            return {};
        if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
        return std::string(value, strnlen(value, size));
    }
    bool Dword(const char* name, DWORD& out) const {
        DWORD type = 0, size = sizeof out;
        return key && RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&out), &size) == ERROR_SUCCESS &&
               type == REG_DWORD;
    }

private:
    HKEY key = nullptr;
};

}  // namespace

RegistryFacts ReadRegistryFacts(const std::string& classIdText) {
    RegistryFacts facts;
    const std::string classPath = "CLSID\\" + classIdText;
    Key cls(HKEY_CLASSES_ROOT, classPath);
    facts.classKey = static_cast<bool>(cls);
    if (!cls) return facts;
    {
        Key server(HKEY_CLASSES_ROOT, classPath + "\\InprocServer32");
        facts.server = server.String(nullptr);
        facts.threadingModel = server.String("ThreadingModel");
    }
    Key pins(HKEY_CLASSES_ROOT, classPath + "\\Pins");
    facts.pinsKey = static_cast<bool>(pins);
    for (DWORD i = 0; pins; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(pins.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        RegisteredPin pin{std::string(name, length), {}};
        // Registrations written by the platform's filter setup say which way a pin goes.
        Key one(pins.Get(), pin.name);
        DWORD direction = 0;
        if (one.Dword("Direction", direction)) pin.direction = direction ? "output" : "input";
        facts.pins.push_back(std::move(pin));
    }
    return facts;
}

}  // namespace cli
