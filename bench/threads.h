// Modules on audio threads of their own, all at once.
#pragma once

#include "bench/bench.h"

namespace bench {

// The processors the system reports.
int CoreCount();
// The thread counts of the graph_threads rows, always all of them.
inline constexpr int kThreadCounts[] = {1, 2, 4, 8, 12};
// graph_threads_N for every count: that many modules with the in-place
// pass-through test plug-in that records nothing (the recording one writes
// every block into one probe for the whole process, which its instances on
// several threads would fight over), each on its own thread, 256-frame
// stereo blocks; the row's times are the mean block time per module of each
// round (minimum and median of the rounds).
std::vector<Row> ThreadRows(HostSide& host, const PluginSet& plugins);
// floor_convert_threads_N: what the machine itself gives N threads at once,
// floor_convert on each thread's own arrays (mean time per call).
std::vector<Row> FloorThreadRows();

}  // namespace bench
