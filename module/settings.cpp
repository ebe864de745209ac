// The plug-in's settings: its own persistence bytes, carried between the host's
// byte stream and a memory stream on a movable global block.
#include "module/effect_module.h"

#include "platform/owned.h"

namespace {

constexpr ULONG kCopyChunk = 100;

// The plug-in's persistence interface; empty for a plug-in without one, and for
// a module made by CreateVeskModule, which has no plug-in. Then neither stream is touched.
ComPtr<IPersistStream> PersistenceOf(IBaseFilter* plugin) {
    ComPtr<IPersistStream> persist;
    if (plugin) plugin->QueryInterface(IID_IPersistStream, persist.OutVoid());
    return persist;
}

// A memory stream that owns a fresh movable block of the given size. The block is
// zero-filled so that the part the plug-in does not write carries no stale memory.
ComPtr<IStream> MemoryStream(SIZE_T size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    ComPtr<IStream> stream;
    if (CreateStreamOnHGlobal(block, TRUE, stream.Out()) < 0 || !stream) {
        if (block) GlobalFree(block);
        return nullptr;
    }
    return stream;
}

}  // namespace

void EffectModule::LoadSettings(HostByteStream* host) {
    ComPtr<IPersistStream> persist = PersistenceOf(plugin);
    if (!persist) return;

    int32_t size = host->StreamSize();
    if (size < 0) size = 0;  // a negative size holds no bytes
    ComPtr<IStream> memory = MemoryStream(static_cast<SIZE_T>(size));
    if (!memory) return;

    ULARGE_INTEGER length;
    length.QuadPart = static_cast<ULONGLONG>(static_cast<LONGLONG>(size));
    memory->SetSize(length);
    for (int32_t i = 0; i < size; ++i) {
        unsigned char byte = 0;
        host->StreamReadByte(&byte);
        memory->Write(&byte, 1, nullptr);
    }
    LARGE_INTEGER start = {};
    memory->Seek(start, STREAM_SEEK_SET, nullptr);
    persist->Load(memory.Get());
    persist.Reset();
    memory.Reset();
}

void EffectModule::SaveSettings(HostByteStream* host) {
    ComPtr<IPersistStream> persist = PersistenceOf(plugin);
    if (!persist) return;

    ULARGE_INTEGER sizeMax = {};
    persist->GetSizeMax(&sizeMax);
    ComPtr<IStream> memory = MemoryStream(sizeMax.LowPart);
    if (!memory) return;

    persist->Save(memory.Get(), FALSE);  // the plug-in stays dirty
    LARGE_INTEGER start = {};
    memory->Seek(start, STREAM_SEEK_SET, nullptr);

    // The whole memory stream goes to the host: what the plug-in wrote and the rest of the block.
    unsigned char chunk[kCopyChunk];
    bool sawEmpty = false;
    ULONG got = 0;
    // Ends at a failed Read, or at the Read after the first empty one.
    while (memory->Read(chunk, kCopyChunk, &got) == S_OK && !sawEmpty) {
        if (got > 0)
            host->StreamWrite(chunk, static_cast<int>(got));
        else
            sawEmpty = true;
    }
    memory.Reset();
    persist.Reset();
}
