#include "bench/bench_plugins.h"

namespace bench {

bool RegisterTestPlugins(testreg::Registration&, std::string* passThrough, std::string* direct, std::string* why) {
    passThrough->clear();
    direct->clear();
    *why = "test plug-ins not built";
    return false;
}

}  // namespace bench
