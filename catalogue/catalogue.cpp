/*
 * Holds the names and class ids of plug-ins in pairs of parallel lists, where one index stands for
 * the same plug-in in both. Adding, emptying and sorting therefore work on both lists of a pair
 * together. The lookups go from an index to a name, class id or kind, or from a class id back to
 * an index, and answer an index out of range with a neutral value instead of failing. Class ids
 * are also converted to and from their text in braces.
 */
#include "catalogue/catalogue.h"

#include "catalogue/store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace catalogue {
namespace {

// Constructed in this order at load and destroyed in reverse at unload.
NameList synthNames;
ClassIdList synthClassIds;
NameList effectNames;
ClassIdList effectClassIds;
// Has no list of names beside it: EffectKind only asks whether an effect's class id is in it.
ClassIdList dmoClassIds;

// Folds a character for ordering: a-z to A-Z, and the accented letters of
// code page 1252 to their base capital.
unsigned char Folded(unsigned char c) {
    if (c >= 0x61 && c <= 0x7A) return static_cast<unsigned char>(c - 0x20);
    if (c < 0xC0) return c;
    // Clearing bit 0x20 brings both cases together: 0xE9 becomes 0xC9 and folds to E. Codes not
    // listed, such as 0xD8, come back unchanged and so order after all plain letters.
    switch (c & ~0x20) {  // 0xC0-0xDF and 0xE0-0xFF alike
    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC4: case 0xC5: case 0xC6: return 'A';
    case 0xC7: return 'C';
    case 0xC8: case 0xC9: case 0xCA: case 0xCB: return 'E';
    case 0xCC: case 0xCD: case 0xCE: case 0xCF: return 'I';
    case 0xD0: return 'D';
    case 0xD1: return 'N';
    case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: return 'O';
    case 0xD9: case 0xDA: case 0xDB: case 0xDC: return 'U';
    case 0xDD: return 'Y';
    default: return c;
    }
}

}  // namespace

ScanProbe scanProbe = nullptr;

namespace store {

NameList& SynthNames() { return synthNames; }
ClassIdList& SynthClassIds() { return synthClassIds; }
NameList& EffectNames() { return effectNames; }
ClassIdList& EffectClassIds() { return effectClassIds; }
ClassIdList& DmoClassIds() { return dmoClassIds; }

bool AppendPair(NameList& names, ClassIdList& ids, const char* name, const CLSID& id) {
    // Everything that can fail comes before the first Push, so a failure leaves both lists at the
    // same length.
    if (!names.Reserve(1) || !ids.Reserve(1)) return false;
    char* copy = NameList::Copy(name);
    if (!copy) return false;
    names.Push(copy);
    ids.Push(id);
    return true;
}

void EmptyPair(NameList& names, ClassIdList& ids) {
    names.Clear();
    ids.Clear();
}

}  // namespace store

const NameList& EffectNames() { return effectNames; }
const ClassIdList& EffectClassIds() { return effectClassIds; }
const NameList& SynthNames() { return synthNames; }
const ClassIdList& SynthClassIds() { return synthClassIds; }

// Decided by the first folded character that differs: "delay" orders after "Chorus" because D is
// above C. Names that differ only in case tie, and so does a name with a longer one that begins
// with it, such as "Echo" and "Echo 2"; a tie gives 0 in both directions.
int NameOrdersAfter(const char* first, const char* second) {
    size_t n = std::min(std::strlen(first), std::strlen(second));
    for (size_t i = 0; i < n; ++i) {
        unsigned char c1 = Folded(static_cast<unsigned char>(first[i]));
        unsigned char c2 = Folded(static_cast<unsigned char>(second[i]));
        if (c1 > c2) return 1;
        if (c1 < c2) return 0;
    }
    return 0;
}

// Each exchange is made in both lists to keep the pairs matched. Tied names can change their
// order: B, b, A becomes A, b, B.
void SortByName(NameList& names, ClassIdList& ids) {
    int count = names.Count();
    if (count < 2) return;
    for (int i = 0; i < count - 1; ++i) {
        for (int j = i + 1; j < count; ++j) {
            if (NameOrdersAfter(names[i], names[j]) == 1) {
                names.Exchange(i, j);
                ids.Exchange(i, j);
            }
        }
    }
}

// The 39 characters are 32 hex digits, four hyphens, two braces and the terminator.
void ClassIdText(const CLSID& id, char out[39]) {
    std::snprintf(out, 39, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                  id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
}

int FindEffectClassId(const CLSID& id) {
    for (int i = 0; i < effectClassIds.Count(); ++i)
        if (std::memcmp(&effectClassIds[i], &id, sizeof id) == 0) return i;
    return -1;
}

// An index out of range also gives Filter, so that answer does not show that the effect exists.
PluginKind EffectKind(int index) {
    if (index < 0 || index >= effectClassIds.Count()) return PluginKind::Filter;
    for (int i = 0; i < dmoClassIds.Count(); ++i)
        if (std::memcmp(&dmoClassIds[i], &effectClassIds[index], sizeof(CLSID)) == 0) return PluginKind::Dmo;
    return PluginKind::Filter;
}

const char* EffectName(int index) {
    if (index < 0 || index >= effectNames.Count()) return nullptr;
    return effectNames[index];
}

CLSID EffectClassId(int index) {
    if (index < 0 || index >= effectClassIds.Count()) return GUID_NULL;
    return effectClassIds[index];
}

HRESULT ParseClassIdText(const char* text, CLSID* id) {
    *id = GUID_NULL;
    // Enough for the 38 characters of a class id and the terminator. A longer text makes the
    // conversion return 0 and is refused with the same code as a null one.
    WCHAR wide[42];
    if (!text || !MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 42)) return CO_E_CLASSSTRING;
    return ParseClassIdText(wide, id);
}

HRESULT ParseClassIdText(const WCHAR* text, CLSID* id) {
    // Parsed into a local, so that the caller gets GUID_NULL on failure whatever the call left in
    // its output.
    CLSID parsed = GUID_NULL;
    const HRESULT answer = text ? CLSIDFromString(text, &parsed) : CO_E_CLASSSTRING;
    *id = SUCCEEDED(answer) ? parsed : GUID_NULL;
    return answer;
}

int PluginCount() { return effectClassIds.Count(); }

// No length is passed, so the caller's buffer must hold the longest name and its terminator. A bad
// index gives an empty string.
void PluginName(int index, char* out) {
    const char* name = EffectName(index);
    std::strcpy(out, name ? name : "");
}

void PluginClassIdText(int index, char* out) {
    if (index < 0 || index >= effectClassIds.Count()) {
        out[0] = 0;
        return;
    }
    ClassIdText(effectClassIds[index], out);
}

// Text that does not parse and a class id that is not listed both give "Unknown". The index found
// among the class ids is used directly on the names, which relies on the two lists being in step.
void PluginNameForClassIdText(const char* text, char* out) {
    CLSID id;
    int index = SUCCEEDED(ParseClassIdText(text, &id)) ? FindEffectClassId(id) : -1;
    std::strcpy(out, index >= 0 ? effectNames[index] : "Unknown");
}

}  // namespace catalogue
