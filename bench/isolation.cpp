/*
 * Measures what it costs to run a plug-in in another process. FloorIpc starts this same program
 * again as a peer and times bare event round trips with it; IsolationRows adds 256-frame blocks
 * sent through an isolated module on the host's audio thread. Both take their back-to-back figures
 * from Measure and their spaced-out figures from AtPace, whose list of times PacedRow turns into a
 * row. IpcPeer is the other end of the round trip, reached when the program is started with the
 * peer flag and the first process's id.
 */
#include "bench/isolation.h"

#include "tools/host/debug_lines.h"

#include <cstdio>
#include <cstring>

namespace bench {
namespace {

constexpr char kPeerFlag[] = "--ipc-peer";
constexpr double kPaceUs = 256.0 * 1e6 / 44100.0;  // 5805 us
constexpr int kPacedBlocks = 1000;
constexpr double kDeadlineUs = 50000;  // the block deadline's floor, which 256 frames are under

// The id is the benchmark process's in both processes: FloorIpc passes its own, and the peer
// passes the number from its command line, so both arrive at the same event names.
std::wstring PeerName(DWORD id, const wchar_t* which) {
    wchar_t name[96];
    std::swprintf(name, 96, L"Local\\QuorvelOstraneBench.%lu.%ls", static_cast<unsigned long>(id), which);
    return name;
}

// Each call's own time, one call every 5.8 ms (the host's pace for 256 frames).
template <class Call>
std::vector<double> AtPace(Call&& call, int count) {
    // At the default timer period a Sleep(1) can last around 15 ms, well past a slot of 5.8 ms.
    // The request is paired with timeEndPeriod below.
    timeBeginPeriod(1);
    std::vector<double> times;
    times.reserve(count);
    double next = NowUs();
    for (int i = 0; i < count; ++i) {
        while (NowUs() < next) {
            // Sleeps only while more than 1.5 ms remain and spins for the rest, so that a late
            // wake-up does not delay the start of the call.
            if (next - NowUs() > 1500) Sleep(1);
        }
        const double t0 = NowUs();
        call();
        times.push_back(NowUs() - t0);
        next += kPaceUs;
        // After an overrun the schedule restarts from now. A call of 9000 us leaves next about
        // 3195 us in the past; kept there, it would make the following calls run without a pause
        // until the time was made up.
        if (next < NowUs()) next = NowUs();
    }
    timeEndPeriod(1);
    return times;
}

// A row of calls timed at pace: their fastest and their median (or, with a
// percentile, that percentile as both).
Row PacedRow(const std::string& name, const std::vector<double>& times, double percentile = 0);

// floor_ipc back to back, and floor_ipc_paced at the host's pace.
std::vector<Row> FloorIpc() {
    const char* name = "floor_ipc";
    const char* pacedName = "floor_ipc_paced";
    const DWORD self = GetCurrentProcessId();
    // Auto-reset and not signalled at first: the wait that a ping releases also consumes it, so
    // one ping gives one pong and no reset call enters the timing.
    OwnedHandle ping(CreateEventW(nullptr, FALSE, FALSE, PeerName(self, L"ping").c_str()));
    OwnedHandle pong(CreateEventW(nullptr, FALSE, FALSE, PeerName(self, L"pong").c_str()));
    if (!ping || !pong) return {NotAvailable(name, "no events"), NotAvailable(pacedName, "no events")};
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    char command[MAX_PATH + 64];
    // The path is quoted because it may hold spaces. With the flag and the id, the peer sees the
    // three arguments that IpcPeer asks for.
    std::snprintf(command, sizeof command, "\"%s\" %s %lu", program, kPeerFlag, static_cast<unsigned long>(self));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &started))
        return {NotAvailable(name, "the peer could not be started"), NotAvailable(pacedName, "no peer")};
    CloseHandle(started.hThread);
    OwnedHandle peer(started.hProcess);
    // With the peer's process as second object, a peer that exits ends the wait at once instead of
    // using up the 5 s. Either outcome clears alive, which is looked at only after the timing and
    // then makes both rows n/a.
    HANDLE waits[2] = {pong.Get(), peer.Get()};
    bool alive = true;
    auto roundTrip = [&] {
        SetEvent(ping.Get());
        if (WaitForMultipleObjects(2, waits, FALSE, 5000) != WAIT_OBJECT_0) alive = false;
    };
    // The first trip is untimed, as it lasts until the peer has started and opened the events. A
    // ping set before that stays signalled until the peer waits for it.
    roundTrip();
    Budget b;
    b.warmup = 200;
    Row row = Measure(name, roundTrip, b);
    Row paced = PacedRow(pacedName, AtPace(roundTrip, kPacedBlocks));
    TerminateProcess(peer.Get(), 0);
    WaitForSingleObject(peer.Get(), 5000);
    if (!alive) return {NotAvailable(name, "the peer stopped answering"), NotAvailable(pacedName, "no peer")};
    return {row, paced};
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank: 1000 times at p = 0.99 give 0.99 * 999 + 0.5 = 989.51, so index
    // 989, the 990th smallest.
    size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

Row PacedRow(const std::string& name, const std::vector<double>& times, double percentile) {
    Row row;
    row.name = name;
    row.repetitions = static_cast<long>(times.size());
    // Has to come before min_element, whose result cannot be dereferenced for an empty list.
    if (times.empty()) return NotAvailable(name, "nothing timed");
    row.minimumUs = percentile > 0 ? Percentile(times, percentile) : *std::min_element(times.begin(), times.end());
    row.medianUs = percentile > 0 ? row.minimumUs : Median(times);
    row.measured = true;
    return row;
}

}  // namespace

int IpcPeer(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], kPeerFlag) != 0) return -1;
    const DWORD parent = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    OwnedHandle ping(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, PeerName(parent, L"ping").c_str()));
    OwnedHandle pong(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, PeerName(parent, L"pong").c_str()));
    OwnedHandle host(OpenProcess(SYNCHRONIZE, FALSE, parent));
    if (!ping || !pong || !host) return 2;
    // Waiting for the host process too lets the peer end by itself if the benchmark dies before it
    // reaches TerminateProcess.
    HANDLE waits[2] = {ping.Get(), host.Get()};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) SetEvent(pong.Get());
    return 0;
}

// Gives five rows on every path: two from FloorIpc, then three that are either measured or n/a
// with the reason.
std::vector<Row> IsolationRows(HostSide& host, const PluginSet& plugins, IsolationFigures* figures) {
    std::vector<Row> rows;
    for (Row& r : FloorIpc()) rows.push_back(std::move(r));
    const char* names[] = {"isolated_block_256", "isolated_block_256_paced", "isolated_block_256_paced_p99"};
    auto missing = [&](const std::string& why) {
        for (const char* n : names) rows.push_back(NotAvailable(n, why));
        return rows;
    };
    if (!host.Ready()) return missing(host.loadError);
    if (plugins.passThrough.empty()) return missing(plugins.why);
    vhost::DiagnosticCollector lines;
    // Set only around the creation and removed right after it, so that modules made later in this
    // process do not find it.
    SetEnvironmentVariableA("QUORVEL_OSTRANE_ISOLATION", "isolated");
    vesk::ModulePtr module(host.CreateAttached(plugins.passThrough));
    SetEnvironmentVariableA("QUORVEL_OSTRANE_ISOLATION", nullptr);
    if (!module) return missing("no isolated module for the pass-through plug-in");
    std::vector<vhost::DiagnosticLine> made = lines.Take("module");
    if (made.empty() || made[0]["isolated"] != "yes") return missing("the module did not run isolated");

    std::vector<double> samples(512);
    for (int i = 0; i < 512; ++i) samples[i] = 16384.0 * std::sin(0.01 * i);
    Row backToBack, paced, p99;
    host.audio->Run([&] {
        auto call = [&] { host.engine.ProcessInterleaved(module.get(), samples.data(), 256, 2); };
        Budget b;
        b.warmup = 200;
        backToBack = Measure(names[0], call, b);

        // At the host's pace: each block's own time, one every 5.8 ms.
        const std::vector<double> times = AtPace(call, kPacedBlocks);
        for (double spent : times)
            if (spent >= kDeadlineUs) ++figures->pastDeadline;
        // Set once the paced run is done, so an early return leaves it false and the zeros beside
        // it can be told from measured ones.
        figures->paced = true;
        figures->pacedBlocks = kPacedBlocks;
        figures->pacedMedianUs = Median(times);
        figures->pacedP99Us = Percentile(times, 0.99);
        paced = PacedRow(names[1], times);
        p99 = PacedRow(names[2], times, 0.99);
    });
    figures->lateLines = static_cast<long>(lines.Take("late").size());
    module.reset();
    rows.push_back(backToBack);
    rows.push_back(paced);
    rows.push_back(p99);
    return rows;
}

}  // namespace bench
