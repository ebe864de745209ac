// Files written whole or not at all: each is written under a temporary name
// next to where it goes and put in place when complete; files that belong
// together (an output and its picture) are put in place together or not at all.
#pragma once

#include "platform/platform.h"
#include "tools/cli/wav_file.h"

#include <string>
#include <vector>

namespace cli {

// Whether two paths name the same file: their full paths, compared without case.
bool SamePath(const std::string& a, const std::string& b);

// A file being written under a temporary name next to its destination:
// "<destination>.part", or "<destination>.<n>.part" when that name is taken
// (by an input, say) or is one of the names to avoid (the destinations it is
// put in place with). Discarded at destruction unless it was put in place.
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

// Puts closed files in place, in order, each replacing what its destination
// held. When one cannot be put in place, those before it are undone (each
// destination holds what it held before) and false comes with the reason.
// Refuses destinations that are folders or read-only before it moves any.
// The temporary files are gone afterwards either way.
bool PutInPlace(const std::vector<PartFile*>& files, std::string& error);

// Writes the files together: all of them, or none.
struct FileToWrite {
    std::string path;
    const std::vector<unsigned char>* bytes;
};
bool WriteFilesAtomically(const std::vector<FileToWrite>& files, std::string& error);
bool WriteFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error);

}  // namespace cli
