/*
 * Writes output under a temporary name beside its destination and renames it over the destination
 * once it is complete. The order is Create, then Write and Rewrite as needed, Close, and
 * PutInPlace, which accepts closed parts only; Discard, which the destructor also runs, deletes a
 * part that was not placed. Part names carry the writer's process id and start time, so a later
 * run can tell which ones an ended process left, and Create sweeps those from the folder first.
 * WriteFilesAtomically runs the whole sequence for contents already in memory.
 */
#include "tools/cli/part_file.h"

#include "tools/cli/wide_text.h"
#include "tools/host/system_message.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace cli {

namespace {

constexpr size_t kBufferBytes = 1 << 16;
// Names tried for a temporary or a kept copy before giving up.
constexpr int kMostNames = 100;
// What marks a name as one of this program's part files.
constexpr wchar_t kOwnMark[] = L".ostrane-";

// The first call returns the size with the terminator, the second the length without it. A result
// of n or more means the path grew between the calls; then, as on failure, the path comes back as
// given.
std::wstring FullPath(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) return path;
    full.resize(written);
    return full;
}

// Compares ordinally and ignores case, so the user's locale has no say in whether two paths match.
bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// This process as its part files name it: its id and its start time.
struct Writer {
    DWORD pid = 0;
    // Windows reuses process ids; the start time tells a later process of the same id from the
    // writer.
    ULONGLONG start = 0;
};

// Joins the two halves of the creation time into one 64-bit number, or gives 0 when the times
// cannot be read.
ULONGLONG StartTime(HANDLE process) {
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

const Writer& ThisWriter() {
    static const Writer writer = {GetCurrentProcessId(), StartTime(GetCurrentProcess())};
    return writer;
}

// "<path>.ostrane-<pid>-<start>[-<n>].<kind>"
std::string OwnName(const std::string& path, int attempt, const char* kind) {
    char mark[64];
    const Writer& w = ThisWriter();
    // Both halves are padded to eight digits, because ParseOwnName accepts exactly sixteen: halves
    // 1DB and FF give 000001DB000000FF.
    std::snprintf(mark, sizeof mark, ".ostrane-%lu-%08lX%08lX", static_cast<unsigned long>(w.pid),
                  static_cast<unsigned long>(w.start >> 32), static_cast<unsigned long>(w.start & 0xFFFFFFFFu));
    std::string name = path + mark;
    if (attempt > 0) name += "-" + std::to_string(attempt);
    return name + "." + kind;
}

// The writer a file name says it belongs to; false when it is not one of ours.
bool ParseOwnName(const std::wstring& name, Writer* writer) {
    // The last mark counts, so a destination whose own name contains the mark is still read
    // correctly.
    const size_t mark = name.rfind(kOwnMark);
    if (mark == std::wstring::npos) return false;
    const wchar_t* p = name.c_str() + mark + std::wcslen(kOwnMark);
    // Reads at most that many digits, moves p past them and returns how many there were. The
    // limits used below, 10 decimal and 16 hexadecimal, cannot overflow 64 bits.
    auto digits = [&](int base, size_t most, ULONGLONG* value) {
        size_t n = 0;
        *value = 0;
        for (; n < most && std::iswxdigit(*p) && (base == 16 || std::iswdigit(*p)); ++n, ++p)
            *value = *value * base + (std::iswdigit(*p) ? *p - L'0' : (std::towupper(*p) - L'A' + 10));
        return n;
    };
    ULONGLONG pid = 0, start = 0, attempt = 0;
    // Ten digits can exceed a 32-bit id, so the range is checked before the cast below.
    if (digits(10, 10, &pid) == 0 || pid > 0xFFFFFFFFu || *p++ != L'-') return false;
    if (digits(16, 16, &start) != 16) return false;
    // The attempt number is optional, but a dash must be followed by a digit. OwnName leaves it
    // out for attempt 0.
    if (*p == L'-' && (++p, digits(10, 3, &attempt) == 0)) return false;
    // The rest must match to its end, so a name with anything after the ending is not taken for a
    // part file.
    if (std::wcscmp(p, L".part") != 0 && std::wcscmp(p, L".kept.part") != 0) return false;
    writer->pid = static_cast<DWORD>(pid);
    writer->start = start;
    return true;
}

// Whether the process that wrote under that name may still be running: a
// process of that id that started then and has not ended, or one that cannot
// be looked at.
bool MayBeRunning(const Writer& writer) {
    const Writer& self = ThisWriter();
    // This process's own parts count as in use, without asking the system.
    if (writer.pid == self.pid && writer.start == self.start) return true;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, writer.pid);
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process: ended
    DWORD code = 0;
    // An ended process can still be opened while someone holds a handle to it, so a matching start
    // time is not enough: the exit code must also say it is active.
    const bool running = StartTime(process) == writer.start && GetExitCodeProcess(process, &code) &&
                         code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

// The folders whose dead part files this process removed already.
std::vector<std::wstring>& CleanedFolders() {
    static std::vector<std::wstring> folders;
    return folders;
}

// The slash is kept: for C:\a.wav the folder is C:\, while a bare C: would mean the current folder
// of that drive.
std::wstring FolderOf(const std::wstring& path) {
    const std::wstring full = FullPath(path);
    const size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : full.substr(0, slash + 1);
}

int RemoveDeadIn(const std::wstring& folder) {
    std::wstring base = folder;
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
    WIN32_FIND_DATAW found;
    // The pattern finds both .part and .kept.part names, and other programs' files too;
    // ParseOwnName decides which of them are considered.
    HANDLE find = FindFirstFileW((base + L"*.part").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int removed = 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        Writer writer;
        if (!ParseOwnName(found.cFileName, &writer) || MayBeRunning(writer)) continue;
        // A writer still holding it open shares no delete: then this fails.
        if (DeleteFileW((base + found.cFileName).c_str())) ++removed;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return removed;
}

// A batch that writes many files into one folder scans it once. The folder is noted before the
// sweep, so a sweep that removes nothing is not repeated either.
void RemoveDeadOnce(const std::wstring& destination) {
    const std::wstring folder = FolderOf(destination);
    auto& cleaned = CleanedFolders();
    if (std::any_of(cleaned.begin(), cleaned.end(), [&](const std::wstring& f) { return SameText(f, folder); })) return;
    cleaned.push_back(folder);
    RemoveDeadIn(folder);
}

// Without the flag that allows copying, a move to another volume fails rather than turning into a
// copy. Parts lie next to their destination, so this stays a rename.
bool ReplaceWith(const std::string& from, const std::string& to) {
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace

// Compares the names only, so neither file has to exist.
bool SamePath(const std::string& a, const std::string& b) { return SameText(FullPath(Wide(a)), FullPath(Wide(b))); }

bool IdentityOf(const std::string& path, FileIdentity* identity) {
    // Access 0 asks for attributes only, which works even while another handle shares nothing. The
    // backup flag is what lets a folder be opened.
    HANDLE file = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!ok) return false;
    *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

// When both can be opened, the identity decides, so two hard links to one file count as the same.
// Otherwise, as for an output not yet made, the full paths are compared.
bool SameFile(const std::string& a, const std::string& b) {
    FileIdentity x, y;
    if (IdentityOf(a, &x) && IdentityOf(b, &y)) return x == y;
    return SamePath(a, b);
}

// Scans on each call, without consulting the list of folders already cleaned.
int RemoveDeadPartFiles(const std::string& folder) { return RemoveDeadIn(Wide(folder)); }

PartFile::~PartFile() { Discard(); }

// An object can be reused: whatever part it still held is discarded first. On success the handle
// stays open until Close or Discard.
bool PartFile::Create(const std::string& path, const std::vector<std::string>& avoid, std::string& error) {
    Discard();
    destination = path;
    failed = false;
    closed = false;
    RemoveDeadOnce(Wide(path));
    for (int attempt = 0; attempt < kMostNames; ++attempt) {
        const std::string name = OwnName(path, attempt, "part");
        // A temporary name equal to another destination of the same set would be overwritten when
        // that file is put in place.
        if (std::any_of(avoid.begin(), avoid.end(), [&](const std::string& a) { return SamePath(a, name); })) continue;
        // No sharing while it is written: no other run can delete it as dead.
        handle = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            temporary = name;
            buffer.reserve(kBufferBytes);
            return true;
        }
        const DWORD code = GetLastError();
        // Only a taken name is worth another attempt; other errors, such as a missing folder,
        // would come back for the next name too.
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            error = "cannot write " + path + " (" + vhost::SystemMessage(code) + ")";
            return false;
        }
    }
    error = "cannot write " + path + ": every temporary name next to it is taken";
    return false;
}

// Empties the buffer even on failure. The failed flag then stays set until the next Create, so
// later writes are refused.
bool PartFile::Flush() {
    size_t done = 0;
    while (!failed && done < buffer.size()) {
        DWORD wrote = 0;
        const DWORD part = static_cast<DWORD>(buffer.size() - done);
        // A write may take fewer bytes than asked, and the loop goes on from there. Zero bytes
        // written counts as failure, or the loop would never end.
        if (!WriteFile(handle, buffer.data() + done, part, &wrote, nullptr) || wrote == 0) failed = true;
        done += wrote;
    }
    buffer.clear();
    return !failed;
}

// True means the bytes were accepted, not that they are on disk; a late error shows in Close. With
// an empty buffer, 100000 bytes cause one flush of 65536 and leave 34464 waiting.
bool PartFile::Write(const uint8_t* bytes, size_t size) {
    if (handle == INVALID_HANDLE_VALUE || failed) return false;
    while (size > 0) {
        // At least 1, since a full buffer is flushed at once below.
        const size_t part = std::min(size, kBufferBytes - buffer.size());
        buffer.insert(buffer.end(), bytes, bytes + part);
        bytes += part;
        size -= part;
        if (buffer.size() == kBufferBytes && !Flush()) return false;
    }
    return true;
}

bool PartFile::Rewrite(uint64_t offset, const uint8_t* bytes, size_t size) {
    // The buffer goes out first: the bytes to replace may still be in it, and it must be written
    // at the end, not at the offset.
    if (handle == INVALID_HANDLE_VALUE || failed || !Flush()) return false;
    LARGE_INTEGER at, end = {};
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD wrote = 0;
    // The position returns to the end because Flush writes wherever the file pointer stands.
    if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) ||
        !WriteFile(handle, bytes, static_cast<DWORD>(size), &wrote, nullptr) || wrote != size ||
        !SetFilePointerEx(handle, end, nullptr, FILE_END))
        failed = true;
    return !failed;
}

bool PartFile::Close(std::string& error) {
    if (handle == INVALID_HANDLE_VALUE) {
        error = "cannot write " + destination;
        return false;
    }
    // The result can be ignored, as a failure is kept in the failed flag tested below.
    Flush();
    if (!CloseHandle(handle)) failed = true;
    handle = INVALID_HANDLE_VALUE;
    if (failed) {
        error = "cannot write " + destination;
        DeleteFileW(Wide(temporary).c_str());
        temporary.clear();
        return false;
    }
    // PutInPlace takes this as proof that the part is complete.
    closed = true;
    return true;
}

void PartFile::Discard() {
    // The handle must be closed before the delete, since it was opened without sharing.
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    if (!temporary.empty()) DeleteFileW(Wide(temporary).c_str());
    temporary.clear();
    buffer.clear();
    closed = false;
}

// Works in three steps: refuse what cannot be replaced, copy old contents aside, then rename. A
// failure in any of them discards all the parts.
bool PutInPlace(const std::vector<PartFile*>& files, std::string& error) {
    auto discardAll = [&] {
        for (PartFile* file : files) file->Discard();
    };
    for (PartFile* file : files) {
        if (!file->closed) {
            error = "cannot write " + file->destination;
            discardAll();
            return false;
        }
        const DWORD attributes = GetFileAttributesW(Wide(file->destination).c_str());
        // No attributes usually means there is no such file yet, so there is nothing to refuse.
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            error = file->destination + " is a folder";
        else if (attributes & FILE_ATTRIBUTE_READONLY)
            error = file->destination + " is read-only";
        else
            continue;
        discardAll();
        return false;
    }

    // With more than one file, what each destination held is copied aside
    // until all are in place: the destination itself stays where it is.
    std::vector<std::string> kept(files.size());
    std::vector<bool> existed(files.size(), false);
    auto dropKept = [&] {
        for (const std::string& name : kept)
            if (!name.empty()) DeleteFileW(Wide(name).c_str());
    };
    // Recorded before the first rename, since afterwards undo could not tell a new file from a
    // replaced one.
    for (size_t i = 0; i < files.size(); ++i)
        existed[i] = GetFileAttributesW(Wide(files[i]->destination).c_str()) != INVALID_FILE_ATTRIBUTES;
    // A single file needs no copy: if its rename fails, nothing was placed before it that undo
    // would have to restore.
    if (files.size() > 1) {
        for (size_t i = 0; i < files.size(); ++i) {
            const std::wstring destination = Wide(files[i]->destination);
            if (!existed[i]) continue;
            // Starts as "exists" to enter the loop. If all 100 names are taken it keeps that value
            // and is reported as the reason.
            DWORD code = ERROR_FILE_EXISTS;
            for (int attempt = 0; attempt < kMostNames && code == ERROR_FILE_EXISTS; ++attempt) {
                const std::string name = OwnName(files[i]->destination, attempt, "kept.part");
                // TRUE makes the copy fail when the name exists, instead of overwriting it.
                if (CopyFileW(destination.c_str(), Wide(name).c_str(), TRUE)) {
                    kept[i] = name;
                    code = ERROR_SUCCESS;
                } else {
                    code = GetLastError();
                    if (code == ERROR_ALREADY_EXISTS) code = ERROR_FILE_EXISTS;
                }
            }
            if (code != ERROR_SUCCESS) {
                error = "cannot replace " + files[i]->destination + " (" + vhost::SystemMessage(code) + ")";
                dropKept();
                discardAll();
                return false;
            }
        }
    }

    size_t placed = 0;
    auto undo = [&] {
        // Walks back over the files already placed: with placed at 2 it handles 1, then 0. The
        // file whose rename failed is not among them, as its destination was not changed.
        for (size_t i = placed; i-- > 0;) {
            const std::string& destination = files[i]->destination;
            if (!existed[i]) {
                DeleteFileW(Wide(destination).c_str());
            } else if (ReplaceWith(kept[i], destination)) {
                // dropKept skips emptied names.
                kept[i].clear();
            } else {
                // Appends to the message, so the error must be set before undo runs.
                error += "; what " + destination + " held is in " + kept[i];
                kept[i].clear();  // left for the user
            }
        }
        dropKept();
        discardAll();
    };
    for (; placed < files.size(); ++placed) {
        PartFile& file = *files[placed];
        if (!ReplaceWith(file.temporary, file.destination)) {
            error = (existed[placed] ? "cannot replace " : "cannot write ") + file.destination + " (" +
                    vhost::SystemMessage(GetLastError()) + ")";
            undo();
            return false;
        }
        file.temporary.clear();  // it is the destination now
        // A part that was placed cannot be placed again without a new Create.
        file.closed = false;
    }
    dropKept();
    return true;
}

bool WriteFilesAtomically(const std::vector<FileToWrite>& files, std::string& error) {
    // Collected up front, so that each Create avoids the destinations of the whole set, including
    // later ones.
    std::vector<std::string> destinations;
    for (const auto& file : files) destinations.push_back(file.path);
    // Sized once and not grown, because order points into it. On an early return the destructors
    // delete the parts made so far.
    std::vector<PartFile> parts(files.size());
    std::vector<PartFile*> order;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!parts[i].Create(files[i].path, destinations, error)) return false;
        const std::vector<unsigned char>& bytes = *files[i].bytes;
        if (!parts[i].Write(bytes.data(), bytes.size()) || !parts[i].Close(error)) {
            // Write sets no message, so one is given here for both calls; it replaces the one from
            // Close.
            error = "cannot write " + files[i].path;
            return false;
        }
        order.push_back(&parts[i]);
    }
    return PutInPlace(order, error);
}

bool WriteFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error) {
    return WriteFilesAtomically({{path, &bytes}}, error);
}

}  // namespace cli
