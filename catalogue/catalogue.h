// The process-wide catalogue of effect plug-ins and soft synths.
#pragma once

#include "platform/platform.h"
#include "catalogue/lists.h"

namespace catalogue {

// ListPlugins: rebuilds the catalogue from the installed filters, then the
// DMOs of the audio-effect category (runs ScanSoftSynths first). The calling
// thread must have initialised COM.
void ScanEffectFilters();
// Rebuilds the soft-synth pair from HKLM\SOFTWARE\Classes\MfxSoftSynths.
void ScanSoftSynths();

// Host queries. Text buffers: 200 bytes for a name, 39 for an identifier.
// An index outside 0..PluginCount()-1 writes an empty text.
int PluginCount();
void PluginName(int index, char* out);
void PluginClassIdText(int index, char* out);
// The name listed for an identifier text, or "Unknown".
void PluginNameForClassIdText(const char* text, char* out);

// What an entry is: a filter of the legacy filter category, or a DirectX
// Media Object of the audio-effect category.
enum class PluginKind { Filter, Dmo };

// For module creation.
// The kind of the entry at index (a filter outside the list).
PluginKind EffectKind(int index);
// Lowest index listed with this identifier, or -1.
int FindEffectClassId(const CLSID& id);
// The listed name at index, or null outside the list. Valid until the next scan.
const char* EffectName(int index);
// The identifier at index, or the null identifier outside the list.
CLSID EffectClassId(int index);
// The one parser of a class identifier's text, for the module's creation,
// PluginNameForClassIdText and the scans: an ANSI text of at most 41
// characters (42 wide ones with the terminator), parsed by CLSIDFromString,
// which ignores case and wants the braces. S_OK, or the platform's answer
// (CO_E_CLASSSTRING for a text too long or null) and the null identifier.
HRESULT ParseClassIdText(const char* text, CLSID* id);
// The same for a wide text (a property bag's), of any length.
HRESULT ParseClassIdText(const WCHAR* text, CLSID* id);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, 38 characters + terminator.
void ClassIdText(const CLSID& id, char out[39]);

// Ordering shared by both scans.
// 1 when first orders after second: ASCII letters compared without case,
// accented code page 1252 letters folded to their base capital, bytes unsigned.
int NameOrdersAfter(const char* first, const char* second);
// Exchange sort of a pair by name; names and identifiers move together.
void SortByName(NameList& names, ClassIdList& ids);

// The lists themselves, for inspection.
const NameList& EffectNames();
const ClassIdList& EffectClassIds();
const NameList& SynthNames();
const ClassIdList& SynthClassIds();

// A test hook, null in normal use: called at these points of the scans so a
// test can make them throw or fault. `count` is the entries of the pair so far.
enum class ScanPoint {
    SynthAppended,   // a synth entry appended
    IdentifierTest,  // a filter's identifier test begins
    PinTest,         // a filter's key and its Pins key are open
    EffectAppended,  // an effect entry appended
};
using ScanProbe = void (*)(ScanPoint point, int count);
extern ScanProbe scanProbe;

}  // namespace catalogue
