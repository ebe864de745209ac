// The plug-in's settings: its own persistence bytes, carried between the host's
// byte stream and a memory stream on a movable global block.
#include "module/effect_module.h"

#include "platform/diagnostics.h"
#include "platform/owned.h"

namespace {

constexpr ULONG kCopyChunk = 100;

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

// A Save or Load the plug-in answered with a failure.
void SayFailed(const CLSID& id, const char* call, HRESULT answer) {
    diag::Line(diag::event::kSettingsFailed)
        .ClassId(diag::key::kId, id)
        .Text(diag::key::kCall, call)
        .Result(answer)
        .Emit();
}

}  // namespace

// The plug-in's persistence interface, or null: for a plug-in without one, for a
// module made by CreateVeskModule (no plug-in), and after a fault. Then neither
// stream is touched.
IPersistStream* EffectModule::Persistence() {
    IUnknown* const object = Object();
    if (!object) return nullptr;
    IPersistStream* persist = nullptr;
    HRESULT found = E_NOINTERFACE;
    if (!calls.Call("QueryInterface", [&] {
            found = object->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
        }))
        return nullptr;
    return found >= 0 ? persist : nullptr;
}

// The guarded bodies below hold raw pointers only; the interface is held by a
// GuardedRef outside them. After a landing the interface and the memory stream
// the plug-in was given are left as they are.

void EffectModule::LoadSettings(HostByteStream* host) {
    if (isolated) {
        isolated->LoadSettings(host);
        return;
    }
    LoadSettingsWith(host, Persistence());
}

void EffectModule::LoadSettingsWith(HostByteStream* host, IPersistStream* persistence) {
    GuardedRef<IPersistStream> persist(calls);
    persist.Adopt(persistence);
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
    IPersistStream* const loader = persist.Get();
    IStream* const given = memory.Get();
    HRESULT loaded = S_OK;
    if (!calls.Call("Load", [&] { loaded = loader->Load(given); })) {
        memory.Abandon();
        return;
    }
    if (FAILED(loaded)) SayFailed(classId, "Load", loaded);
    persist.Reset();
    memory.Reset();
}

void EffectModule::SaveSettings(HostByteStream* host) {
    if (isolated) {
        isolated->SaveSettings(host);
        return;
    }
    GuardedRef<IPersistStream> persist(calls);
    persist.Adopt(Persistence());
    if (!persist) return;
    IPersistStream* const saver = persist.Get();

    ULARGE_INTEGER sizeMax = {};
    if (!calls.Call("GetSizeMax", [&] { saver->GetSizeMax(&sizeMax); })) return;
    ComPtr<IStream> memory = MemoryStream(sizeMax.LowPart);
    if (!memory) return;

    IStream* const given = memory.Get();
    // The plug-in stays dirty. After a fault the host's stream gets nothing.
    HRESULT saved = S_OK;
    if (!calls.Call("Save", [&] { saved = saver->Save(given, FALSE); })) {
        memory.Abandon();
        return;
    }
    // A failed Save may have written part of a record: none of it goes to the host.
    if (FAILED(saved)) {
        SayFailed(classId, "Save", saved);
        return;
    }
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
