/*
 * Creates or opens the named shared region and four events that join two processes, and appends
 * diagnostic lines to the region's ring. One side takes a base from NewNames and calls Create; the
 * other calls Open with the same names, which succeeds only after the objects exist and the header
 * is written.
 */
#include "isolation/channel.h"

#include <cstdio>
#include <cwchar>
#include <cstring>

namespace isolation {

void Names::Of(const char* object, wchar_t* out, int capacity) const {
    std::swprintf(out, capacity, L"%ls.%hs", base, object);
}

Names NewNames() {
    // Two modules of one process differ in this counter even when their bases are made within the
    // same clock tick; the process id separates processes.
    static volatile LONG serial = 0;
    Names names = {};
    std::swprintf(names.base, sizeof names.base / sizeof names.base[0], L"Local\\QuorvelOstrane.%lu.%ld.%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()), InterlockedIncrement(&serial),
                  static_cast<unsigned long>(GetTickCount()));
    return names;
}

Channel::~Channel() {
    if (region) UnmapViewOfFile(region);
}

bool Channel::Map() {
    region = static_cast<Region*>(MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Region)));
    return region != nullptr;
}

namespace {

constexpr const char* kEventNames[4] = {"control", "control-done", "block", "block-done"};

}  // namespace

bool Channel::Create(const Names& names) {
    wchar_t name[128];
    names.Of("region", name, 128);
    mapping.Adopt(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Region), name));
    // Creating under a name in use succeeds and yields the existing object; only the last error
    // tells, and it counts as failure here.
    if (!mapping || GetLastError() == ERROR_ALREADY_EXISTS || !Map()) return false;
    OwnedHandle* events[4] = {&control, &controlDone, &block, &blockDone};
    for (int i = 0; i < 4; ++i) {
        names.Of(kEventNames[i], name, 128);
        events[i]->Adopt(CreateEventW(nullptr, FALSE, FALSE, name));
        if (!*events[i] || GetLastError() == ERROR_ALREADY_EXISTS) return false;
    }
    std::memset(region, 0, sizeof(Region));
    region->header.magic = kMagic;
    region->header.version = kVersion;
    region->header.regionBytes = sizeof(Region);
    region->header.hostProcessId = GetCurrentProcessId();
    return true;
}

bool Channel::Open(const Names& names) {
    wchar_t name[128];
    names.Of("region", name, 128);
    mapping.Adopt(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name));
    if (!mapping || !Map()) return false;
    // Checked before anything else in the region is used, since another version or size could mean
    // other offsets.
    if (region->header.magic != kMagic || region->header.version != kVersion ||
        region->header.regionBytes != sizeof(Region))
        return false;
    OwnedHandle* events[4] = {&control, &controlDone, &block, &blockDone};
    for (int i = 0; i < 4; ++i) {
        names.Of(kEventNames[i], name, 128);
        events[i]->Adopt(OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name));
        if (!*events[i]) return false;
    }
    return true;
}

void PutLine(LineRing& ring, const char* line) {
    const uint32_t written = ring.written;
    const uint32_t read = *static_cast<volatile uint32_t*>(&ring.read);
    // The counters run on past the slot count, and the unsigned difference survives their
    // overflow: written 2 and read 4294967290 give 8 waiting lines.
    if (written - read >= static_cast<uint32_t>(kLineSlots)) {
        ++ring.dropped;
        return;
    }
    LineSlot& slot = ring.slots[written % kLineSlots];
    // A longer line is cut to 639 bytes, which leaves room for the zero.
    const size_t length = strnlen(line, kLineBytes - 1);
    std::memcpy(slot.text, line, length);
    slot.text[length] = 0;
    slot.length = static_cast<uint32_t>(length);
    // Without the barrier the reader could see the new count before the text and take a
    // half-filled slot.
    MemoryBarrier();
    *static_cast<volatile uint32_t*>(&ring.written) = written + 1;
}

}  // namespace isolation
