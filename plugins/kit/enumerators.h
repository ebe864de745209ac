// Pin and media type enumerators of the kit's filters.
#pragma once

#include "plugins/kit/plugin_kit.h"

namespace plugkit {

// Walks a fixed list of pins; holds a reference on their filter.
class PinEnumerator final : public IEnumPins {
public:
    PinEnumerator(IBaseFilter* filter, std::vector<IPin*> pins, size_t position);
    ~PinEnumerator();

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** out) override;

private:
    std::atomic<LONG> refCount{1};
    ComPtr<IBaseFilter> filter;
    std::vector<IPin*> pins;
    size_t position;
};

// Walks copies of a list of media types, handed out in task memory.
class TypeEnumerator final : public IEnumMediaTypes {
public:
    TypeEnumerator(const std::vector<MediaTypeValue>& types, size_t position);
    ~TypeEnumerator();

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** out) override;

private:
    std::atomic<LONG> refCount{1};
    std::vector<MediaTypeValue> types;
    size_t position;
};

}  // namespace plugkit
