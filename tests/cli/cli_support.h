// Shared pieces of the command-line host's tests: running programs, the
// example plug-ins registered through regsvr32, test signals and measures.
#pragma once

#include "tools/cli/wav_file.h"
#include "tools/host/vesk_host.h"

#include <string>
#include <vector>

namespace clitest {

struct RunResult {
    long exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a command line to its end, with its output collected.
RunResult Run(const std::string& commandLine);
// ostrane.exe next to the test, with the arguments appended as they are.
RunResult Ostrane(const std::string& arguments);
std::string Quote(const std::string& s);

// A fresh folder, removed with its files at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    std::string Path(const std::string& name) const { return path + name; }

private:
    std::string path;
};

bool FileExists(const std::string& path);
std::vector<unsigned char> ReadAll(const std::string& path);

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

// Test signals in the host's scale (full scale 32767).
wav::Audio Silence(int channels, size_t frames, wav::SampleFormat format = wav::SampleFormat::Float32);
// One value at a frame, in both channels.
wav::Audio Impulse(size_t frames, size_t at, double value, wav::SampleFormat format = wav::SampleFormat::Float32);
// A sine on the left and a cosine on the right, at a given amplitude.
wav::Audio Sines(int channels, size_t frames, double amplitude, double hz,
                 wav::SampleFormat format = wav::SampleFormat::Float32);

bool WriteWav(const std::string& path, const wav::Audio& audio);
wav::Audio ReadWav(const std::string& path);

// One channel of interleaved audio.
std::vector<double> Channel(const wav::Audio& a, int channel);
double Rms(const std::vector<double>& v, size_t from = 0, size_t to = SIZE_MAX);
double Db(double ratio);
// The lag in [minLag, maxLag] at which b best matches a, by normalised correlation.
size_t BestLag(const std::vector<double>& a, const std::vector<double>& b, size_t minLag, size_t maxLag,
               double* score = nullptr);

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
