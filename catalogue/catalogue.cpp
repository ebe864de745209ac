#include "catalogue/catalogue.h"

#include <cstring>

namespace catalogue {

void ScanEffectFilters() {}
int PluginCount() { return 0; }
void PluginName(int, char* out) { out[0] = 0; }
void PluginClassIdText(int, char* out) { out[0] = 0; }
void PluginNameForClassIdText(const char*, char* out) { std::strcpy(out, "Unknown"); }

}  // namespace catalogue
