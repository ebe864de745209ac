// The pieces of the command-line host's tests that need neither ostrane.exe
// nor the example plug-ins: folders and files, test signals and measures.
#pragma once

#include "tools/cli/plot.h"
#include "tools/cli/wav_file.h"
#include "tools/host/png_writer.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace clitest {

// Paths and names are UTF-8, as the command-line host's are.
//
// A fresh folder, removed with its files and folders at the end (read-only
// ones too).
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string Path(const std::string& name) const { return path + name; }
    // The names of the files and folders in it.
    std::set<std::string> Names() const { return NamesIn(path); }
    // Those of any folder (its path with a last backslash).
    static std::set<std::string> NamesIn(const std::string& folder);

private:
    std::string path;
};

bool FileExists(const std::string& path);
// Makes link a symbolic link to target, as a user's shell would (Wine 8's own
// CreateSymbolicLinkW makes none): through ln -s on the Unix side (paths
// without spaces: Wine splits its command line at every space). Once made,
// Wine shows the link as its target's file.
bool MakeLink(const std::string& link, const std::string& target);
std::vector<unsigned char> ReadAll(const std::string& path);
std::string ReadText(const std::string& path);

// Test signals in the host's scale (full scale 32767), at 44100 Hz.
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

// The pixels of the colour in the box, its edges included.
size_t Count(const vhost::Picture& p, const plot::Layout::Box& b, uint32_t colour);

}  // namespace clitest
