#include "tools/cli/registry_facts.h"

#include "platform/platform.h"

namespace cli {

namespace {

class Key {
public:
    Key(HKEY root, const std::string& path) {
        if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

    std::string String(const char* name) const {
        char value[1024] = {};
        DWORD type = 0, size = sizeof value - 1;
        if (!key_ || RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS)
            return {};
        if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
        return std::string(value, strnlen(value, size));
    }
    bool Dword(const char* name, DWORD& out) const {
        DWORD type = 0, size = sizeof out;
        return key_ && RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&out), &size) == ERROR_SUCCESS &&
               type == REG_DWORD;
    }

private:
    HKEY key_ = nullptr;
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
        if (RegEnumKeyExA(pins.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        RegisteredPin pin{std::string(name, length), {}};
        // Registrations written by the platform's filter setup say which way a pin goes.
        Key one(pins.get(), pin.name);
        DWORD direction = 0;
        if (one.Dword("Direction", direction)) pin.direction = direction ? "output" : "input";
        facts.pins.push_back(std::move(pin));
    }
    return facts;
}

}  // namespace cli
