// The process-wide catalogue of effect plug-ins and soft synths.
#pragma once

#include "platform/platform.h"

namespace catalogue {

// ListPlugins: rebuilds the catalogue from the installed filters.
void ScanEffectFilters();
int PluginCount();
void PluginName(int index, char* out);
void PluginClassIdText(int index, char* out);
void PluginNameForClassIdText(const char* text, char* out);

}  // namespace catalogue
