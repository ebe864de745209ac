#include "catalogue/catalogue.h"

#include "catalogue/store.h"
#include "platform/diagnostics.h"
#include "platform/fault_guard.h"
#include "platform/owned.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace catalogue {
namespace {

// Filters of the legacy category that are not audio effects. Compared whole,
// byte for byte, with the friendly name in the ANSI code page; 0xAE is the
// registered sign of code page 1252.
// NOLINTNEXTLINE(readability-identifier-naming): the design's name for the list
const char* const ExcludedFilterNames[] = {
    "ACELP.net Sipro Lab Audio Decoder",
    "ACELP.net",
    "ACM Wrapper",
    "Analog Video Crossbar",
    "ASF Reader",
    "ASF Writer",
    "Audio Capture",
    "Audio In-Place",
    "Audio Plug-In Chainer",
    "Audio Renderer",
    "AVI Compressor",
    "AVI Decompressor",
    "AVI Draw",
    "AVI Mux",
    "AVI Splitter",
    "BDA IP Sink",
    "BDA MPE Filter",
    "BDA MPE",
    "BDA Network Provider",
    "BDA SLIP Deframer",
    "BDA Transport Information Filter",
    "BDA Transport Information",
    "CC Decoder",
    "CCITT A-Law",
    "CCITT u-Law",
    "Color Space Converter",
    "Default DirectSound Device",
    "DMO Wrapper",
    "DSP Group TrueSpeech(TM)",
    "DV Muxer",
    "DV Splitter",
    "DV Video Decoder",
    "DV Video Encoder",
    "DVD Express Audio Decoder",
    "DVD Navigator",
    "DVDExpress 3D (Aureal)",
    "DVDExpress 3D (Debug)",
    "DVDExpress 3D (Dolby Headphone)",
    "DVDExpress 3D (N-2-2)",
    "DVDExpress 3D (NSC)",
    "DVDExpress 3D (QSurround)",
    "DVDExpress 3D (VMAx)",
    "ESS Maestro",
    "File Source (Async)",
    "File Source (URL)",
    "File Writer",
    "Full Screen Renderer",
    "G.711 Codec",
    "GSM 6.0",
    "GSM 6.01",
    "GSM 6.10",
    "IAC2",
    "IMA ADPCM",
    "Indeo(R) audio software",
    "Indeo\xAE" " audio software",
    "Infinite Pin Tree",
    "Intel RTP SPH for G.711/G.723.1",
    "Internal Script Command Renderer",
    "InterVideo Audio Decoder",
    "Lernout & Hauspie CELP 4.8kbit/s",
    "Lernout & Hauspie SBC 12kbit/s",
    "Lernout & Hauspie SBC 16kbit/s",
    "Lernout & Hauspie SBC 8kbit/s",
    "Line 21 Decoder",
    "Microsoft ADPCM",
    "Microsoft G.723.1",
    "Microsoft Kernel Audio Mixer",
    "Microsoft PCM Audio Mixer",
    "MIDI Parser",
    "MIDI Renderer",
    "MJPEG Compressor",
    "MJPEG Decompressor",
    "MPEG-1 Audio Decoder",
    "MPEG-1 Stream Splitter",
    "MPEG-1 Video Decoder",
    "MPEG-2 Demultiplexer",
    "MPEG-2 Splitter",
    "MPEG Audio Decoder",
    "MPEG Layer-3 Decoder",
    "MPEG Layer-3",
    "MSYUV Color Space Converter Codec",
    "NABTS/FEC Codec Filter",
    "NABTS/FEC Codec",
    "Null Renderer",
    "NullNull",
    "Overlay Mixer",
    "Overlay Mixer2",
    "PCM Silence Suppressor",
    "PCM",
    "QT Decompressor",
    "QuickTime Movie Parser",
    "SAMI (CC) Parser",
    "Sample Grabber",
    "Smart Tee",
    "Tee/Sink-to-Sink Converter",
    "TV Audio",
    "TV Tuner",
    "VBI Surface Allocator",
    "VFW Capture Filter",
    "VFW Capture",
    "VGA 16 Color Ditherer",
    "Video Renderer",
    "VIVO Audio Decoder Filter",
    "Voxware MetaSound Audio Decoder",
    "Voxware MetaSound",
    "Voxware MetaVoice Audio Decoder",
    "Voxware MetaVoice",
    "Voxware Netscape Compatible Codecs",
    "Voxware v1.1.6 Bitstream-Mode Codecs",
    "Voxware v1.1.6/1.1.8 File-Mode Codecs",
    "Voxware v1.1.8 Bitstream-Mode Codecs",
    "WAVE Parser",
    "WDM Video Capture",
    "Windows Media Audio Decoder",
    "Windows Media Audio V1",
    "Windows Media Audio V2",
    "WMAudio Decoder DMO",
    "WMAudio Encoder DMO",
    "WST Codec",
    "WST Decoder",
    "Indeo\xAE" " video 4.3 Decompression Filter",
    "Indeo\xAE" " video 4.3 Compression Filter",
    "Indeo\xAE" " video 4.4 Decompression Filter",
    "Indeo\xAE" " video 4.4 Compression Filter",
    "Indeo\xAE" " video 4.5 Decompression Filter",
    "Indeo\xAE" " video 4.5 Compression Filter",
    "Indeo\xAE" " video 5.0 Decompression Filter",
    "Indeo\xAE" " video 5.0 Compression Filter",
    "AC3 Parser Filter",
    "TrueMotion 2.0 Decompressor",
};
static_assert(sizeof ExcludedFilterNames / sizeof ExcludedFilterNames[0] == 130);

bool IsExcludedName(const char* name) {
    for (const char* excluded : ExcludedFilterNames)
        if (std::strcmp(name, excluded) == 0) return true;
    return false;
}

void Probe(ScanPoint point, int count) {
    if (scanProbe) scanProbe(point, count);
}

// What the synth scan holds. It lives outside the guarded walk (a landing
// skips destructors), so that after a fault whatever is still open is closed;
// the walk itself holds no owner.
struct SynthScan {
    RegKey software;
    RegKey classes;
    RegKey synths;
    RegKey synth;

    void CloseAll() {
        synth.Reset();
        synths.Reset();
        classes.Reset();
        software.Reset();
    }
};

void ReadSynths(SynthScan& scan) {
    if (!scan.software.Open(HKEY_LOCAL_MACHINE, "SOFTWARE") || !scan.classes.Open(scan.software.Get(), "Classes") ||
        !scan.synths.Open(scan.classes.Get(), "MfxSoftSynths"))
        return;
    NameList& names = store::SynthNames();
    ClassIdList& ids = store::SynthClassIds();
    for (DWORD index = 0; index < 250; ++index) {
        char name[128] = "";
        char description[128] = "";
        DWORD nameSize = sizeof name;
        LONG r = RegEnumKeyExA(scan.synths.Get(), index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) name[0] = 0;
        if (!name[0]) continue;
        if (!scan.synth.Open(scan.synths.Get(), name)) continue;
        DWORD size = sizeof description;
        r = RegQueryValueExA(scan.synth.Get(), "Description", nullptr, nullptr, reinterpret_cast<BYTE*>(description),
                             &size);
        scan.synth.Reset();
        // Missing, too long, or not terminated within the buffer: no description.
        if (r != ERROR_SUCCESS || !std::memchr(description, 0, sizeof description)) description[0] = 0;
        if (!description[0]) continue;

        CLSID id = GUID_NULL;  // a key that is no identifier excludes nothing
        ParseClassIdText(name, &id);
        if (!store::AppendPair(names, ids, description, id)) return;
        Probe(ScanPoint::SynthAppended, ids.Count());
    }
}

// What the effect scan holds, outside the guarded walk for the same reason.
struct EffectScan {
    ComPtr<ICreateDevEnum> devices;
    ComPtr<IEnumMoniker> filters;
    RegKey classIds;
    ComPtr<IMoniker> moniker;
    ComPtr<IPropertyBag> bag;
    RegKey filterKey;
    RegKey pinsKey;
    RegKey pinKey;
    OwnedVariant value;  // a property read and not yet freed
    ComPtr<IBindCtx> bindContext;  // for the monikers' display names
    TaskMem<wchar_t> displayName;
    ComPtr<IEnumDMO> dmos;
    TaskMem<wchar_t> dmoName;  // the name the DMO enumerator handed out
    char name[200] = "";  // the filter being examined
    bool volatile examining = false;

    // Per filter.
    void ReleaseFilter() {
        examining = false;
        value.Reset();
        displayName.Reset();
        dmoName.Reset();
        pinKey.Reset();
        pinsKey.Reset();
        filterKey.Reset();
        bag.Reset();
        moniker.Reset();
    }
    void ReleaseAll() {
        ReleaseFilter();
        filters.Reset();
        devices.Reset();
        classIds.Reset();
        dmos.Reset();
        bindContext.Reset();
    }
};

// The property as a text in scan.value; false (with the bag's answer, or
// E_UNEXPECTED for a value that is no text) when there is none.
bool ReadText(EffectScan& scan, const wchar_t* property, HRESULT* answer = nullptr) {
    scan.value.Reset();
    scan.value->vt = VT_BSTR;
    HRESULT hr = scan.bag->Read(property, scan.value.Get(), nullptr);
    if (answer) *answer = FAILED(hr) ? hr : E_UNEXPECTED;
    if (FAILED(hr)) {
        scan.value.Abandon();
        return false;
    }
    if (scan.value->vt != VT_BSTR || !scan.value->bstrVal) {
        scan.value.Reset();
        return false;
    }
    return true;
}

// The friendly name in the ANSI code page, cut to 199 bytes when longer.
bool ConvertName(const wchar_t* wide, char (&name)[200]) {
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, name, sizeof name, nullptr, nullptr)) return true;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    // Too long: the longest run of whole characters that fits.
    int length = static_cast<int>(std::min<size_t>(std::wcslen(wide), sizeof name - 1));
    for (; length > 0; --length) {
        int bytes = WideCharToMultiByte(CP_ACP, 0, wide, length, name, sizeof name - 1, nullptr, nullptr);
        if (bytes > 0) {
            name[bytes] = 0;
            return true;
        }
    }
    return false;
}

// A filter (or with dmo, a DMO of the audio-effect category) the scan leaves
// out, said once per scan.
void LeftOut(const CLSID* id, const char* name, const char* reason, const HRESULT* answer = nullptr,
             bool dmo = false) {
    diag::Line line(diag::event::kLeftOut);
    if (id) line.ClassId(diag::key::kId, *id);
    line.Text(diag::key::kName, name).Text(diag::key::kReason, reason);
    if (dmo) line.Text(diag::key::kKind, "dmo");
    if (answer) line.Result(*answer);
    line.Emit();
}

// A moniker of the legacy category that stands for a DMO ("@device:dmo:" and
// the DMO's class identifier): it has no "CLSID" value, and the DMO itself is
// met in the DMO scan. Stores the identifier when the name carries one.
bool IsDmoMoniker(EffectScan& scan, CLSID* id) {
    static constexpr wchar_t kPrefix[] = L"@device:dmo:";
    constexpr size_t kPrefixLength = sizeof kPrefix / sizeof kPrefix[0] - 1;
    if (!scan.bindContext && FAILED(CreateBindCtx(0, scan.bindContext.Out()))) return false;
    LPOLESTR text = nullptr;
    const HRESULT hr = scan.moniker->GetDisplayName(scan.bindContext.Get(), nullptr, &text);
    scan.displayName.Adopt(text);
    if (FAILED(hr) || !text || std::wcsncmp(text, kPrefix, kPrefixLength) != 0) return false;
    wchar_t idText[39] = {};
    std::wcsncpy(idText, text + kPrefixLength, 38);
    ParseClassIdText(idText, id);  // the null identifier when it does not parse
    return true;
}

// A filter whose examination faulted, with the exception's code.
void LeftOutByFault(const char* name, unsigned long code) {
    diag::Line(diag::event::kLeftOut)
        .Text(diag::key::kName, name)
        .Text(diag::key::kReason, "fault")
        .Exception(code)
        .Emit();
}

// The identifier test: false when the filter is left out (and said why).
bool ReadIdentifier(EffectScan& scan, const char* name, CLSID& id, char (&idText)[39]) {
    bool passed = false;
    unsigned long code = 0;
    auto outcome = platform::Guarded([&] {
        Probe(ScanPoint::IdentifierTest, store::EffectClassIds().Count());
        HRESULT hr = S_OK;
        if (!ReadText(scan, L"CLSID", &hr)) {
            LeftOut(nullptr, name, "no-identifier", &hr);
            return;
        }
        hr = ParseClassIdText(scan.value->bstrVal, &id);
        scan.value.Reset();
        if (FAILED(hr)) {
            LeftOut(nullptr, name, "no-identifier", &hr);
            return;
        }
        ClassIdText(id, idText);
        const ClassIdList& synths = store::SynthClassIds();
        bool synth = false;
        for (int i = 0; i < synths.Count(); ++i)
            if (std::memcmp(&synths[i], &id, sizeof id) == 0) synth = true;
        if (synth) LeftOut(&id, name, "soft-synth");
        passed = !synth;
    }, &code);
    scan.value.Reset();
    if (outcome != platform::GuardOutcome::Completed) LeftOutByFault(name, code);
    return outcome == platform::GuardOutcome::Completed && passed;
}

// The pin test: exactly one of In/Input and one of Out/Output.
// counts receives the inputs and outputs declared (0 and 0 without a Pins key).
bool HasOneInputAndOneOutput(EffectScan& scan, const char* idText, int* counts) {
    if (counts) counts[0] = counts[1] = 0;
    if (!scan.classIds || !scan.filterKey.Open(scan.classIds.Get(), idText)) return false;
    if (!scan.pinsKey.Open(scan.filterKey.Get(), "Pins")) {
        scan.filterKey.Reset();
        return false;
    }
    Probe(ScanPoint::PinTest, store::EffectClassIds().Count());
    auto exists = [&](const char* pin) {
        const bool opened = scan.pinKey.Open(scan.pinsKey.Get(), pin);
        scan.pinKey.Reset();
        return opened;
    };
    int inputs = 0;
    int outputs = 0;
    if (exists("In")) inputs = 1;
    if (exists("Out")) outputs = 1;
    if (exists("Input")) inputs = inputs + 1;
    if (exists("Output")) outputs = outputs + 1;
    scan.pinsKey.Reset();
    scan.filterKey.Reset();
    if (counts) {
        counts[0] = inputs;
        counts[1] = outputs;
    }
    return inputs == 1 && outputs == 1;
}

void ReadFilters(EffectScan& scan) {
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_ICreateDevEnum, scan.devices.OutVoid())) ||
        !scan.devices)
        return;
    HRESULT hr = scan.devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, scan.filters.Out(), 0);
    if (FAILED(hr) || !scan.filters) return;
    scan.classIds.Open(HKEY_CLASSES_ROOT, "CLSID");  // without it every filter fails the pin test

    NameList& names = store::EffectNames();
    ClassIdList& ids = store::EffectClassIds();
    for (;;) {
        ULONG fetched = 0;
        if (scan.filters->Next(1, scan.moniker.Out(), &fetched) != S_OK) break;
        char (&name)[200] = scan.name;
        name[0] = 0;
        scan.examining = true;
        CLSID id = GUID_NULL;
        char idText[39];
        HRESULT answer = E_POINTER;
        if (scan.moniker)
            answer = scan.moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, scan.bag.OutVoid());
        if (SUCCEEDED(answer) && !scan.bag) answer = E_POINTER;
        bool keep = SUCCEEDED(answer) && ReadText(scan, L"FriendlyName", &answer);
        if (keep && !ConvertName(scan.value->bstrVal, name)) {
            keep = false;
            answer = HRESULT_FROM_WIN32(GetLastError());
        }
        scan.value.Reset();
        int pins[2] = {0, 0};
        if (!keep) {
            LeftOut(nullptr, name, "no-name", &answer);
        } else if (IsExcludedName(name)) {
            keep = false;
            LeftOut(nullptr, name, "excluded");
        } else if (IsDmoMoniker(scan, &id)) {
            keep = false;
            LeftOut(id == GUID_NULL ? nullptr : &id, name, "dmo");
        } else if (!ReadIdentifier(scan, name, id, idText)) {
            keep = false;
        } else if (!HasOneInputAndOneOutput(scan, idText, pins)) {
            keep = false;
            diag::Line(diag::event::kLeftOut)
                .ClassId(diag::key::kId, id)
                .Text(diag::key::kName, name)
                .Text(diag::key::kReason, "pins")
                .Number(diag::key::kIn, pins[0])
                .Number(diag::key::kOut, pins[1])
                .Emit();
        }
        if (keep) {
            if (!store::AppendPair(names, ids, name, id)) return;
            scan.examining = false;  // listed
            Probe(ScanPoint::EffectAppended, ids.Count());
        }
        scan.ReleaseFilter();
    }
}

bool Listed(const ClassIdList& ids, const CLSID& id) {
    for (int i = 0; i < ids.Count(); ++i)
        if (std::memcmp(&ids[i], &id, sizeof id) == 0) return true;
    return false;
}

// The DMOs of the audio-effect category (keyed ones left out, as DMOEnum does
// by default) join the filters found before. One listed as a filter too stays
// the filter.
void ReadDmos(EffectScan& scan) {
    if (FAILED(DMOEnum(DMOCATEGORY_AUDIO_EFFECT, 0, 0, nullptr, 0, nullptr, scan.dmos.Out())) || !scan.dmos)
        return;
    NameList& names = store::EffectNames();
    ClassIdList& ids = store::EffectClassIds();
    ClassIdList& dmoIds = store::DmoClassIds();
    for (;;) {
        CLSID id = GUID_NULL;
        WCHAR* wide = nullptr;
        DWORD fetched = 0;
        const HRESULT hr = scan.dmos->Next(1, &id, &wide, &fetched);
        scan.dmoName.Adopt(wide);
        if (hr != S_OK || fetched != 1) break;
        char (&name)[200] = scan.name;
        name[0] = 0;
        scan.examining = true;
        HRESULT answer = E_POINTER;
        if (!wide || !ConvertName(wide, name)) {
            if (wide) answer = HRESULT_FROM_WIN32(GetLastError());
            LeftOut(&id, name, "no-name", &answer, true);
        } else if (IsExcludedName(name)) {
            LeftOut(&id, name, "excluded", nullptr, true);
        } else if (id == CLSID_AudioResamplerDmo) {
            LeftOut(&id, name, "not-effect", nullptr, true);
        } else if (!Listed(ids, id)) {
            if (!dmoIds.Reserve(1) || !store::AppendPair(names, ids, name, id)) return;
            dmoIds.Push(id);
            scan.examining = false;  // listed
            Probe(ScanPoint::EffectAppended, ids.Count());
        }
        scan.ReleaseFilter();
    }
}

}  // namespace

void ScanSoftSynths() {
    store::EmptyPair(store::SynthNames(), store::SynthClassIds());
    SynthScan scan;
    platform::Guarded([&] { ReadSynths(scan); });
    scan.CloseAll();
    SortByName(store::SynthNames(), store::SynthClassIds());
}

void ScanEffectFilters() {
    ScanSoftSynths();
    store::EmptyPair(store::EffectNames(), store::EffectClassIds());
    store::DmoClassIds().Clear();
    EffectScan scan;
    unsigned long code = 0;
    auto outcome = platform::Guarded([&] { ReadFilters(scan); }, &code);
    // A fault outside the identifier test ends the scan; the filter it struck is said.
    if (outcome != platform::GuardOutcome::Completed && scan.examining) LeftOutByFault(scan.name, code);
    scan.ReleaseFilter();
    scan.examining = false;
    outcome = platform::Guarded([&] { ReadDmos(scan); }, &code);
    if (outcome != platform::GuardOutcome::Completed && scan.examining) LeftOutByFault(scan.name, code);
    scan.ReleaseAll();
    SortByName(store::EffectNames(), store::EffectClassIds());
}

}  // namespace catalogue
