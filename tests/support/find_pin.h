// The first pin of a filter with a given direction, as the graph host finds it.
#pragma once

#include "platform/owned.h"

namespace testsupport {

// With a reference; empty when the filter has no such pin.
inline ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Out()))) return {};
    pins->Reset();
    for (;;) {
        ComPtr<IPin> pin;
        if (pins->Next(1, pin.Out(), nullptr) != S_OK) return {};
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == wanted) return pin;
    }
}

}  // namespace testsupport
