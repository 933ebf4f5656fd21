// The byte stream every part of the Monkey's Audio library reads and writes through:
// a file on disk (ApeFileStream) or a block of memory (ApeMemoryStream, for tests and
// for parsing bytes already in memory). Positions and sizes are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ape/ape_error.h"

enum class ApeSeekOrigin : int32_t { Begin = 0, Current = 1, End = 2 };

class IApeStream {
public:
    virtual ~IApeStream() = default;
    // Opens an existing file; unless readOnly, tries read/write first and falls back to
    // read-only (IsReadOnly tells which one it got).
    virtual ApeError Open(const std::wstring& path, bool readOnly) = 0;
    virtual ApeError Close() = 0;
    // Reads until `bytes` have come or the end is reached; a short read at the end is success.
    virtual ApeError Read(void* buffer, size_t bytes, size_t* bytesRead) = 0;
    // WriteFailed unless every byte was written.
    virtual ApeError Write(const void* buffer, size_t bytes, size_t* bytesWritten) = 0;
    // A seek to a negative position fails and leaves the position alone.
    virtual ApeError Seek(int64_t distance, ApeSeekOrigin origin) = 0;
    // Creates (or empties) a file for reading and writing.
    virtual ApeError Create(const std::wstring& path) = 0;
    // Closes and removes the file.
    virtual ApeError Delete() = 0;
    // Cuts the stream at the current position.
    virtual ApeError Truncate() = 0;
    virtual int64_t Position() = 0;
    virtual int64_t Size() = 0;
    virtual ApeError CopyPath(std::wstring* path) = 0;
    virtual bool IsReadOnly() const = 0;
};

// A file on a POSIX descriptor. Paths are wide strings, stored on disk as UTF-8.
class ApeFileStream final : public IApeStream {
public:
    ApeFileStream() = default;
    ~ApeFileStream() override;
    ApeFileStream(const ApeFileStream&) = delete;
    ApeFileStream& operator=(const ApeFileStream&) = delete;

    ApeError Open(const std::wstring& path, bool readOnly) override;
    ApeError Close() override;
    ApeError Read(void* buffer, size_t bytes, size_t* bytesRead) override;
    ApeError Write(const void* buffer, size_t bytes, size_t* bytesWritten) override;
    ApeError Seek(int64_t distance, ApeSeekOrigin origin) override;
    ApeError Create(const std::wstring& path) override;
    ApeError Delete() override;
    ApeError Truncate() override;
    int64_t Position() override;
    int64_t Size() override;
    ApeError CopyPath(std::wstring* path) override;
    bool IsReadOnly() const override { return readOnly_; }
    bool IsOpen() const { return fd_ >= 0; }
    // The system's reason (an errno value) of the first failed create, write or close since
    // the last Create or Open; 0 when none failed.
    int SystemError() const { return error_; }

private:
    void Failed(int error) {
        if (error_ == 0) error_ = error;
    }

    int fd_ = -1;
    std::wstring path_;
    bool readOnly_ = false;
    int error_ = 0;
};

// A growable block of memory with file semantics (read, write past the end, truncate).
class ApeMemoryStream final : public IApeStream {
public:
    ApeMemoryStream() = default;
    explicit ApeMemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    ApeMemoryStream(const uint8_t* data, size_t size) : bytes_(data, data + size) {}

    ApeError Open(const std::wstring& path, bool readOnly) override { return ApeError::Undefined; }
    ApeError Close() override { return ApeError::Success; }
    ApeError Read(void* buffer, size_t bytes, size_t* bytesRead) override;
    ApeError Write(const void* buffer, size_t bytes, size_t* bytesWritten) override;
    ApeError Seek(int64_t distance, ApeSeekOrigin origin) override;
    ApeError Create(const std::wstring& path) override;
    ApeError Delete() override;
    ApeError Truncate() override;
    int64_t Position() override { return position_; }
    int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
    ApeError CopyPath(std::wstring* path) override;
    bool IsReadOnly() const override { return false; }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
};
