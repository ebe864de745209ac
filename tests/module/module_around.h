// A module built directly around an in-test plug-in, for the tests that link
// the module code; the module's plug-in reference is taken back before the
// module ends.
#pragma once

#include "module/effect_module.h"
#include "tests/module/editor_fixtures.h"

#include <utility>

namespace edtest {

struct ModuleAround {
    explicit ModuleAround(PluginConfig config) : plugin(new TestPlugin(std::move(config))) {
        module.plugin = plugin;
    }
    ~ModuleAround() {
        module.CloseEditor(0);  // nothing when no editor is open
        module.plugin = nullptr;
        plugin->Release();
    }
    TestPlugin* plugin;
    EffectModule module;
};

}  // namespace edtest
