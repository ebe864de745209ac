// The one place that includes the Windows, COM and media headers.
// Declares only what those headers lack.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <olectl.h>
#include <ocidl.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <strmif.h>
#include <control.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <evcode.h>
#include <amvideo.h>
#include <qedit.h>
// mingw-w64's dmort.h declares the DMO runtime's functions without C linkage.
#include <mediaobj.h>
extern "C" {
#include <dmort.h>
}
#include <dmo.h>
#include <medparam.h>

// Plug-in interfaces known only by their identifiers; the module only holds them.
extern "C" const GUID IID_OptionalInterfaceA;  // {36A22460-0CC9-11D0-8574-00A0C9053912}
extern "C" const GUID IID_OptionalInterfaceB;  // {8568D2A1-2A86-11D3-9E94-00C04F68BE44}
extern "C" const GUID IID_DirectProcessInterface;  // {F22EA93E-1F81-4D97-8AB3-1DFD6FA7F9A6}

// The time format of IMediaParams in REFERENCE_TIME units; published, but
// not in the headers: {93AD712B-DAA0-4FFE-BC81-B0CE500FCDD9}.
extern "C" const GUID GUID_TIME_REFERENCE;

// The platform's audio resampler DMO, listed in the audio-effect category but
// no effect: {F447B69E-1884-4A7E-8055-346F74D6EDB3}.
extern "C" const GUID CLSID_AudioResamplerDmo;

// Platform filters used as peers and stand-in plug-ins; not in the headers.
extern "C" const GUID CLSID_SampleGrabberFilter;  // {C1F400A0-3F08-11D3-9F0B-006008039E37}
extern "C" const GUID CLSID_NullRendererFilter;   // {C1F400A4-3F08-11D3-9F0B-006008039E37}

// A plug-in's direct float interface. Only the sixteenth method is called;
// the twelve before it are the plug-in's own and are never used here.
struct DirectProcessInterface : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    virtual HRESULT STDMETHODCALLTYPE ProcessFloatBlock(LONG reservedA, LONG reservedB,
                                                        float* buffer, LONG frames) = 0;
};

static_assert(sizeof(AM_MEDIA_TYPE) == 72, "AM_MEDIA_TYPE is 72 bytes on 32-bit Windows");
static_assert(sizeof(AM_SAMPLE2_PROPERTIES) == 48, "AM_SAMPLE2_PROPERTIES is 48 bytes");
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
