// Timing of one benchmark row: calls are timed in batches with the
// performance counter; a row reports the per-call minimum and median over
// its batches.
#pragma once

#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace bench {

struct Row {
    std::string name;
    long repetitions = 0;      // calls timed
    double minimumUs = 0;      // per call, fastest batch
    double medianUs = 0;       // per call, median batch
    bool measured = false;     // false: "n/a", with the reason in note
    std::string note;
};

inline Row NotAvailable(const std::string& name, const std::string& why) {
    Row r;
    r.name = name;
    r.note = why;
    return r;
}

inline double NowUs() {
    static LARGE_INTEGER frequency = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return f; }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

struct Budget {
    double seconds = 0.6;     // time to spend on the timed batches
    double batchUs = 400;     // a batch lasts at least this long, so the counter's step does not matter
    int minBatches = 5;
    int maxBatches = 400;
    int warmup = 20;          // untimed calls first
};

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Times `call` (no arguments) and fills a row.
template <class Call>
Row Measure(const std::string& name, Call&& call, const Budget& budget = Budget()) {
    for (int i = 0; i < budget.warmup; ++i) call();
    double single = 1e30;
    for (int i = 0; i < 3; ++i) {
        double t0 = NowUs();
        call();
        single = std::min(single, NowUs() - t0);
    }
    single = std::max(single, 0.01);
    long perBatch = std::clamp(static_cast<long>(std::ceil(budget.batchUs / single)), 1L, 100000L);
    long batches = static_cast<long>(budget.seconds * 1e6 / (single * perBatch));
    batches = std::clamp(batches, static_cast<long>(budget.minBatches), static_cast<long>(budget.maxBatches));

    std::vector<double> perCall;
    perCall.reserve(batches);
    for (long b = 0; b < batches; ++b) {
        double t0 = NowUs();
        for (long i = 0; i < perBatch; ++i) call();
        perCall.push_back((NowUs() - t0) / perBatch);
    }
    Row r;
    r.name = name;
    r.repetitions = batches * perBatch;
    r.minimumUs = *std::min_element(perCall.begin(), perCall.end());
    r.medianUs = Median(perCall);
    r.measured = true;
    return r;
}

// Times each call on its own, for calls of a millisecond or more.
template <class Call>
Row MeasureEach(const std::string& name, Call&& call, int repetitions, int warmup = 1) {
    for (int i = 0; i < warmup; ++i) call();
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        double t0 = NowUs();
        call();
        times.push_back(NowUs() - t0);
    }
    Row r;
    r.name = name;
    r.repetitions = repetitions;
    r.minimumUs = *std::min_element(times.begin(), times.end());
    r.medianUs = Median(times);
    r.measured = true;
    return r;
}

}  // namespace bench
