// Pieces the module tests share: pin state and the host's audio thread.
#pragma once

#include "platform/owned.h"
#include "tools/host/vesk_host.h"

#include <algorithm>
#include <vector>

namespace moduletest {

inline bool Disconnected(IPin* pin) {
    ComPtr<IPin> peer;
    return pin->ConnectedTo(peer.Out()) == VFW_E_NOT_CONNECTED;
}

// Runs interleaved stereo through the module in place, in host blocks of 256
// frames on a host audio thread.
inline void ProcessStereoOnAudioThread(vhost::RecordingEngine& engine, VeskModule* module,
                                       std::vector<double>& samples) {
    const int frames = static_cast<int>(samples.size() / 2);
    vhost::HostThread audio;
    audio.Run([&] {
        for (int at = 0; at < frames; at += 256)
            engine.ProcessInterleaved(module, samples.data() + 2 * at, std::min(256, frames - at), 2);
    });
}

}  // namespace moduletest
