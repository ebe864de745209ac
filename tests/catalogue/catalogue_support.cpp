/*
 * Walks the legacy filter category through the system device enumerator and counts the process's
 * open handles, so that tests can measure what such a walk leaves behind. HandleGrowthOfWalk joins
 * the two by counting before and after a walk whose result it drops. COM must already be
 * initialised on the calling thread, otherwise the enumerator cannot be created and the walk
 * yields an empty list.
 */
#include "tests/catalogue/catalogue_support.h"

#include "platform/owned.h"

#include <winternl.h>

namespace cattest {

std::vector<std::string> EnumeratedClassIds(const std::string& stopAfter) {
    std::vector<std::string> ids;
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum,
                                devices.OutVoid())))
        return ids;
    ComPtr<IEnumMoniker> filters;
    // Compared with S_OK because an empty category answers S_FALSE, a success code that comes
    // without an enumerator to call.
    if (devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, filters.Out(), 0) == S_OK) {
        ComPtr<IMoniker> moniker;
        while (filters->Next(1, moniker.Out(), nullptr) == S_OK) {
            ComPtr<IPropertyBag> bag;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.OutVoid()))) {
                OwnedVariant v;
                // The type set beforehand asks the property bag for a string.
                v.Get()->vt = VT_BSTR;
                if (SUCCEEDED(bag->Read(L"CLSID", v.Get(), nullptr)) && v.Get()->vt == VT_BSTR) {
                    char text[64] = "";
                    WideCharToMultiByte(CP_ACP, 0, v.Get()->bstrVal, -1, text, sizeof text, nullptr, nullptr);
                    ids.push_back(text);
                }
            }
            // Tested after the push, so the list includes stopAfter itself. The match is exact,
            // including letter case.
            if (!stopAfter.empty() && !ids.empty() && ids.back() == stopAfter) break;
        }
    }
    return ids;
}

int HandleGrowthOfWalk(const std::string& stopAfter) {
    int before = OpenHandleCount();
    EnumeratedClassIds(stopAfter);
    return OpenHandleCount() - before;
}

int OpenHandleCount() {
    struct HandleEntry { ULONG process; BYTE type; BYTE flags; USHORT handle; void* object; ACCESS_MASK access; };
    // The array is declared with one element but stands for count entries that follow one another
    // in the buffer.
    struct HandleTable { ULONG count; HandleEntry entries[1]; };
    using Query = NTSTATUS(NTAPI*)(ULONG, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    std::vector<char> buffer(1 << 20);
    ULONG length = 0;
    NTSTATUS status;
    // The table covers the whole system and can grow between calls, so the buffer is doubled until
    // a query fits.
    while ((status = query(16 /* SystemHandleInformation */, buffer.data(), static_cast<ULONG>(buffer.size()), &length)) ==
           static_cast<NTSTATUS>(0xC0000004L))
        buffer.resize(buffer.size() * 2);
    if (status != 0) return -1;
    auto* table = reinterpret_cast<HandleTable*>(buffer.data());
    int count = 0;
    for (ULONG i = 0; i < table->count; ++i)
        if (table->entries[i].process == GetCurrentProcessId()) ++count;
    return count;
}

}  // namespace cattest
