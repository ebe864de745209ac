/*
 * Resolves typed text to one entry by running passes over the whole list, strictest first, so an
 * exact hit late in the list beats a looser one before it. Both sides of each text comparison go
 * through Lower, and identifiers also through StripBraces. The result points into the caller's
 * vector and lasts only while that vector is unchanged.
 */
#include "tools/cli/plugin_lookup.h"

#include <algorithm>
#include <cctype>

namespace cli {

std::string Lower(std::string s) {
    // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
    // which is undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

namespace {

std::string StripBraces(const std::string& s) {
    // Removes one matched pair only: "{{a}}" becomes "{a}", and "{a" stays whole.
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') return s.substr(1, s.size() - 2);
    return s;
}

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

bool SameId(const std::string& a, const std::string& b) { return Lower(StripBraces(a)) == Lower(StripBraces(b)); }

const PluginEntry* FindPlugin(const std::vector<PluginEntry>& entries, const std::string& query,
                              std::string& error) {
    error.clear();
    if (query.empty()) {
        error = "no plug-in named";
        return nullptr;
    }
    const std::string q = Lower(query);
    const std::string bare = StripBraces(q);
    for (const auto& e : entries)
        if (Lower(StripBraces(e.id)) == bare) return &e;
    for (const auto& e : entries)
        if (Lower(e.name) == q) return &e;
    // At most eight digits always fit an int, so stoi cannot throw; "007" finds index 7. Longer
    // numbers, or an index no entry has, go on to the partial name search.
    if (AllDigits(q) && q.size() < 9) {
        int index = std::stoi(q);
        for (const auto& e : entries)
            if (e.index == index) return &e;
    }
    std::vector<const PluginEntry*> hits;
    for (const auto& e : entries)
        if (Lower(e.name).find(q) != std::string::npos) hits.push_back(&e);
    if (hits.size() == 1) return hits.front();
    if (hits.empty()) {
        error = "no plug-in matches \"" + query + "\" (run 'ostrane list' to see them)";
    } else {
        error = "\"" + query + "\" matches more than one plug-in:";
        for (auto* e : hits) error += "\n  " + e->name;
    }
    return nullptr;
}

}  // namespace cli
