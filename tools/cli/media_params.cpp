/*
 * Reads and sets a plug-in's parameters on a COM instance made here, turns NAME=VALUE settings
 * into values, and checks that saved settings really hold the values they should. Create comes
 * first, as it fetches the interfaces the other methods use; a null interface pointer means the
 * plug-in does not offer it. Calls into the plug-in run inside Guard, and after one fault the
 * instance refuses further calls until Create starts afresh. SettingsCarry uses the whole path:
 * create, set, load, then read back and compare.
 */
#include "tools/cli/media_params.h"

#include "platform/fault_guard.h"
#include "platform/owned.h"
#include "tools/cli/plugin_lookup.h"
#include "tools/cli/wide_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {

namespace {

// The platform's wide text as the UTF-8 the command-line host speaks.
std::string Narrow(const wchar_t* text, size_t length) { return length ? Utf8(std::wstring(text, length)) : std::string(); }

// Six significant digits hide the noise of widening a float: 0.1f prints as 0.1, not 0.100000001.
std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// GetParamText's texts: the name, the unit, then an enumerated one's values
// from its minimum up, each ended by a zero (an empty unit too), the whole by
// a second zero. Read as many as there must be, within the block's size.
std::vector<std::string> SplitTexts(const wchar_t* text, size_t wanted) {
    std::vector<std::string> texts;
    if (!text) return texts;
    ComPtr<IMalloc> malloc;
    SIZE_T bytes = 0;
    // The text is COM task memory, so the task allocator can tell how large its block is. That
    // bounds the search for zeros in a text that may lack them.
    if (SUCCEEDED(CoGetMalloc(1, malloc.Out()))) bytes = malloc->GetSize(const_cast<wchar_t*>(text));
    // GetSize answers -1 when it cannot tell the size; that counts as no characters, so no text is
    // read.
    const size_t chars = bytes == static_cast<SIZE_T>(-1) ? 0 : bytes / sizeof(wchar_t);
    size_t at = 0;
    // The wanted number ends the loop, not a double zero, because an empty unit makes one in the
    // middle. With 4 wanted, Mode, an empty unit, Off and On are all read.
    while (texts.size() < wanted && at < chars) {
        const size_t length = wcsnlen(text + at, chars - at);
        if (at + length == chars) break;  // no zero before the block ends
        texts.push_back(Narrow(text + at, length));
        at += length + 1;
    }
    return texts;
}

// Equal within a millionth of the parameter's range, the range taken as at least 1: for 0 to 20000
// that allows 0.02, for 0 to 0.5 it allows 0.000001.
bool Near(float a, float b, const MediaParam& param) {
    const double span = std::max(1.0, std::fabs(static_cast<double>(param.maximum) - param.minimum));
    return std::fabs(static_cast<double>(a) - b) <= 1e-6 * span;
}

std::string NamesOf(const std::vector<MediaParam>& params) {
    std::string names;
    for (const MediaParam& param : params) names += (names.empty() ? "" : ", ") + param.name;
    return names.empty() ? "none" : names;
}

}  // namespace

// Compares the plug-in's own index, not the position in the list, because ReadParams skips
// parameters whose info it cannot get. The pointer is into params and lasts only while that vector
// is left unchanged.
const MediaParam* FindParam(const std::vector<MediaParam>& params, int index) {
    for (const MediaParam& param : params)
        if (param.index == index) return &param;
    return nullptr;
}

const char* MediaParam::TypeName() const {
    switch (type) {
    case ParamType::Int: return "int";
    case ParamType::Bool: return "bool";
    case ParamType::Enum: return "enum";
    case ParamType::Float: break;
    }
    return "float";
}

// The texts count up from the minimum in steps of one. With a minimum of 1 and the texts Low, Mid
// and High, 2 gives step 1 and so Mid; 2.5 is on no step and is printed as a number.
std::string MediaParam::ValueText(float value) const {
    const long step = std::lround(value - minimum);
    if (!texts.empty() && std::fabs(value - minimum - static_cast<float>(step)) < 1e-6f && step >= 0 &&
        static_cast<size_t>(step) < texts.size())
        return texts[static_cast<size_t>(step)];
    return Number(value);
}

// Ends the error message of ReadParamValue, as in "one of Off, On (or 0 to 1)" or "a number from
// -20 to 20 (dB)".
std::string MediaParam::Takes() const {
    if (!texts.empty()) {
        std::string list;
        for (const std::string& text : texts) list += (list.empty() ? "" : ", ") + text;
        return "one of " + list + " (or " + Number(minimum) + " to " + Number(maximum) + ")";
    }
    const char* what = type == ParamType::Float ? "a number" : "a whole number";
    return std::string(what) + " from " + Number(minimum) + " to " + Number(maximum) + (unit.empty() ? "" : " (" + unit + ")");
}

// Tries the parameter's own texts first, then the on and off words, then a number, so a text that
// looks like a number wins: with texts 10 and 20 from a minimum of 0, "20" gives 1. The index and
// name are filled in before the value is checked, so value is to be used only after true.
bool ReadParamValue(const std::vector<MediaParam>& params, const std::string& setting, ParamValue& value,
                    std::string& error) {
    const size_t eq = setting.find('=');
    // Refuses a missing sign, an empty name ("=3") and an empty value ("Gain="). The first sign
    // splits the setting, so a value may contain others.
    if (eq == std::string::npos || eq == 0 || eq + 1 == setting.size()) {
        error = "--param needs NAME=VALUE, not \"" + setting + "\"";
        return false;
    }
    const std::string name = setting.substr(0, eq), text = setting.substr(eq + 1);
    const auto found = std::find_if(params.begin(), params.end(), [&](const MediaParam& p) { return Lower(p.name) == Lower(name); });
    if (found == params.end()) {
        error = "--param " + name + ": no such parameter; the parameters are " + NamesOf(params);
        return false;
    }
    const MediaParam& param = *found;
    value.index = param.index;
    value.name = param.name;
    for (size_t i = 0; i < param.texts.size(); ++i)
        if (Lower(param.texts[i]) == Lower(text)) {
            value.value = param.minimum + static_cast<float>(i);
            return true;
        }
    // Only for a bool without texts of its own. The words stand for the ends of its range,
    // whatever those are, not for a fixed 1 and 0.
    if (param.type == ParamType::Bool && param.texts.empty()) {
        const std::string word = Lower(text);
        if (word == "true" || word == "on" || word == "yes") return value.value = param.maximum, true;
        if (word == "false" || word == "off" || word == "no") return value.value = param.minimum, true;
    }
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    const bool whole = param.type != ParamType::Float;
    // The number must use up the whole text, so "3dB" is refused. The finite test matters for
    // "nan" too, which would slip through the range test below because its comparisons are false.
    const bool read = end != text.c_str() && !*end && std::isfinite(number) &&
                      (!whole || number == std::floor(number));
    if (!read || number < param.minimum || number > param.maximum) {
        error = "--param " + param.name + "=" + text + ": " + param.name + " takes " + param.Takes();
        return false;
    }
    value.value = static_cast<float>(number);
    return true;
}

OwnInstance::~OwnInstance() { Let(); }

// True says only that the body ran to its end without a fault. The body leaves the call's HRESULT
// in a variable of the caller, which has to check it separately.
template <class F>
bool OwnInstance::Guard(const char* call, F&& body, std::string& error) {
    if (faulted) {
        error = "it faulted before";
        return false;
    }
    unsigned long code = 0;
    if (platform::Guarded(body, &code) == platform::GuardOutcome::Completed) return true;
    faulted = true;
    char text[128];
    std::snprintf(text, sizeof text, "it faulted in %s (exception 0x%08lX) on ostrane's own instance", call, code);
    error = text;
    return false;
}

// Gives the references back, the object last; after a fault they are let go uncalled.
void OwnInstance::Let() {
    // The members are cleared before anything is released, so none is left pointing at an object
    // already given back. If one Release faults, the loop sees faulted and skips the rest.
    IUnknown* const held[] = {persist, params, info, object};
    persist = nullptr;
    params = nullptr;
    info = nullptr;
    object = nullptr;
    for (IUnknown* p : held) {
        if (!p || faulted) continue;
        std::string ignored;
        Guard("Release", [p] { p->Release(); }, ignored);
    }
}

bool OwnInstance::Create(const std::string& classIdText, std::string& error) {
    // Let must run before faulted is cleared, since it reads the flag to decide whether the old
    // references may still be called.
    Let();
    faulted = false;
    std::wstring wide(classIdText.begin(), classIdText.end());
    // CLSIDFromString wants a class identifier in braces, so one given without them gets them
    // here.
    if (!wide.empty() && wide.front() != L'{') wide = L"{" + wide + L"}";
    CLSID clsid = GUID_NULL;
    if (FAILED(CLSIDFromString(wide.data(), &clsid))) {
        error = classIdText + " is no class identifier";
        return false;
    }
    HRESULT created = E_FAIL;
    if (!Guard("CoCreateInstance",
               [&] {
                   created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                              reinterpret_cast<void**>(&object));
                   if (FAILED(created)) return;
                   // The answers of these three are not looked at: a failed QueryInterface leaves
                   // its pointer null, and the methods that need the interface test for that.
                   object->QueryInterface(IID_IMediaParamInfo, reinterpret_cast<void**>(&info));
                   object->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&params));
                   object->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
               },
               error))
        return false;
    if (FAILED(created) || !object) {
        char text[96];
        std::snprintf(text, sizeof text, "ostrane could not make an instance of its own (0x%08lX)",
                      static_cast<unsigned long>(created));
        error = text;
        object = nullptr;
        return false;
    }
    return true;
}

bool OwnInstance::ReadParams(std::vector<MediaParam>& list, std::string& error) {
    list.clear();
    // A plug-in without IMediaParamInfo has no parameters to list, which is an empty list and no
    // error.
    if (!info) return true;
    DWORD count = 0;
    HRESULT answer = S_OK;
    if (!Guard("GetParamCount", [&] { answer = info->GetParamCount(&count); }, error)) return false;
    if (FAILED(answer)) count = 0;
    // A count beyond this is no list of parameters a person sets by name.
    count = std::min<DWORD>(count, 1024);
    for (DWORD i = 0; i < count; ++i) {
        MP_PARAMINFO raw = {};
        WCHAR* text = nullptr;
        HRESULT gotInfo = E_FAIL;
        if (!Guard("GetParamInfo", [&] { gotInfo = info->GetParamInfo(i, &raw); }, error)) return false;
        // A parameter without info is skipped, so a position in the list can differ from the
        // plug-in's index, which is kept in param.index.
        if (FAILED(gotInfo)) continue;
        // The answer is ignored on purpose of the fallback below: if no text comes, the name and
        // unit are taken from the info.
        if (!Guard("GetParamText", [&] { info->GetParamText(i, &text); }, error)) return false;
        TaskMem<WCHAR> owned;
        // The text is the caller's to free, so it gets its owner at once, before the early return
        // further down.
        owned.Adopt(text);
        MediaParam param;
        param.index = static_cast<int>(i);
        param.type = raw.mpType == MPT_INT    ? ParamType::Int
                     : raw.mpType == MPT_BOOL ? ParamType::Bool
                     : raw.mpType == MPT_ENUM ? ParamType::Enum
                                              : ParamType::Float;
        param.minimum = raw.mpdMinValue;
        param.maximum = raw.mpdMaxValue;
        param.neutral = raw.mpdNeutralValue;
        // The text's name and unit, else the ones in the info.
        const bool listed = param.type == ParamType::Enum || param.type == ParamType::Bool;
        const double span = static_cast<double>(param.maximum) - param.minimum;
        // How many value texts to expect: an enum from 0 to 3 has 4, so 6 texts are wanted with
        // the name and unit. A reversed range or one of 256 and more expects none, which leaves
        // the parameter to be set by number.
        const size_t values = listed && span >= 0 && span < 256 ? static_cast<size_t>(span) + 1 : 0;
        std::vector<std::string> texts = SplitTexts(owned.Get(), 2 + values);
        // An empty name falls back on the label in the info, but an empty unit is kept as it is.
        // The limit of 32 is the size of the info's arrays, which may be full with no zero at the
        // end.
        param.name = !texts.empty() && !texts[0].empty() ? texts[0] : Narrow(raw.szLabel, wcsnlen(raw.szLabel, 32));
        param.unit = texts.size() > 1 ? texts[1] : Narrow(raw.szUnitText, wcsnlen(raw.szUnitText, 32));
        // Texts for every value, or none.
        if (values && texts.size() == 2 + values) param.texts.assign(texts.begin() + 2, texts.end());
        // Without IMediaParams a parameter is still listed, only without a current value. With it,
        // a failed read ends the whole listing, and list keeps the parameters before this one.
        if (params) {
            float value = 0.0f;
            if (!Get(param.index, value, error)) return false;
            param.hasCurrent = true;
            param.current = value;
        }
        list.push_back(std::move(param));
    }
    return true;
}

// Leaves value untouched on failure; a missing interface, a fault and a failing answer each give
// their own error text.
bool OwnInstance::Get(int index, float& value, std::string& error) {
    HRESULT answer = E_FAIL;
    MP_DATA data = 0.0f;
    if (!params) {
        error = "it has no IMediaParams";
        return false;
    }
    if (!Guard("GetParam", [&] { answer = params->GetParam(static_cast<DWORD>(index), &data); }, error)) return false;
    if (FAILED(answer)) {
        char text[64];
        std::snprintf(text, sizeof text, "GetParam answered 0x%08lX", static_cast<unsigned long>(answer));
        error = text;
        return false;
    }
    value = data;
    return true;
}

// Passes the value on without a range check; ReadParamValue makes that check for values typed by a
// person.
bool OwnInstance::Set(int index, float value, std::string& error) {
    HRESULT answer = E_FAIL;
    if (!params) {
        error = "it has no IMediaParams";
        return false;
    }
    if (!Guard("SetParam", [&] { answer = params->SetParam(static_cast<DWORD>(index), value); }, error)) return false;
    if (FAILED(answer)) {
        char text[64];
        std::snprintf(text, sizeof text, "SetParam answered 0x%08lX", static_cast<unsigned long>(answer));
        error = text;
        return false;
    }
    return true;
}

bool OwnInstance::Load(const std::vector<unsigned char>& bytes, std::string& error) {
    if (!persist) {
        error = "it has no IPersistStream";
        return false;
    }
    ComPtr<IStream> stream;
    // TRUE makes the stream free its memory with its last reference. Empty settings skip the write
    // and give the plug-in an empty stream.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out())) ||
        (!bytes.empty() && FAILED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr)))) {
        error = "no memory for its settings";
        return false;
    }
    LARGE_INTEGER start = {};
    // Writing left the position at the end, where the plug-in would find nothing to read, so it
    // goes back to the start.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    IStream* const s = stream.Get();
    HRESULT answer = E_FAIL;
    if (!Guard("Load", [&] { answer = persist->Load(s); }, error)) return false;
    if (FAILED(answer)) {
        char text[64];
        std::snprintf(text, sizeof text, "Load answered 0x%08lX", static_cast<unsigned long>(answer));
        error = text;
        return false;
    }
    return true;
}

bool OwnInstance::Save(std::vector<unsigned char>& bytes, std::string& error) {
    bytes.clear();
    if (!persist) {
        error = "it has no IPersistStream";
        return false;
    }
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()))) {
        error = "no memory for its settings";
        return false;
    }
    IStream* const s = stream.Get();
    HRESULT answer = E_FAIL;
    // FALSE asks the plug-in not to clear its mark of unsaved changes, since this copy is no save
    // of the user's.
    if (!Guard("Save", [&] { answer = persist->Save(s, FALSE); }, error)) return false;
    if (FAILED(answer)) {
        char text[64];
        std::snprintf(text, sizeof text, "Save answered 0x%08lX", static_cast<unsigned long>(answer));
        error = text;
        return false;
    }
    // What it wrote: from the start to where it left the stream.
    LARGE_INTEGER none = {};
    ULARGE_INTEGER end = {};
    HGLOBAL memory = nullptr;
    if (FAILED(stream->Seek(none, STREAM_SEEK_CUR, &end)) || FAILED(GetHGlobalFromStream(s, &memory))) {
        error = "its settings cannot be read";
        return false;
    }
    // The memory block can be larger than what was written, so the position gives the size; the
    // position can also lie past the end of the block, so the block's size limits it.
    const size_t size = static_cast<size_t>(std::min<ULONGLONG>(end.QuadPart, GlobalSize(memory)));
    // A plug-in that wrote nothing leaves bytes empty, and that still counts as success. The copy
    // is made here because the memory goes away with the stream.
    if (const void* data = size ? GlobalLock(memory) : nullptr) {
        bytes.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
        GlobalUnlock(memory);
    }
    return true;
}

// Works on an instance of its own, so no other one is changed by the check. True means that each
// of the values was read back from it after the settings were loaded.
bool SettingsCarry(const std::string& classIdText, const std::vector<MediaParam>& params,
                   const std::vector<ParamValue>& values, const std::vector<unsigned char>& settings,
                   std::string& error) {
    OwnInstance check;
    if (!check.Create(classIdText, error)) return false;
    // Each value first set to another, so that settings without it show.
    for (const ParamValue& value : values) {
        const MediaParam* param = FindParam(params, value.index);
        if (!param) continue;
        // The far end of the range serves as the other value: in 0 to 1, a wanted 0 is first set
        // to 1, and a wanted 0.5 to 0. Without this, a value that equals the plug-in's default
        // would seem to be carried by settings that lack it.
        const float other = Near(value.value, param->minimum, *param) ? param->maximum : param->minimum;
        if (!check.Set(value.index, other, error)) return false;
    }
    if (!check.Load(settings, error)) return false;
    for (const ParamValue& value : values) {
        const MediaParam* param = FindParam(params, value.index);
        float held = 0.0f;
        if (!param || !check.Get(value.index, held, error)) return false;
        // Compared with a tolerance, because a plug-in may store a value in another form and give
        // it back slightly rounded.
        if (!Near(held, value.value, *param)) {
            error = param->name + " is " + param->ValueText(held) + " after they are loaded, not " +
                    param->ValueText(value.value);
            return false;
        }
    }
    return true;
}

}  // namespace cli
