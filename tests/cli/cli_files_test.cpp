// ostrane.exe end to end on the files around a run: what it leaves behind when
// it is killed, and what it never takes away.
#include "tests/cli/cli_support.h"
#include "tests/cli/json_reader.h"
#include "tests/plugins/test_plugins.h"
#include "tests/support/test_registry.h"
#include "tools/cli/wide_text.h"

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

// The same file by its Unix path, through Wine's drive Z:.
std::string UnixDrivePath(const std::string& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName ? unixName(cli::Wide(path).c_str()) : nullptr;
    if (!name) return path;
    std::string z = std::string("Z:") + name;
    HeapFree(GetProcessHeap(), 0, name);
    for (char& c : z)
        if (c == '/') c = '\\';
    return z;
}

RunResult Process(const std::string& options, const std::string& in, const std::string& out) {
    return Ostrane("process " + options + " " + Quote(in) + " " + Quote(out));
}

// A folder on a command line: without its last backslash, which would escape the closing quote.
std::string FolderArg(const TempFolder& folder, const std::string& sub = "") {
    std::string path = folder.Path(sub);
    if (path.back() == '\\') path.pop_back();
    return Quote(path);
}

// An output that is the input, by any of its names or through a link, is
// refused in every mode, --overwrite or not, and every file stays as it was.
TEST(Files, AnOutputThatIsTheInputIsRefusedInEveryMode) {
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Sines(2, 3000, 9000.0, 300.0, wav::SampleFormat::Int16)));
    ASSERT_TRUE(WriteWav(dir.Path("other.wav"), Silence(2, 100)));
    CreateDirectoryA(dir.Path("links").c_str(), nullptr);
    ASSERT_TRUE(MakeLink(dir.Path("to_in.wav"), dir.Path("in.wav")));
    ASSERT_TRUE(MakeLink(dir.Path("links\\in.wav"), dir.Path("in.wav")));
    const std::vector<unsigned char> input = ReadAll(dir.Path("in.wav"));
    const std::set<std::string> names = dir.Names();
    const std::string in = Quote(dir.Path("in.wav"));
    const std::string single[] = {dir.Path("in.wav"), dir.Path("IN.WAV"), dir.Path(".\\in.wav"),
                                  dir.Path("links\\..\\in.wav"), dir.Path("in.wav."), UnixDrivePath(dir.Path("in.wav")),
                                  dir.Path("to_in.wav")};
    for (const std::string& out : single) {
        SCOPED_TRACE(out);
        RunResult r = Process("--plugin Echo", dir.Path("in.wav"), out);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    }
    const std::string batches[] = {
        "process --plugin Echo " + in + " --out-dir " + FolderArg(dir),
        "process --plugin Echo " + in + " --out-dir " + FolderArg(dir) + " --overwrite",
        "process --plugin Echo " + in + " --out-dir " + FolderArg(dir, "links") + " --overwrite",
        "process --plugin Echo " + Quote(dir.Path("other.wav")) + " " + Quote(dir.Path("to_in.wav")) + " --out-dir " +
            FolderArg(dir) + " --overwrite",
    };
    for (const std::string& batch : batches) {
        SCOPED_TRACE(batch);
        RunResult r = Ostrane(batch);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadAll(dir.Path("in.wav")), input);
    EXPECT_EQ(ReadAll(dir.Path("links\\in.wav")), input);
    EXPECT_EQ(dir.Names(), names);
}

// An output that is a link to another file: the link becomes a plain file
// holding the output, and the file it pointed to stays.
TEST(Files, AnOutputThatIsALinkBecomesAPlainFileAndItsTargetStays) {
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Sines(2, 3000, 9000.0, 300.0, wav::SampleFormat::Int16)));
    ASSERT_TRUE(WriteWav(dir.Path("bystander.wav"), Silence(2, 100)));
    const std::vector<unsigned char> bystander = ReadAll(dir.Path("bystander.wav"));
    ASSERT_TRUE(MakeLink(dir.Path("out.wav"), dir.Path("bystander.wav")));
    ASSERT_TRUE(MakeLink(dir.Path("pic.png"), dir.Path("bystander.wav")));
    const std::string runs[] = {"--plugin Echo", "--plugin Echo --plot " + Quote(dir.Path("pic.png"))};
    for (const std::string& options : runs) {
        SCOPED_TRACE(options);
        RunResult r = Process(options, dir.Path("in.wav"), dir.Path("out.wav"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadAll(dir.Path("bystander.wav")), bystander);
        EXPECT_EQ(ReadWav(dir.Path("out.wav")).Frames(), 3000u);
    }
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"bystander.wav", "in.wav", "out.wav", "pic.png"}));
}

// Two inputs whose outputs the file system takes for one name, or an output
// that would replace a later input, are refused before anything is read.
TEST(Files, BatchOutputsAreComparedAsTheFileSystemComparesNames) {
    struct Case {
        const char* first;
        const char* second;
        bool one;  // one output for the two
    } cases[] = {
        {"\xC3\x89.wav", "\xC3\xA9.wav", true},        // É and é
        {"a.wav", "a.wav.", true},                    // a trailing dot is no part of a name
        {"A.wav", "a.WAV", true},
        {"\xEF\xBD\x86oo.wav", "foo.wav", false},      // a full-width f is another letter
        {"e.wav", "\xC3\xA9.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        TempFolder dir;
        CreateDirectoryA(dir.Path("one").c_str(), nullptr);
        CreateDirectoryA(dir.Path("two").c_str(), nullptr);
        const std::string first = dir.Path(std::string("one\\") + c.first);
        const std::string second = dir.Path(std::string("two\\") + c.second);
        ASSERT_TRUE(WriteWav(first, Silence(2, 100)));
        ASSERT_TRUE(WriteWav(second, Silence(2, 200)));
        RunResult r = Ostrane("process --plugin Echo " + Quote(first) + " " + Quote(second) + " --out-dir " +
                              FolderArg(dir, "out"));
        if (c.one) {
            EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
            EXPECT_NE(r.err.find("would have one output"), std::string::npos) << r.err;
            EXPECT_FALSE(FileExists(dir.Path("out")));
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_EQ(TempFolder::NamesIn(dir.Path("out\\")).size(), 2u);
        }
    }
    // The first file's output would replace the second input before it is read.
    TempFolder dir;
    CreateDirectoryA(dir.Path("in").c_str(), nullptr);
    CreateDirectoryA(dir.Path("out").c_str(), nullptr);
    ASSERT_TRUE(WriteWav(dir.Path("in\\b.wav"), Silence(2, 100)));
    ASSERT_TRUE(WriteWav(dir.Path("out\\b.wav"), Sines(2, 3000, 9000.0, 300.0, wav::SampleFormat::Int16)));
    const std::vector<unsigned char> second = ReadAll(dir.Path("out\\b.wav"));
    RunResult r = Ostrane("process --plugin Echo " + Quote(dir.Path("in\\b.wav")) + " " + Quote(dir.Path("out\\B.wav")) +
                          " --out-dir " + FolderArg(dir, "out") + " --overwrite");
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(ReadAll(dir.Path("out\\b.wav")), second);
}

// Names outside the ANSI code page are the files they name: none is read or
// replaced in another's place (best-fit would make "ｆｏｏ" "foo").
TEST(Files, WideNamesAreTheFilesTheyName) {
    struct Case {
        const char* in;
        const char* out;
        const char* bystanderIn;
        const char* bystanderOut;
    } cases[] = {
        {"\xEF\xBD\x86\xEF\xBD\x8F\xEF\xBD\x8F.wav", "\xEF\xBD\x92\xEF\xBD\x85\xEF\xBD\x90\xEF\xBD\x8F\xEF\xBD\x92\xEF\xBD\x94.wav",
         "foo.wav", "report.wav"},                                             // ｆｏｏ, ｒｅｐｏｒｔ
        {"\xE2\x99\xAB.wav", "\xE6\x97\xA5\xE6\x9C\xAC.wav", "x.wav", "y.wav"},  // ♫, 日本
        {"caf\xC3\xA9.wav", "na\xC3\xAFve.wav", "cafe.wav", "naive.wav"},        // café, naïve
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        TempFolder dir;
        ASSERT_TRUE(WriteWav(dir.Path(c.in), Sines(2, 3000, 9000.0, 300.0, wav::SampleFormat::Int16)));
        ASSERT_TRUE(WriteWav(dir.Path(c.bystanderIn), Silence(2, 100)));
        ASSERT_TRUE(WriteWav(dir.Path(c.bystanderOut), Silence(2, 50)));
        const std::vector<unsigned char> kept = ReadAll(dir.Path(c.bystanderOut));
        RunResult r = Process("--plugin Echo", dir.Path(c.in), dir.Path(c.out));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("wrote " + dir.Path(c.out)), std::string::npos) << r.out;
        EXPECT_EQ(ReadWav(dir.Path(c.out)).Frames(), 3000u);
        EXPECT_EQ(ReadAll(dir.Path(c.bystanderOut)), kept);
        EXPECT_EQ(dir.Names(), (std::set<std::string>{c.in, c.out, c.bystanderIn, c.bystanderOut}));

        RunResult batch = Ostrane("process --plugin Echo " + Quote(dir.Path(c.in)) + " --out-dir " +
                                  FolderArg(dir, "\xE2\x99\xAB"));
        EXPECT_EQ(batch.exitCode, 0) << batch.out << batch.err;
        EXPECT_EQ(ReadWav(dir.Path(std::string("\xE2\x99\xAB\\") + c.in)).Frames(), 3000u);
    }
}

// A plug-in whose registered name is outside the ANSI code page is listed,
// found and described by that name, in UTF-8 (its JSON too).
TEST(Files, APlugInsNameOutsideTheAnsiCodePageComesFromItsRegistration) {
    testreg::Registration registry;
    testplugins::Register(registry, testplugins::CLSID_PassThrough, "Test Pass-Through");
    const std::wstring wide = L"Test \x266B \xFF46\xFF55\xFF4C\xFF4C";  // ♫ ｆｕｌｌ
    const std::string name = cli::Utf8(wide);
    const std::string instance = "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" +
                                 testreg::GuidText(testplugins::CLSID_PassThrough);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, cli::Wide(instance).c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    RegSetValueExW(key, L"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);

    RunResult list = Ostrane("list --json");
    ASSERT_EQ(list.exitCode, 0) << list.err;
    clitest::Json doc;
    std::string error;
    ASSERT_TRUE(ParseJson(list.out, doc, error)) << error;
    bool listed = false;
    for (const auto& p : doc["plugins"].items) listed = listed || p["name"].text == name;
    EXPECT_TRUE(listed) << list.out;
    RunResult info = Ostrane("info --plugin " + Quote(name));
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("name:        " + name), std::string::npos) << info.out;
}

}  // namespace
