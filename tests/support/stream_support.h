// Helpers for the streaming tests: the platform's graph manager and its
// events, pins found as the graph host finds them, samples from the
// platform's memory allocator, and a sender thread.
#pragma once

#include "framework/filter_base.h"
#include "framework/object_base.h"
#include "graph/capture_sink_filter.h"
#include "graph/push_source_filter.h"
#include "graph/stream_format.h"
#include "platform/owned.h"
#include "tests/support/find_pin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace streamtest {

using testsupport::FindPin;

// A push source connected to a capture sink, so that the source's pin has
// adopted the stream format.
struct ConnectedSource {
    PushSourceFilter* source = nullptr;
    CaptureSinkFilter* sink = nullptr;
    ComPtr<IBaseFilter> sourceRef, sinkRef;
    ComPtr<IPin> out, in;

    void Connect(UINT channels) {
        HRESULT hr;
        source = CreatePushSourceFilter(nullptr, &hr);
        sink = CreateCaptureSinkFilter(nullptr, &hr);
        ASSERT_TRUE(source && sink);
        sourceRef = ComPtr<IBaseFilter>::Share(source->BaseFilter());
        sinkRef = ComPtr<IBaseFilter>::Share(sink->BaseFilter());
        out = FindPin(source->BaseFilter(), PINDIR_OUTPUT);
        in = FindPin(sink->BaseFilter(), PINDIR_INPUT);
        StreamFormat format;
        FillStreamFormat(&format, SampleKind::Float32, channels, TRUE, FALSE);
        ASSERT_EQ(out->Connect(in.Get(), format.Type()), S_OK);
    }
    // Disconnects both pins and gives back the last reference on each filter.
    void Release() {
        if (out) out->Disconnect();
        if (in) in->Disconnect();
        out.Reset();
        in.Reset();
        if (sourceRef) {
            EXPECT_EQ(sourceRef.Detach()->Release(), 0u);
        }
        if (sinkRef) {
            EXPECT_EQ(sinkRef.Detach()->Release(), 0u);
        }
    }
    ~ConnectedSource() { Release(); }
};

// The platform's filter graph manager with its event queue, passing
// EC_COMPLETE through as the filters send it.
struct Graph {
    ComPtr<IGraphBuilder> builder;
    ComPtr<IMediaEvent> events;

    void Create() {
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   builder.OutVoid()),
                  S_OK);
        ASSERT_EQ(builder->QueryInterface(IID_IMediaEvent, events.OutVoid()), S_OK);
        ASSERT_EQ(events->CancelDefaultHandling(EC_COMPLETE), S_OK);
    }

    // Waits up to timeoutMs for the next event; false when none came.
    bool NextEvent(DWORD timeoutMs, long* code, LONG_PTR* p1 = nullptr, LONG_PTR* p2 = nullptr) {
        long c = 0;
        LONG_PTR a = 0, b = 0;
        if (events->GetEvent(&c, &a, &b, timeoutMs) != S_OK) return false;
        events->FreeEventParams(c, a, b);
        *code = c;
        if (p1) *p1 = a;
        if (p2) *p2 = b;
        return true;
    }

    // Waits for an event of the given code, skipping others.
    bool WaitFor(long wanted, DWORD timeoutMs, LONG_PTR* p1 = nullptr, LONG_PTR* p2 = nullptr) {
        long code;
        DWORD start = GetTickCount();
        while (GetTickCount() - start <= timeoutMs) {
            if (!NextEvent(100, &code, p1, p2)) continue;
            if (code == wanted) return true;
        }
        return false;
    }

    bool Idle() {
        long code;
        return !NextEvent(0, &code);
    }
};

// A committed memory allocator of the platform handing out samples.
struct SamplePool {
    ComPtr<IMemAllocator> allocator;

    void Create(LONG buffers, LONG bytes) {
        ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                   allocator.OutVoid()),
                  S_OK);
        ALLOCATOR_PROPERTIES want = {buffers, bytes, 1, 0}, got = {};
        ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
    }
    ~SamplePool() {
        if (allocator) allocator->Decommit();
    }

    // A sample holding the given floats as its valid data.
    ComPtr<IMediaSample> Take(const std::vector<float>& floats) {
        ComPtr<IMediaSample> sample;
        EXPECT_EQ(allocator->GetBuffer(sample.Out(), nullptr, nullptr, 0), S_OK);
        if (!sample) return sample;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        memcpy(data, floats.data(), floats.size() * sizeof(float));
        sample->SetActualDataLength(static_cast<LONG>(floats.size() * sizeof(float)));
        return sample;
    }
};

// Runs one Receive on its own thread so that the test can watch it block.
class Sender {
public:
    Sender(IMemInputPin* input, IMediaSample* sample) : input(input), sample(sample) {
        worker = std::thread([this] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            result = this->input->Receive(this->sample);
            done = true;
            CoUninitialize();
        });
    }
    ~Sender() { Join(); }
    void Join() {
        if (worker.joinable()) worker.join();
    }
    bool Done() const { return done; }
    HRESULT Result() const { return result; }

private:
    IMemInputPin* input;
    IMediaSample* sample;
    std::atomic<bool> done{false};
    std::atomic<HRESULT> result{E_PENDING};
    std::thread worker;
};

inline std::vector<float> Ramp(size_t count, float first = 1.0f) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = first + static_cast<float>(i) * 0.5f;
    return values;
}

}  // namespace streamtest
