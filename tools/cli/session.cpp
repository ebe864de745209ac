#include "tools/cli/session.h"

#include "tools/cli/wav_file.h"

namespace cli {

bool Session::Open(const std::string& adapterPath, std::string& error) {
    if (!dll_.Load(adapterPath)) {
        error = dll_.error();
        return false;
    }
    handler_.reset(dll_.CreateAdapterHandler());
    if (!handler_) {
        error = "the adapter made no handler";
        return false;
    }
    handler_->ListPlugins();
    const int count = handler_->PluginCount();
    for (int i = 0; i < count; ++i) {
        char name[256] = {};
        char id[64] = {};
        handler_->PluginName(i, name);
        handler_->PluginClassIdText(i, id);
        plugins_.push_back({i, name, id});
    }
    return true;
}

const PluginEntry* Session::Find(const std::string& query, std::string& error) const {
    return FindPlugin(plugins_, query, error);
}

ModulePtr Session::CreateModule(const PluginEntry& entry) {
    return ModulePtr(handler_->CreateModuleForClassIdText(entry.id.c_str()));
}

std::vector<unsigned char> SaveSettings(VeskModule* module) {
    vhost::MemoryByteStream stream;
    module->SaveSettings(&stream);
    return stream.bytes;
}

void LoadSettings(VeskModule* module, const std::vector<unsigned char>& bytes) {
    vhost::MemoryByteStream stream;
    stream.bytes = bytes;
    module->LoadSettings(&stream);
}

bool WriteFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error) {
    const std::string temp = path + ".part";
    if (!wav::WriteBytes(temp, bytes, error)) {
        error = "cannot write " + path;
        return false;
    }
    if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temp.c_str());
        error = "cannot write " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

}  // namespace cli
