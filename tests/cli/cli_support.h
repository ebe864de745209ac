// Shared pieces of the command-line host's end-to-end tests: running
// programs, the example plug-ins registered through regsvr32, and modules
// driven as the command-line host drives them.
#pragma once

#include "tests/cli/cli_common.h"
#include "tests/cli/json_reader.h"
#include "tools/host/vesk_host.h"

#include <string>
#include <vector>

namespace clitest {

struct RunResult {
    long exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a command line (UTF-8) to its end, with its output collected.
RunResult Run(const std::string& commandLine);
// ostrane.exe next to the test, with the arguments appended as they are.
RunResult Ostrane(const std::string& arguments);
std::string Quote(const std::string& s);
// ostrane.exe with its standard input fed from a pipe with `input` and its
// standard output read from a pipe into `output`, at most `most` bytes (then
// the pipe is closed, as a reader that had enough does); the error output collected.
RunResult OstranePiped(const std::string& arguments, const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                       size_t most = SIZE_MAX);
// The JSON a command wrote; a test failure when it is none.
Json ParsedOut(const RunResult& r);

// The example plug-ins: DLL file, catalogue name and class identifier text.
struct Example {
    const char* dll;
    const char* name;
    const char* id;
};
extern const Example kGainPan;
extern const Example kEcho;
extern const Example kTremolo;
extern const Example* const kExamples[3];
// The example DMO, registered by the tests that use it (regsvr32 puts it in
// the DMO audio-effect category).
extern const Example kParamEq;

// Registers the example DLLs with regsvr32 for the life of the object and
// unregisters them the same way.
class RegisteredExamples {
public:
    RegisteredExamples();
    ~RegisteredExamples();
    bool Ok() const { return ok; }
    const std::string& Error() const { return error; }

private:
    bool ok = false;
    std::string error;
};

// The first window below parent (at any depth) with the control identifier.
HWND FindById(HWND parent, int id);

// A host window with the module's editor in it; the page's controls are
// found by their identifiers.
class EditorWindow {
public:
    explicit EditorWindow(VeskModule* module);
    ~EditorWindow();
    HWND Child() const { return child; }
    HWND Host() const { return host; }
    // Types a value into the parameter's edit field, as a user would.
    bool SetParameter(int index, const wchar_t* text);
    std::wstring ParameterText(int index);
    void Close();

private:
    VeskModule* module;
    HWND host = nullptr;
    HWND child = nullptr;
    bool open = false;
};

// The module's settings after typing the values into its page's fields, in order.
std::vector<unsigned char> PresetFromPage(VeskModule* module, const std::vector<const wchar_t*>& values);

// Runs interleaved stereo audio through a module in host blocks of 256 on a
// COM-initialised audio thread, as the command-line host does.
std::vector<double> ProcessStereo(VeskModule* module, const std::vector<double>& stereo);

}  // namespace clitest
