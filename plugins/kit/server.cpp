// Module bookkeeping, the float type helpers, the class factory and self-registration.
#include "plugins/kit/plugin_kit.h"

#include <cstdio>

namespace plugkit {

const IID IID_IPlugKitParameters = {0x5B0E1A77, 0x3C42, 0x4D8E, {0x9B, 0x1F, 0x6A, 0x2C, 0x7D, 0x0E, 0x4F, 0x11}};

namespace {
// Raised and lowered by ObjectCreated and ObjectDestroyed, which must stay paired: CanUnloadNow
// answers S_OK only when this and lockCount are both zero.
std::atomic<LONG> objectCount{0};
// Feeds OutstandingReferences only; CanUnloadNow does not look at it.
std::atomic<LONG> referenceCount{0};
std::atomic<LONG> lockCount{0};
}  // namespace

HMODULE ThisModule() {
    HMODULE module = nullptr;
    // The function's own address picks out the module that contains this code, whichever process
    // loaded it. The reference count stays unchanged, so callers must not free the handle.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

LONG LiveObjects() { return objectCount.load(); }
LONG OutstandingReferences() { return referenceCount.load() + LiveFilterReferences(); }
void ObjectCreated() { ++objectCount; }
void ObjectDestroyed() { --objectCount; }
void ReferenceAdded() { ++referenceCount; }
void ReferenceDropped() { --referenceCount; }

// ---- Media types --------------------------------------------------------

namespace {
// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, the float sub-format of WAVEFORMATEXTENSIBLE.
const GUID kFloatSubFormat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

bool IsFloatAudio(const AM_MEDIA_TYPE* type, int* channels) {
    if (!type || type->majortype != MEDIATYPE_Audio) return false;
    // A null subtype is let through because the format block below decides the matter anyway.
    if (type->subtype != GUID_NULL && type->subtype != MEDIASUBTYPE_IEEE_FLOAT) return false;
    // The limit is 16 bytes, since WAVEFORMATEX is 18 and a block may end before its last field,
    // cbSize.
    if (type->formattype != FORMAT_WaveFormatEx || !type->pbFormat || type->cbFormat < sizeof(WAVEFORMATEX) - 2)
        return false;
    WAVEFORMATEX format;
    // Zeroed first, so a 16-byte block leaves cbSize at 0 instead of stack contents; the copy
    // takes the smaller of the two sizes and never reads past the block.
    ZeroMemory(&format, sizeof format);
    CopyMemory(&format, type->pbFormat, type->cbFormat < sizeof format ? type->cbFormat : sizeof format);
    bool isFloat = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    // The sub-format lies beyond the plain header, so it is read only when the block is long
    // enough to hold the whole extensible structure. A shorter one keeps isFloat false.
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && type->cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
        auto ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(type->pbFormat);
        isFloat = ext->SubFormat == kFloatSubFormat;
    }
    if (!isFloat || format.wBitsPerSample != 32) return false;
    if (format.nChannels != 1 && format.nChannels != 2) return false;
    // Frames must be tightly packed 32-bit samples: 4 bytes for mono, 8 for stereo.
    if (format.nBlockAlign != 4 * format.nChannels || format.nSamplesPerSec == 0) return false;
    // Written only on success, so a caller's value survives a refusal; null is allowed for callers
    // who need just the answer.
    if (channels) *channels = format.nChannels;
    return true;
}

// Fills both structures for packed 32-bit float. Two channels at 48000 Hz give a block of 8 bytes
// and 384000 bytes per second. The channel count is not checked here.
void FillFloatType(AM_MEDIA_TYPE* type, WAVEFORMATEX* format, int channels, DWORD rate) {
    ZeroMemory(format, sizeof *format);
    format->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format->nChannels = static_cast<WORD>(channels);
    format->nSamplesPerSec = rate;
    format->wBitsPerSample = 32;
    format->nBlockAlign = static_cast<WORD>(4 * channels);
    format->nAvgBytesPerSec = format->nBlockAlign * rate;
    ZeroMemory(type, sizeof *type);
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MEDIASUBTYPE_IEEE_FLOAT;
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = format->nBlockAlign;
    type->formattype = FORMAT_WaveFormatEx;
    type->cbFormat = sizeof *format;
    // The type borrows the caller's format block rather than owning a copy, so the block must
    // outlive every use of the type.
    type->pbFormat = reinterpret_cast<BYTE*>(format);
}

// ---- Class factory ------------------------------------------------------

namespace {

class ClassFactory final : public IClassFactory {
public:
    // The count starts at 1 for the creator, and ReferenceAdded records that reference so the
    // ReferenceDropped in Release balances it. The factory also counts as a live object, which
    // keeps the module loaded while a client holds it.
    explicit ClassFactory(CreateFunction make) : create(make) { ObjectCreated(); ReferenceAdded(); }
    ~ClassFactory() { ObjectDestroyed(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { ReferenceAdded(); return ++refCount; }
    STDMETHODIMP_(ULONG) Release() override {
        ReferenceDropped();
        // The result is kept in a local because the object may be gone after the delete, when
        // refCount can no longer be read.
        LONG left = --refCount;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Objects made here cannot become part of an outer object, so a request for aggregation is
        // refused before anything is created.
        if (outer) return CLASS_E_NOAGGREGATION;
        return create(iid, out);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        // Locks are counted apart from objects, so a client can keep the module loaded while it
        // holds none.
        if (lock) ++lockCount; else --lockCount;
        return S_OK;
    }

private:
    std::atomic<LONG> refCount{1};
    CreateFunction create;
};

}  // namespace

// Finds the entry for clsid and hands out a new factory for it. On every failure that gets past
// the null check, *out is null.
HRESULT GetClassObject(const ClassEntry* entries, size_t count, REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (*entries[i].clsid != clsid) continue;
        auto factory = new (std::nothrow) ClassFactory(entries[i].create);
        if (!factory) return E_OUTOFMEMORY;
        HRESULT hr = factory->QueryInterface(iid, out);
        // Drops the creator's reference. After a successful query the count goes from 2 to 1,
        // which is the caller's; after a failed one it goes from 1 to 0 and the factory deletes
        // itself.
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() { return objectCount.load() == 0 && lockCount.load() == 0 ? S_OK : S_FALSE; }

// ---- Self-registration --------------------------------------------------

std::wstring GuidText(const GUID& g) {
    // The text has 38 characters with braces and hyphens, so 40 leaves room for the terminator.
    wchar_t text[40];
    swprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
             static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
             g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

namespace {

const wchar_t kLegacyCategory[] = L"{083863F1-70DE-11D0-BD40-00A0C911CE86}";

// Creates the key if it is missing, parents included, and overwrites the value. A null valueName
// sets the key's default value.
bool SetText(const std::wstring& path, const wchar_t* valueName, const std::wstring& value) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG r = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

bool MakeKey(const std::wstring& path) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A key that is already absent counts as deleted, at either step, so unregistering twice succeeds.
bool DeleteTree(const std::wstring& path) {
    LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    if (r == ERROR_SUCCESS) r = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

std::wstring ModulePath() {
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(ThisModule(), path, MAX_PATH * 2);
    // A return equal to the buffer size means the path was cut short. An empty string makes
    // RegisterServerClass stop before it writes a wrong path.
    if (n == 0 || n >= MAX_PATH * 2) return {};
    return std::wstring(path, n);
}

}  // namespace

HRESULT RegisterServerClass(const CLSID& clsid, const wchar_t* name) {
    std::wstring path = ModulePath();
    if (path.empty()) return E_FAIL;
    std::wstring classKey = L"CLSID\\" + GuidText(clsid);
    bool ok = SetText(classKey, nullptr, name ? name : L"") &&
              SetText(classKey + L"\\InprocServer32", nullptr, path) &&
              SetText(classKey + L"\\InprocServer32", L"ThreadingModel", L"Both");
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterServerClass(const CLSID& clsid) {
    return DeleteTree(L"CLSID\\" + GuidText(clsid)) ? S_OK : SELFREG_E_CLASS;
}

// Builds on RegisterServerClass, then adds the pin keys and the category instance. Unlike there,
// friendlyName must not be null, since it is turned into a string unchecked.
HRESULT RegisterFilter(const CLSID& clsid, const wchar_t* friendlyName) {
    HRESULT hr = RegisterServerClass(clsid, friendlyName);
    if (FAILED(hr)) return hr;
    std::wstring id = GuidText(clsid);
    std::wstring classKey = L"CLSID\\" + id;
    std::wstring instance = std::wstring(L"CLSID\\") + kLegacyCategory + L"\\Instance\\" + id;
    bool ok = MakeKey(classKey + L"\\Pins\\In") && MakeKey(classKey + L"\\Pins\\Out") &&
              SetText(instance, L"FriendlyName", friendlyName) && SetText(instance, L"CLSID", id);
    if (!ok) {
        // Undoes everything, the class key included, so a failure at this stage does not leave a
        // half-listed filter; the caller gets the registration error whatever the cleanup returns.
        UnregisterFilter(clsid);
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT UnregisterFilter(const CLSID& clsid) {
    std::wstring id = GuidText(clsid);
    // Both deletions run before their results are combined, so a failure in the first does not
    // skip the second.
    bool a = DeleteTree(std::wstring(L"CLSID\\") + kLegacyCategory + L"\\Instance\\" + id);
    bool b = DeleteTree(L"CLSID\\" + id);
    return a && b ? S_OK : SELFREG_E_CLASS;
}

HRESULT RegisterServer(const ServerDescription& server) {
    HRESULT hr = RegisterFilter(*server.filter, server.filterName);
    // The page is optional, and is tried only once the filter is registered.
    if (SUCCEEDED(hr) && server.page) hr = RegisterServerClass(*server.page, server.pageName);
    return hr;
}

HRESULT UnregisterServer(const ServerDescription& server) {
    HRESULT filter = UnregisterFilter(*server.filter);
    HRESULT page = server.page ? UnregisterServerClass(*server.page) : S_OK;
    // Both removals have been tried by now; the filter's error wins over the page's.
    return FAILED(filter) ? filter : page;
}

}  // namespace plugkit
