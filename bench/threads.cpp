/*
 * Measures how long a block or a plain conversion takes when several threads work at once.
 * ThreadRows and FloorThreadRows build one job per thread, each on data of its own, and pass the
 * list to Rounds, which repeats Round and reports the minimum and median of the round means.
 * Within a round the threads and the main thread meet through three shared variables: ready counts
 * the threads that have warmed up, go starts their timing and stop ends it.
 */
#include "bench/threads.h"

#include <cmath>
#include <functional>
#include <memory>

namespace bench {

int CoreCount() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<int>(info.dwNumberOfProcessors);
}

namespace {

constexpr int kFrames = 256;
constexpr int kRounds = 9;
constexpr DWORD kRoundMs = 40;

// One thread of a round: its job again and again until the main thread says stop.
struct Worker {
    std::function<void()> job;
    // These three point at locals of Round, which therefore waits for every started thread before
    // it returns.
    volatile LONG* ready = nullptr;
    volatile LONG* go = nullptr;
    volatile LONG* stop = nullptr;
    // Both results are written as the thread ends and read after Round has waited for it, so they
    // need no lock.
    long calls = 0;
    double elapsedUs = 0;

    static DWORD WINAPI Main(void* p) {
        auto* w = static_cast<Worker*>(p);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Untimed calls come before the thread reports ready, so that first-call costs stay out of
        // the round.
        for (int i = 0; i < 100; ++i) w->job();
        InterlockedIncrement(w->ready);
        while (!*w->go) YieldProcessor();
        const double t0 = NowUs();
        long n = 0;
        // Runs at least once, even if stop is already set when a thread first gets a processor.
        // The call under way at stop is finished and counted, and the elapsed time includes it.
        do {
            w->job();
            ++n;
        } while (!*w->stop);
        w->elapsedUs = NowUs() - t0;
        w->calls = n;
        CoUninitialize();
        return 0;
    }
};

// One round with a thread for each job, all started together: the mean time
// of a call per thread, or -1 when a thread could not be started. The calls
// made are added to `calls`.
double Round(const std::vector<std::function<void()>>& jobs, long* calls) {
    volatile LONG ready = 0, go = 0, stop = 0;
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<HANDLE> threads;
    for (const auto& job : jobs) {
        auto w = std::make_unique<Worker>();
        w->job = job;
        w->ready = &ready;
        w->go = &go;
        w->stop = &stop;
        HANDLE t = CreateThread(nullptr, 0, &Worker::Main, w.get(), 0, nullptr);
        // Threads already started are still released, stopped and waited for below before -1 is
        // returned, because they use this function's locals.
        if (!t) break;
        threads.push_back(t);
        workers.push_back(std::move(w));
    }
    while (ready < static_cast<LONG>(threads.size())) Sleep(1);
    // Every thread is warmed up and spinning on go by now, so they start nearly together.
    InterlockedExchange(&go, 1);
    Sleep(kRoundMs);
    InterlockedExchange(&stop, 1);
    // The call takes at most 64 handles; the largest of kThreadCounts is 12.
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    for (HANDLE t : threads) CloseHandle(t);
    if (threads.size() != jobs.size()) return -1;
    double sum = 0;
    for (const auto& w : workers) {
        // Each thread counts alike, however many calls it made: 10000 calls and 5000 calls in
        // 40000 us each give 4 and 8 us, so a mean of 6, where pooling them would give 5.33.
        sum += w->calls ? w->elapsedUs / w->calls : 0;
        *calls += w->calls;
    }
    return sum / static_cast<double>(jobs.size());
}

// Repetitions add up the calls of all threads and rounds, while the times come from only nine
// round means. One failed round makes the whole row n/a.
Row Rounds(const std::string& name, const std::vector<std::function<void()>>& jobs) {
    std::vector<double> means;
    long calls = 0;
    for (int r = 0; r < kRounds; ++r) {
        const double mean = Round(jobs, &calls);
        if (mean < 0) return NotAvailable(name, "threads could not be started");
        means.push_back(mean);
    }
    Row row;
    row.name = name;
    row.repetitions = calls;
    row.minimumUs = *std::min_element(means.begin(), means.end());
    row.medianUs = Median(means);
    row.measured = true;
    return row;
}

// Each thread's own block of samples, apart from the others'.
struct Samples {
    // The alignment also rounds the struct's size up to whole 64-byte units, so two threads'
    // samples do not share a cache line of that size.
    alignas(64) double values[4 * kFrames];  // laid out as the floor rows' own arrays
    alignas(64) float floats[4 * kFrames];
    explicit Samples(int seed) {
        for (int f = 0; f < kFrames; ++f) {
            values[2 * f] = 16000.0 * std::sin(0.01 * f + seed);
            values[2 * f + 1] = -values[2 * f];
        }
    }
};

}  // namespace

std::vector<Row> ThreadRows(HostSide& host, const PluginSet& plugins) {
    std::vector<Row> rows;
    for (int count : kThreadCounts) {
        const std::string name = "graph_threads_" + std::to_string(count);
        if (!host.Ready()) {
            rows.push_back(NotAvailable(name, host.loadError));
            continue;
        }
        if (plugins.quiet.empty()) {
            rows.push_back(NotAvailable(name, plugins.why));
            continue;
        }
        // The jobs hold raw pointers into modules and samples, so jobs is declared last and
        // destroyed first.
        std::vector<vesk::ModulePtr> modules;
        std::vector<std::unique_ptr<Samples>> samples;
        std::vector<std::function<void()>> jobs;
        for (int i = 0; i < count; ++i) {
            vesk::ModulePtr m = host.CreateAttached(plugins.quiet);
            if (!m) break;
            samples.push_back(std::make_unique<Samples>(i));
            VeskModule* module = m.get();
            // Stays valid as the vector grows, since only the unique_ptr moves and not the Samples
            // it owns.
            double* values = samples.back()->values;
            jobs.push_back([&host, module, values] { host.engine.ProcessInterleaved(module, values, kFrames, 2); });
            modules.push_back(std::move(m));
        }
        if (static_cast<int>(modules.size()) != count) {
            rows.push_back(NotAvailable(name, "no module for the pass-through plug-in"));
            continue;
        }
        rows.push_back(Rounds(name, jobs));
    }
    return rows;
}

std::vector<Row> FloorThreadRows() {
    std::vector<Row> rows;
    for (int count : kThreadCounts) {
        std::vector<std::unique_ptr<Samples>> samples;
        std::vector<std::function<void()>> jobs;
        for (int i = 0; i < count; ++i) {
            samples.push_back(std::make_unique<Samples>(i));
            Samples* s = samples.back().get();
            // The pointer is captured by value because s is gone by the time the job runs.
            jobs.push_back([s] { FloorConvert(s->values, s->floats); });
        }
        rows.push_back(Rounds("floor_convert_threads_" + std::to_string(count), jobs));
    }
    return rows;
}

}  // namespace bench
