// ostrane.exe end to end on the files around a run: what it leaves behind when
// it is killed, and what it never takes away.
#include "tests/cli/cli_support.h"

#include <gtest/gtest.h>

#include <set>

using namespace clitest;

namespace {

// A run killed while it writes leaves its part file; the next run that writes
// into that folder removes it, and leaves every other file, part files of
// other programs included.
TEST(Files, ARunKilledWhileItWritesLeavesNoPartFileAfterTheNextRun) {
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Sines(2, 4410, 9000.0, 300.0, wav::SampleFormat::Int16)));
    const std::vector<unsigned char> foreign = {'k', 'e', 'e', 'p'};
    std::string error;
    for (const char* name : {"other.wav.part", "out.wav.part", "out.wav.1.part"})
        ASSERT_TRUE(wav::WriteBytes(dir.Path(name), foreign, error)) << error;

    // An hour of tail: the run is still writing when it is killed.
    std::string line = Quote(vhost::ProgramFolder() + "ostrane.exe") + " process --quiet --plugin Echo --tail 3600 " +
                       Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav"));
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                               &pi));
    const std::set<std::string> before = dir.Names();
    auto writing = [&] {
        for (const std::string& name : dir.Names())
            if (!before.count(name) && name.rfind("out.wav", 0) == 0) return true;
        return false;
    };
    bool seen = false;
    for (int i = 0; i < 2000 && !(seen = writing()); ++i) Sleep(10);
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_TRUE(seen) << "the run wrote no part file";
    EXPECT_FALSE(FileExists(dir.Path("out.wav")));

    RunResult next = Ostrane("process --quiet --plugin Echo " + Quote(dir.Path("in.wav")) + " " +
                             Quote(dir.Path("next.wav")));
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.wav", "next.wav", "other.wav.part", "out.wav.part",
                                                  "out.wav.1.part"}));
    for (const char* name : {"other.wav.part", "out.wav.part", "out.wav.1.part"})
        EXPECT_EQ(ReadAll(dir.Path(name)), foreign) << name;
}

}  // namespace
