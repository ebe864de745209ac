// Finding a catalogue entry from what the user typed.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct PluginEntry {
    int index = 0;
    std::string name;
    std::string id;  // braced identifier text
};

// The text with its letters in lower case (the C locale's: ASCII only), for
// names compared without case.
std::string Lower(std::string s);

// Whether two identifier texts name the same class (braces and case optional).
bool SameId(const std::string& a, const std::string& b);

// Tries, in order: the identifier (braces and case optional), the exact name
// (case ignored), the index, then a part of a name that only one entry has.
// Null with a reason when nothing or more than one entry fits.
const PluginEntry* FindPlugin(const std::vector<PluginEntry>& entries, const std::string& query,
                              std::string& error);

}  // namespace cli
