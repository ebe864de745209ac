// The stages of one graph block, timed apart on the adapter's own objects.
#pragma once

#include "bench/bench.h"

namespace bench {

std::vector<Row> StageRows(const PluginSet& plugins);
// The measured stages and the adapter calls of each, for the printed report.
extern std::vector<std::string> stageNotes;

}  // namespace bench
