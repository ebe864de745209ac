// Files written whole or not at all: each is written under a temporary name
// next to where it goes and put in place when complete; files that belong
// together (an output and its picture) are put in place together or not at all.
//
// A temporary name carries its writer's process id and start time
// ("<destination>.ostrane-<pid>-<start>.part"), and the writer holds it open
// without delete sharing while it writes. So the first file a run writes into
// a folder removes from it the part files left by runs of this program that
// were interrupted or killed, and no other file.
#pragma once

#include "platform/platform.h"
#include "tools/cli/wav_file.h"

#include <string>
#include <vector>

namespace cli {

// Whether two paths name the same file: their full paths, compared as the file
// system compares names (without case, by the platform's own case table).
bool SamePath(const std::string& a, const std::string& b);

// A file's identity: its volume and its index on it. A path through a link has
// its target's identity (links cannot be told from files here).
struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of an existing file or folder; false when there is none.
bool IdentityOf(const std::string& path, FileIdentity* identity);
// Whether the paths name one file: by identity where both exist, else by path.
bool SameFile(const std::string& a, const std::string& b);

// Removes, from the folder, the part files that a run of this program that
// has ended wrote (their names say whose they are); the first part file made
// in a folder does it. Answers how many were removed.
int RemoveDeadPartFiles(const std::string& folder);

// A file being written under a temporary name next to its destination (the
// name above, with "-<n>" after the start time when it is taken or is one of
// the names to avoid). Discarded at destruction unless it was put in place.
class PartFile final : public wav::ByteSink {
public:
    PartFile() = default;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    bool Create(const std::string& destination, const std::vector<std::string>& avoid, std::string& error);
    bool Write(const uint8_t* bytes, size_t size) override;
    // Bytes already written, written again in place (a header whose sizes came last).
    bool CanRewrite() const override { return true; }
    bool Rewrite(uint64_t offset, const uint8_t* bytes, size_t size) override;
    // Writes what is buffered and closes the file; false when any write failed.
    bool Close(std::string& error);
    // Closes and deletes the temporary file.
    void Discard();

    const std::string& Destination() const { return destination; }
    const std::string& Temporary() const { return temporary; }

private:
    friend bool PutInPlace(const std::vector<PartFile*>& files, std::string& error);
    bool Flush();

    std::string destination;
    std::string temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::vector<uint8_t> buffer;
    bool failed = false;
    bool closed = false;  // written and closed: it can be put in place
};

// Puts closed files in place, in order, each by one move that replaces what
// its destination held (a link is replaced, not its target). An existing
// destination is never moved aside: when there are several files, what each
// destination held is first copied aside, so that when one cannot be put in
// place those before it are undone (each destination holds what it held
// before) and false comes with the reason. Refuses destinations that are
// folders or read-only before it moves any. The temporary files and the
// copies are gone afterwards either way.
bool PutInPlace(const std::vector<PartFile*>& files, std::string& error);

// Writes the files together: all of them, or none.
struct FileToWrite {
    std::string path;
    const std::vector<unsigned char>* bytes;
};
bool WriteFilesAtomically(const std::vector<FileToWrite>& files, std::string& error);
bool WriteFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error);

}  // namespace cli
