// A file read or written by byte position, for the PCM formats and the tag readers.
// Opening for reading accepts regular files only; creating replaces what is there.
// Positions are 64-bit; reads report how much came, so a short read at the end of a
// file is visible to the caller. A file being written remembers why it first failed, for
// the account the user gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "providers/listing_bytes.h"

class KoBinaryFile {
public:
    KoBinaryFile() = default;
    ~KoBinaryFile();
    KoBinaryFile(const KoBinaryFile&) = delete;
    KoBinaryFile& operator=(const KoBinaryFile&) = delete;

    bool OpenRead(const std::wstring& path);
    // Creates the file for writing, emptying an existing one.
    bool Create(const std::wstring& path);
    // False when the system reports that data written may not have reached the file.
    bool Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Size in bytes, -1 on failure.
    int64_t Size() const;
    // Reads up to n bytes at pos; the count read (0 at the end), -1 on failure.
    int64_t ReadAt(uint64_t pos, void* buffer, size_t n) const;
    bool ReadExactAt(uint64_t pos, void* buffer, size_t n) const;
    // Sequential reading and writing at the file position.
    int64_t Read(void* buffer, size_t n);
    bool Seek(uint64_t pos);
    uint64_t Position() const { return position_; }
    // True only when every byte was written.
    bool Write(const void* buffer, size_t n);
    bool WriteAt(uint64_t pos, const void* buffer, size_t n);

    // Why creating or writing the file first failed, for the user in the program's language,
    // with the system's reason ("the output file could not be written (No space left on
    // device)"); empty while nothing has failed. Create starts afresh.
    std::wstring FailureText() const;

private:
    enum class Failure { kNone, kCreate, kWrite };
    void Failed(Failure what, int error);

    int fd_ = -1;
    ListedFileId id_;  // of a file opened for reading, which a list entry's readers may share
    uint64_t position_ = 0;
    Failure failure_ = Failure::kNone;
    int error_ = 0;
};
