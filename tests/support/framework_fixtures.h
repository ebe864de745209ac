// Test filters and pins built on the framework bases, and small helpers.
#pragma once

#include "framework/enumerators.h"
#include "framework/filter_base.h"
#include "framework/pin_base.h"
#include "platform/media_type.h"
#include "platform/owned.h"
#include "tests/support/find_pin.h"

#include <functional>
#include <string>
#include <vector>

namespace fwtest {

// {A1B2C3D4-0000-4000-8000-000000000001} and friends: subtypes private to the tests.
inline GUID TestSubtype(BYTE n) { return GUID{0xA1B2C3D4, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, n}}; }
inline const CLSID kTestFilterClass = {0x5EED0001, 0x1234, 0x4321, {0x9A, 0x9B, 0, 0, 0, 0, 0, 1}};

// An audio media type with a WAVEFORMATEX block (or a partial one).
MediaTypeValue AudioType(const GUID& subtype, WORD channels = 2);
MediaTypeValue PartialType(const GUID& major, const GUID& subtype);

class TestFilter;

// A pin whose hooks are set by the test and which records what it was asked.
class TestPin : public PinBase {
public:
    TestPin(TestFilter* owner, const WCHAR* pinName, PIN_DIRECTION dir);

    HRESULT VerifyMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT ProposeMediaType(int position, AM_MEDIA_TYPE* out) override;
    HRESULT ActivatePin() override;
    HRESULT DeactivatePin() override;
    HRESULT RunPin(REFERENCE_TIME start) override;
    HRESULT UndoConnection() override;
    HRESULT FinishConnection(IPin* peer) override;
    LONG MediaTypeVersion() override { return typeVersion; }

    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return BaseEndOfStream(); }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }

    // Types offered by ProposeMediaType, in order.
    std::vector<MediaTypeValue> offered;
    // Decides VerifyMediaType; accepts everything by default.
    std::function<HRESULT(const AM_MEDIA_TYPE*)> verify;
    HRESULT activateResult = S_OK, deactivateResult = S_OK, runResult = S_OK, finishResult = S_OK;

    // What happened, in order ("verify:<subtype byte>", "activate", "undo", ...).
    std::vector<std::string> log;
    int activations = 0, deactivations = 0, runs = 0, undos = 0, finishes = 0;
    REFERENCE_TIME lastRunStart = -1;
    void SetTypeVersion(LONG v) { typeVersion = v; }
    LONG RuntimeErrorFlag() const { return runtimeError; }
    const IQualityControl* QualitySink() const { return qualitySink; }
};

// A filter owning its test pins; destroys them (they must be disconnected first).
class TestFilter : public FilterBase {
public:
    explicit TestFilter(IUnknown* outerUnknown = nullptr);
    ~TestFilter() override;

    int PinCount() override { return static_cast<int>(pins.size()); }
    PinBase* PinAt(int index) override {
        return index >= 0 && index < PinCount() ? pins[index] : nullptr;
    }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin** out) override { if (out) *out = nullptr; return E_NOTIMPL; }

    TestPin* AddPin(const WCHAR* pinName, PIN_DIRECTION dir);
    void BumpPinVersion() { ++pinVersion; }
    REFERENCE_TIME StartTime() const { return startTime; }

    CriticalSection lock;
    std::vector<TestPin*> pins;
    bool* destroyedFlag = nullptr;
};

// A reference clock that reads a fixed time, or fails.
class FixedClock : public IReferenceClock {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* out) override {
        if (FAILED(result)) return result;
        *out = now;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

    LONG refs = 0;
    REFERENCE_TIME now = 0;
    HRESULT result = S_OK;
};

// Reference count of an interface, read by adding and dropping one.
inline ULONG RefCountOf(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

using testsupport::FindPin;

}  // namespace fwtest
