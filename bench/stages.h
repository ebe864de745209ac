// The stages of one graph block, timed apart on the adapter's own objects.
#pragma once

#include "bench/bench.h"

namespace bench {

std::vector<Row> StageRows(const PluginSet& plugins);

}  // namespace bench
