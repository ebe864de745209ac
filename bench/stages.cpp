#include "bench/stages.h"

namespace bench {

std::vector<Row> StageRows(const PluginSet&) {
    const char* why = "graph host not built yet";
    return {NotAvailable("graph_block_256.convert", why), NotAvailable("graph_block_256.push_receive", why),
            NotAvailable("graph_block_256.admit_render_wait", why), NotAvailable("graph_block_256.sink_copy", why)};
}

}  // namespace bench
