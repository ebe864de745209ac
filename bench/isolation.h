// The rows of a plug-in run isolated: the bare cross-process round trip and
// blocks through an isolated module, back to back and at the host's pace.
#pragma once

#include "bench/bench.h"

namespace bench {

struct IsolationFigures {
    bool paced = false;
    long pacedBlocks = 0;
    long pastDeadline = 0;  // blocks that took longer than their deadline (came back as they went in)
    long lateLines = 0;
    double pacedMedianUs = 0;
    double pacedP99Us = 0;
};

// floor_ipc: a ping-pong with a process of its own through two auto-reset
// events, each side waiting as the module and the server wait, back to back;
// floor_ipc_paced the same at the host's pace (median of the round trips).
// isolated_block_256: 256-frame stereo blocks through an isolated module of
// the in-place pass-through plug-in, back to back; _paced: one block every
// 5.8 ms (the median of the blocks' own times), and _paced_p99 their 99th
// percentile (as both columns).
std::vector<Row> IsolationRows(HostSide& host, const PluginSet& plugins, IsolationFigures* figures);

// The peer of floor_ipc, when the benchmark program is started as it; the
// exit code, or -1 when the arguments do not ask for it.
int IpcPeer(int argc, char** argv);

}  // namespace bench
