// Registers test components the way plug-ins register themselves, and removes
// them again when the owner ends.
#pragma once

#include "platform/platform.h"
#include <string>
#include <vector>

namespace testreg {

std::string GuidText(const GUID& id);
// A fresh class identifier for a test entry.
GUID NewGuid();

// Deletes a whole registry tree; true if it is gone afterwards.
bool DeleteTree(HKEY root, const std::string& path);
bool SetString(HKEY root, const std::string& path, const char* valueName, const std::string& value);
bool CreateKey(HKEY root, const std::string& path);
bool KeyExists(HKEY root, const std::string& path);
// A string value as text; "<no key>" or "<no value>" when there is none
// (a value of another type counts as none).
std::string StringValue(HKEY root, const std::string& path, const char* valueName);

// One filter: a CLSID key (with an optional InprocServer32), an entry of the
// legacy filter category with "FriendlyName" and "CLSID", and the given Pins subkeys.
struct FilterRecord {
    GUID clsid;
    std::string friendlyName;
    std::vector<std::string> pins;   // subkeys of Pins; empty with noPinsKey = no "Pins" key
    bool noPinsKey = false;
    std::string server;              // DLL path for InprocServer32, or empty
    bool noClassKey = false;         // leave out HKCR\CLSID\{class} entirely
};

// Owns what it registered: removed on Remove() or destruction.
class Registration {
public:
    Registration() = default;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { Remove(); }

    void AddFilter(const FilterRecord& filter);
    // A soft synth under HKLM\SOFTWARE\Classes\MfxSoftSynths\<subkey>.
    void AddSynth(const std::string& subkey, const std::string* description);
    // Pins subkeys for an existing class (for example a platform filter used as a plug-in).
    void AddPinsToClass(const GUID& clsid, const std::vector<std::string>& pins);
    // A class key with InprocServer32 only, no category entry (a property page, say).
    void AddClass(const GUID& clsid, const std::string& name, const std::string& server);
    // A DirectX Media Object: its class key with InprocServer32 = server (none
    // when empty), and DMORegister in the audio-effect category (keyed: with
    // DMO_REGISTERF_IS_KEYED).
    void AddDmo(const GUID& clsid, const std::string& name, const std::string& server, bool keyed = false);
    void Remove();

private:
    std::vector<std::pair<HKEY, std::string>> trees;   // removed whole
    std::vector<GUID> dmos;                            // DMOUnregister'ed
};

// The CLSID of the legacy filter category, as text.
extern const char kLegacyFilterCategory[];

}  // namespace testreg
