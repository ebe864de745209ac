/*
 * Builds media types, pins, a filter and a clock that let a test steer the framework bases and
 * then read back what they asked for. The activation, run and finish hooks record the call first
 * and then return the result the test planted, so a refused call still shows in the log. A filter
 * lends its one lock to its pins and owns them until its destructor.
 */
#include "tests/support/framework_fixtures.h"

#include <cstring>

namespace fwtest {

// With two channels nBlockAlign is 4 * 2 = 8 and nAvgBytesPerSec is 8 * 44100 = 352800. The format
// block comes from CoTaskMemAlloc because DirectShow's convention is to free pbFormat with
// CoTaskMemFree.
MediaTypeValue AudioType(const GUID& subtype, WORD channels) {
    MediaTypeValue type;
    type.majortype = MEDIATYPE_Audio;
    type.subtype = subtype;
    type.formattype = FORMAT_WaveFormatEx;
    type.lSampleSize = 4;
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    wave.nChannels = channels;
    wave.nSamplesPerSec = 44100;
    wave.wBitsPerSample = 32;
    wave.nBlockAlign = static_cast<WORD>(4 * channels);
    wave.nAvgBytesPerSec = wave.nBlockAlign * 44100;
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(wave)));
    std::memcpy(type.pbFormat, &wave, sizeof(wave));
    type.cbFormat = sizeof(wave);
    return type;
}

MediaTypeValue PartialType(const GUID& major, const GUID& subtype) {
    MediaTypeValue type;
    type.majortype = major;
    type.subtype = subtype;
    return type;
}

TestPin::TestPin(TestFilter* owner, const WCHAR* pinName, PIN_DIRECTION dir)
    : PinBase(owner, &owner->lock, pinName, dir) {}

HRESULT TestPin::VerifyMediaType(const AM_MEDIA_TYPE* type) {
    // Only the last GUID byte is logged, so TestSubtype(3) appears as "verify:3".
    log.push_back("verify:" + std::to_string(type->subtype.Data4[7]));
    return verify ? verify(type) : S_OK;
}

HRESULT TestPin::ProposeMediaType(int position, AM_MEDIA_TYPE* out) {
    if (position < 0) return E_INVALIDARG;
    // This is a success code, so a caller must compare with S_OK to tell the end of the list from
    // a type.
    if (position >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
    CopyMediaTypeContents(out, &offered[position]);
    return S_OK;
}

HRESULT TestPin::ActivatePin() {
    ++activations;
    log.push_back("activate");
    return activateResult;
}

HRESULT TestPin::DeactivatePin() {
    ++deactivations;
    log.push_back("deactivate");
    return deactivateResult;
}

HRESULT TestPin::RunPin(REFERENCE_TIME start) {
    ++runs;
    lastRunStart = start;
    log.push_back("run");
    return runResult;
}

HRESULT TestPin::UndoConnection() {
    ++undos;
    log.push_back("undo");
    return S_OK;
}

HRESULT TestPin::FinishConnection(IPin*) {
    ++finishes;
    log.push_back("finish");
    return finishResult;
}

// The caller frees the text with CoTaskMemFree; a pin without a name yields an empty string, not
// an error.
HRESULT STDMETHODCALLTYPE TestPin::QueryId(LPWSTR* out) {
    if (!out) return E_POINTER;
    const WCHAR* text = name ? name.get() : L"";
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((WideTextLength(text) + 1) * sizeof(WCHAR)));
    if (!*out) return E_OUTOFMEMORY;
    CopyWideText(*out, text);
    return S_OK;
}

TestFilter::TestFilter(IUnknown* outerUnknown)
    : FilterBase(outerUnknown, &lock, kTestFilterClass) {}

TestFilter::~TestFilter() {
    // The pins go while the lock they point to still exists, since members are destroyed after
    // this body.
    for (TestPin* pin : pins) delete pin;
    if (destroyedFlag) *destroyedFlag = true;
}

TestPin* TestFilter::AddPin(const WCHAR* pinName, PIN_DIRECTION dir) {
    pins.push_back(new TestPin(this, pinName, dir));
    return pins.back();
}

HRESULT STDMETHODCALLTYPE FixedClock::QueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IReferenceClock)) {
        *out = this;
        // The count is only a record: Release never deletes, so the test owns the clock.
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

}  // namespace fwtest
