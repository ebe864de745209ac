/*
 * Helpers for tests of command-line tools: temporary folders that clean up after themselves, file
 * checks and links, whole-file reading and writing, generated test signals, and measures taken on
 * samples and pixels. The signal makers build on Silence, which fixes the rate and the interleaved
 * layout that Channel later takes apart for Rms and BestLag. Folder paths end in a backslash,
 * because names and wildcards are appended to them directly.
 */
#include "tests/cli/cli_common.h"

#include "tools/cli/wide_text.h"

#include <algorithm>
#include <cmath>

namespace clitest {

TempFolder::TempFolder() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    // Shared by all objects in the process, so two folders alive at once get different numbers,
    // while the process id separates test programs running side by side.
    static LONG counter = 0;
    for (;;) {
        path = std::string(base) + "ostrane_cli_" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(InterlockedIncrement(&counter)) + "\\";
        // Fails if the name is taken, for instance by a leftover folder; the next round then tries
        // a higher number.
        if (CreateDirectoryA(path.c_str(), nullptr)) break;
    }
}

namespace {

// Removes the folder with its files and folders.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            // A read-only file would stay, and with it the folder.
            SetFileAttributesW((path + name).c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path + name + L"\\");
            else DeleteFileW((path + name).c_str());
        } while (FindNextFileW(find, &data));
        // An open search handle can keep the folder from being removed, so it is closed first.
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

}  // namespace

TempFolder::~TempFolder() { RemoveTree(cli::Wide(path)); }

// A folder that can't be searched gives an empty set, just like an empty folder.
std::set<std::string> TempFolder::NamesIn(const std::string& folder) {
    std::set<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(cli::Wide(folder + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.insert(cli::Utf8(name));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// True for folders as well as files.
bool FileExists(const std::string& path) {
    return GetFileAttributesW(cli::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Works only under Wine, whose kernel32 exports the path conversion looked up here; elsewhere it
// returns false.
bool MakeLink(const std::string& link, const std::string& target) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return false;
    auto toUnix = [&](const std::string& path, std::string* out) {
        char* name = unixName(cli::Wide(path).c_str());
        if (!name) return false;
        *out = name;
        // Wine allocates the name on the process heap and leaves freeing it to the caller.
        HeapFree(GetProcessHeap(), 0, name);
        return true;
    };
    std::string from, to;
    if (!toUnix(link, &from) || !toUnix(target, &to)) return false;
    // ln takes the existing target first and the new link second; the quotes keep paths with
    // spaces whole.
    std::string line = "/bin/ln -s \"" + to + "\" \"" + from + "\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write to its command line, so it needs a modifiable buffer.
    std::wstring wide = cli::Wide(line);
    if (!CreateProcessW(L"Z:\\bin\\ln", wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Wine does not wait for a Unix program: the link is there when it is there.
    for (int i = 0; i < 500 && !FileExists(link); ++i) Sleep(10);
    // After at most 500 waits of 10 ms, about five seconds, this last look decides the result.
    return FileExists(link);
}

std::vector<unsigned char> ReadAll(const std::string& path) {
    std::vector<unsigned char> bytes;
    std::string error;
    wav::ReadBytes(path, bytes, error);
    return bytes;
}

std::string ReadText(const std::string& path) {
    std::vector<unsigned char> bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

wav::Audio Silence(int channels, size_t frames, wav::SampleFormat format) {
    wav::Audio a;
    a.channels = channels;
    a.sampleRate = 44100;
    a.format = format;
    a.samples.assign(frames * channels, 0.0);
    return a;
}

wav::Audio Impulse(size_t frames, size_t at, double value, wav::SampleFormat format) {
    wav::Audio a = Silence(2, frames, format);
    // Both channels of one frame: at = 3 sets samples 6 and 7. It must be below frames.
    a.samples[2 * at] = a.samples[2 * at + 1] = value;
    return a;
}

wav::Audio Sines(int channels, size_t frames, double amplitude, double hz, wav::SampleFormat format) {
    wav::Audio a = Silence(channels, frames, format);
    // Phase step per frame: 441 Hz at 44100 gives a period of 100 frames.
    const double w = 2 * 3.141592653589793 * hz / a.sampleRate;
    for (size_t f = 0; f < frames; ++f) {
        a.samples[f * channels] = amplitude * std::sin(w * f);
        // The second channel runs a quarter period ahead, so the two can be told apart.
        if (channels == 2) a.samples[f * 2 + 1] = amplitude * std::cos(w * f);
    }
    return a;
}

bool WriteWav(const std::string& path, const wav::Audio& audio) {
    std::string error;
    return wav::WriteBytes(path, wav::Encode(audio), error);
}

wav::Audio ReadWav(const std::string& path) {
    wav::Audio a;
    wav::ReadFile(path, a);
    return a;
}

std::vector<double> Channel(const wav::Audio& a, int channel) {
    std::vector<double> v;
    for (size_t f = 0; f < a.Frames(); ++f) v.push_back(a.samples[f * a.channels + channel]);
    return v;
}

// Covers from up to but not including to, clipped to the data; an empty range gives 0.
double Rms(const std::vector<double>& v, size_t from, size_t to) {
    to = std::min(to, v.size());
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += v[i] * v[i];
    return to > from ? std::sqrt(sum / (to - from)) : 0.0;
}

// For amplitude ratios: 0.5 gives about -6.02, and 0 gives minus infinity.
double Db(double ratio) { return 20.0 * std::log10(ratio); }

// Finds the delay of b against a by normalised correlation; both lag limits are included. On a tie
// the smallest lag wins.
size_t BestLag(const std::vector<double>& a, const std::vector<double>& b, size_t minLag, size_t maxLag,
               double* score) {
    size_t best = minLag;
    // Below the lowest possible correlation of -1, so the first lag tried is always taken. It
    // stays -2 if minLag is past the end of b.
    double bestScore = -2;
    // Only the part of a that is not silent takes part.
    size_t end = a.size();
    while (end > 0 && a[end - 1] == 0.0) --end;
    for (size_t lag = minLag; lag <= maxLag && lag < b.size(); ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i + lag < b.size() && i < end; ++i) {
            ab += a[i] * b[i + lag];
            aa += a[i] * a[i];
            bb += b[i + lag] * b[i + lag];
        }
        // Dividing by both energies cancels gain: a scaled copy scores 1, an inverted one -1.
        // Silence scores 0 instead of dividing by zero.
        double s = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
        if (s > bestScore) {
            bestScore = s;
            best = lag;
        }
    }
    if (score) *score = bestScore;
    return best;
}

// The box includes its right and bottom edges: left 2 and right 4 span three columns.
size_t Count(const vhost::Picture& p, const plot::Layout::Box& b, uint32_t colour) {
    size_t n = 0;
    for (int y = b.top; y <= b.bottom; ++y)
        for (int x = b.left; x <= b.right; ++x) n += p.Pixel(x, y) == colour;
    return n;
}

}  // namespace clitest
