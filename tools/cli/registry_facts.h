// What a plug-in's registration says about it: the server file and its
// threading model, and the pins its Pins key declares.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct RegisteredPin {
    std::string name;
    std::string direction;  // "input", "output", or empty when the key does not say
};

struct RegistryFacts {
    bool classKey = false;        // HKEY_CLASSES_ROOT\CLSID\{id} exists
    std::string server;           // InprocServer32's default value, or empty
    std::string threadingModel;   // or empty
    bool pinsKey = false;
    std::vector<RegisteredPin> pins;  // subkeys of Pins, in registry order
};

// Texts in UTF-8.
RegistryFacts ReadRegistryFacts(const std::string& classIdText);

// What kind of plug-in the registration makes a class: "filter" when it is in
// the legacy filter category (a class listed both ways is the filter), "dmo"
// when it is only in the DMO audio-effect category, empty when in neither.
std::string RegisteredKind(const std::string& classIdText);

// The plug-in's name as its registration writes it (UTF-8), when the
// adapter's 8-bit name (in the ANSI code page) is that name converted; else
// the adapter's name in UTF-8. The host boundary carries names in the ANSI
// code page, where a name outside it is not itself.
std::string RegisteredName(const std::string& classIdText, const std::string& ansiName);

}  // namespace cli
