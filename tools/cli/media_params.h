// A DMO's parameters (IMediaParamInfo, IMediaParams), read and set on an
// instance of the plug-in that ostrane makes itself: the host interface has
// no parameters, so a value set here reaches a module as settings
// (IPersistStream), as a preset does.
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

namespace cli {

enum class ParamType { Int, Float, Bool, Enum };

struct MediaParam {
    int index = 0;
    std::string name;
    std::string unit;
    ParamType type = ParamType::Float;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float neutral = 0.0f;  // the default
    bool hasCurrent = false;
    float current = 0.0f;
    std::vector<std::string> texts;  // an enumerated or boolean one's values, from its minimum up

    // "float", "int", "bool" or "enum".
    const char* TypeName() const;
    // The value as a number, or as its text when it has one.
    std::string ValueText(float value) const;
    // What it takes, for an error: "a number from 0 to 4 (times)", "one of Soft, Hard, Off".
    std::string Takes() const;
};

// The parameter of that index, or null.
const MediaParam* FindParam(const std::vector<MediaParam>& params, int index);

// One NAME=VALUE of --param, found among the parameters and read in its range.
struct ParamValue {
    int index = 0;
    std::string name;
    float value = 0.0f;
};

// Finds the parameter (its name, case ignored) and reads the value: a number
// in its range, an enumerated or boolean one also by its text. False with the
// reason, which names what the parameter takes or the parameters there are.
bool ReadParamValue(const std::vector<MediaParam>& params, const std::string& setting, ParamValue& value,
                    std::string& error);

// The instance ostrane makes of a plug-in, outside the adapter. Every call
// into it runs under a guard of its own; after a fault it is never called
// again, and its references are let go uncalled.
class OwnInstance {
public:
    OwnInstance() = default;
    OwnInstance(const OwnInstance&) = delete;
    OwnInstance& operator=(const OwnInstance&) = delete;
    ~OwnInstance();

    // CoCreateInstance of the class, then its IMediaParamInfo, IMediaParams
    // and IPersistStream. False with the reason.
    bool Create(const std::string& classIdText, std::string& error);
    bool HasParamInfo() const { return info != nullptr; }
    bool HasParams() const { return info && params; }
    bool HasPersist() const { return persist != nullptr; }
    bool Faulted() const { return faulted; }

    // Every parameter with its current value (when it has IMediaParams).
    bool ReadParams(std::vector<MediaParam>& list, std::string& error);
    bool Get(int index, float& value, std::string& error);
    bool Set(int index, float value, std::string& error);
    // Its settings, through IPersistStream.
    bool Load(const std::vector<unsigned char>& bytes, std::string& error);
    bool Save(std::vector<unsigned char>& bytes, std::string& error);

private:
    // Runs body under the guard; false, with what faulted in error, after a landing.
    template <class F>
    bool Guard(const char* call, F&& body, std::string& error);
    void Let();

    IUnknown* object = nullptr;
    IMediaParamInfo* info = nullptr;
    IMediaParams* params = nullptr;
    IPersistStream* persist = nullptr;
    bool faulted = false;
};

// Whether settings carry the values: an instance of the class set to other
// values loads them, and then holds the values. False with the reason
// (the first value it does not hold).
bool SettingsCarry(const std::string& classIdText, const std::vector<MediaParam>& params,
                   const std::vector<ParamValue>& values, const std::vector<unsigned char>& settings,
                   std::string& error);

}  // namespace cli
