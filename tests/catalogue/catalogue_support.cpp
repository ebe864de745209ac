#include "tests/catalogue/catalogue_support.h"

#include <winternl.h>

namespace cattest {

std::vector<std::string> EnumeratedClassIds(const std::string& stopAfter) {
    std::vector<std::string> ids;
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices))))
        return ids;
    IEnumMoniker* filters = nullptr;
    if (devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &filters, 0) == S_OK) {
        IMoniker* moniker = nullptr;
        while (filters->Next(1, &moniker, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
                VARIANT v;
                VariantInit(&v);
                v.vt = VT_BSTR;
                if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR) {
                    char text[64] = "";
                    WideCharToMultiByte(CP_ACP, 0, v.bstrVal, -1, text, sizeof text, nullptr, nullptr);
                    ids.push_back(text);
                }
                VariantClear(&v);
                bag->Release();
            }
            moniker->Release();
            if (!stopAfter.empty() && !ids.empty() && ids.back() == stopAfter) break;
        }
        filters->Release();
    }
    devices->Release();
    return ids;
}

int HandleGrowthOfWalk(const std::string& stopAfter) {
    int before = OpenHandleCount();
    EnumeratedClassIds(stopAfter);
    return OpenHandleCount() - before;
}

int OpenHandleCount() {
    struct HandleEntry { ULONG process; BYTE type; BYTE flags; USHORT handle; void* object; ACCESS_MASK access; };
    struct HandleTable { ULONG count; HandleEntry entries[1]; };
    using Query = NTSTATUS(NTAPI*)(ULONG, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    std::vector<char> buffer(1 << 20);
    ULONG length = 0;
    NTSTATUS status;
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
