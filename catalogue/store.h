// The catalogue's lists as the scans fill them.
#pragma once

#include "catalogue/lists.h"

namespace catalogue::store {

NameList& SynthNames();
ClassIdList& SynthClassIds();
NameList& EffectNames();
ClassIdList& EffectClassIds();
// The listed entries that are DMOs (every other entry is a filter).
ClassIdList& DmoClassIds();

// Appends one entry to both lists of a pair, or to neither (false: no memory).
bool AppendPair(NameList& names, ClassIdList& ids, const char* name, const CLSID& id);
// Removes all entries of a pair and frees their names; keeps the storage.
void EmptyPair(NameList& names, ClassIdList& ids);

}  // namespace catalogue::store
