#include "tools/cli/part_file.h"

#include "tools/host/system_message.h"

#include <algorithm>

namespace cli {

namespace {

constexpr size_t kBufferBytes = 1 << 16;
// Names tried for a temporary or a kept copy before giving up.
constexpr int kMostNames = 100;

std::wstring Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
    if (!wide.empty()) wide.pop_back();  // the terminator
    return wide;
}

std::wstring FullPath(const std::string& path) {
    const std::wstring wide = Wide(path);
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) return wide;
    full.resize(written);
    return full;
}

// "<path>.<suffix>" for the first try, then "<path>.<n>.<suffix>".
std::string Candidate(const std::string& path, int attempt, const char* suffix) {
    return attempt == 0 ? path + "." + suffix : path + "." + std::to_string(attempt) + "." + suffix;
}

}  // namespace

bool SamePath(const std::string& a, const std::string& b) {
    const std::wstring x = FullPath(a), y = FullPath(b);
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
}

PartFile::~PartFile() { Discard(); }

bool PartFile::Create(const std::string& path, const std::vector<std::string>& avoid, std::string& error) {
    Discard();
    destination = path;
    failed = false;
    closed = false;
    for (int attempt = 0; attempt < kMostNames; ++attempt) {
        const std::string name = Candidate(path, attempt, "part");
        if (std::any_of(avoid.begin(), avoid.end(), [&](const std::string& a) { return SamePath(a, name); })) continue;
        handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            temporary = name;
            buffer.reserve(kBufferBytes);
            return true;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            error = "cannot write " + path + " (" + vhost::SystemMessage(code) + ")";
            return false;
        }
    }
    error = "cannot write " + path + ": every temporary name next to it is taken";
    return false;
}

bool PartFile::Flush() {
    size_t done = 0;
    while (!failed && done < buffer.size()) {
        DWORD wrote = 0;
        const DWORD part = static_cast<DWORD>(buffer.size() - done);
        if (!WriteFile(handle, buffer.data() + done, part, &wrote, nullptr) || wrote == 0) failed = true;
        done += wrote;
    }
    buffer.clear();
    return !failed;
}

bool PartFile::Write(const uint8_t* bytes, size_t size) {
    if (handle == INVALID_HANDLE_VALUE || failed) return false;
    while (size > 0) {
        const size_t part = std::min(size, kBufferBytes - buffer.size());
        buffer.insert(buffer.end(), bytes, bytes + part);
        bytes += part;
        size -= part;
        if (buffer.size() == kBufferBytes && !Flush()) return false;
    }
    return true;
}

bool PartFile::Rewrite(uint64_t offset, const uint8_t* bytes, size_t size) {
    if (handle == INVALID_HANDLE_VALUE || failed || !Flush()) return false;
    LARGE_INTEGER at, end = {};
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD wrote = 0;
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
    Flush();
    if (!CloseHandle(handle)) failed = true;
    handle = INVALID_HANDLE_VALUE;
    if (failed) {
        error = "cannot write " + destination;
        DeleteFileA(temporary.c_str());
        temporary.clear();
        return false;
    }
    closed = true;
    return true;
}

void PartFile::Discard() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    if (!temporary.empty()) DeleteFileA(temporary.c_str());
    temporary.clear();
    buffer.clear();
    closed = false;
}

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
        const DWORD attributes = GetFileAttributesA(file->destination.c_str());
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

    // What each destination held is kept under another name until all are in place.
    std::vector<std::string> kept(files.size());
    size_t placed = 0;
    auto undo = [&] {
        for (size_t i = placed; i-- > 0;) {
            DeleteFileA(files[i]->destination.c_str());
            if (!kept[i].empty() && !MoveFileExA(kept[i].c_str(), files[i]->destination.c_str(), 0))
                error += "; what " + files[i]->destination + " held is in " + kept[i];
        }
        // The one that failed may have had its old file moved aside already.
        if (placed < files.size() && !kept[placed].empty() &&
            !MoveFileExA(kept[placed].c_str(), files[placed]->destination.c_str(), 0))
            error += "; what " + files[placed]->destination + " held is in " + kept[placed];
        discardAll();
    };
    for (; placed < files.size(); ++placed) {
        PartFile& file = *files[placed];
        if (GetFileAttributesA(file.destination.c_str()) != INVALID_FILE_ATTRIBUTES) {
            DWORD code = ERROR_ALREADY_EXISTS;
            for (int attempt = 0; attempt < kMostNames && code == ERROR_ALREADY_EXISTS; ++attempt) {
                const std::string name = Candidate(file.destination, attempt, "old");
                if (MoveFileExA(file.destination.c_str(), name.c_str(), 0)) {
                    kept[placed] = name;
                    code = ERROR_SUCCESS;
                } else {
                    code = GetLastError();
                    if (code == ERROR_FILE_EXISTS) code = ERROR_ALREADY_EXISTS;
                }
            }
            if (code != ERROR_SUCCESS) {
                error = "cannot replace " + file.destination + " (" + vhost::SystemMessage(code) + ")";
                undo();
                return false;
            }
        }
        if (!MoveFileExA(file.temporary.c_str(), file.destination.c_str(), 0)) {
            error = "cannot write " + file.destination + " (" + vhost::SystemMessage(GetLastError()) + ")";
            undo();
            return false;
        }
        file.temporary.clear();  // it is the destination now
        file.closed = false;
    }
    for (const std::string& name : kept)
        if (!name.empty()) DeleteFileA(name.c_str());
    return true;
}

bool WriteFilesAtomically(const std::vector<FileToWrite>& files, std::string& error) {
    std::vector<std::string> destinations;
    for (const auto& file : files) destinations.push_back(file.path);
    std::vector<PartFile> parts(files.size());
    std::vector<PartFile*> order;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!parts[i].Create(files[i].path, destinations, error)) return false;
        const std::vector<unsigned char>& bytes = *files[i].bytes;
        if (!parts[i].Write(bytes.data(), bytes.size()) || !parts[i].Close(error)) {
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
