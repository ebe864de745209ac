// Timing of one benchmark row: calls are timed in batches with the
// performance counter; a row reports the per-call minimum and median over
// its batches.
#pragma once

#include "platform/platform.h"

#include <algorithm>
#include <array>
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

// The fastest of five single calls, at least the counter's resolution.
template <class Call>
double BestSingleUs(Call& call) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        double t0 = NowUs();
        call();
        best = std::min(best, NowUs() - t0);
    }
    return std::max(best, 0.01);
}

// Several calls timed side by side, for figures that compare them: every
// round runs one batch of each (a batch sized to budget.batchUs from the
// call's best single time), as many rounds as budget.seconds holds. With
// `alternate` the order of the batches turns every round, so that none
// always runs first.
template <size_t N>
struct SideBySide {
    long rounds = 0;
    std::array<long, N> perBatch{};
    std::array<std::vector<double>, N> perCallUs;  // one per round

    // A row of call i's rounds.
    Row RowOf(size_t i, const std::string& name) const {
        Row r;
        r.name = name;
        r.repetitions = rounds * perBatch[i];
        r.minimumUs = *std::min_element(perCallUs[i].begin(), perCallUs[i].end());
        r.medianUs = Median(perCallUs[i]);
        r.measured = true;
        return r;
    }
};

template <class... Calls>
SideBySide<sizeof...(Calls)> MeasureSideBySide(const Budget& budget, bool alternate, Calls&... calls) {
    constexpr size_t kCount = sizeof...(Calls);
    SideBySide<kCount> out;
    for (int i = 0; i < budget.warmup; ++i) (calls(), ...);
    std::array<double, kCount> single{};
    size_t at = 0;
    ((single[at++] = BestSingleUs(calls)), ...);
    double roundUs = 0;
    for (size_t i = 0; i < kCount; ++i) {
        out.perBatch[i] = static_cast<long>(std::ceil(budget.batchUs / single[i]));
        roundUs += out.perBatch[i] * single[i];
    }
    out.rounds = std::clamp(static_cast<long>(budget.seconds * 1e6 / roundUs), static_cast<long>(budget.minBatches),
                            static_cast<long>(budget.maxBatches));
    auto batch = [&out](size_t i, auto& call) {
        const long n = out.perBatch[i];
        double t0 = NowUs();
        for (long k = 0; k < n; ++k) call();
        out.perCallUs[i].push_back((NowUs() - t0) / n);
    };
    for (long r = 0; r < out.rounds; ++r) {
        const bool reversed = alternate && r % 2 == 1;
        for (size_t k = 0; k < kCount; ++k) {
            const size_t which = reversed ? kCount - 1 - k : k;
            size_t i = 0;
            ((i == which ? batch(i, calls) : void(), ++i), ...);
        }
    }
    return out;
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
