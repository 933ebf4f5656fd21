// A new file written from its start to its end, then patched in place (a header whose sizes are
// known at the end). Bytes gather in buffers of a megabyte, so that the system copies them into
// the page cache in large writes; once a file outgrows its first buffer, a thread of its own makes
// those writes while the caller prepares the next bytes. A failed write is remembered: every later
// Commit and the Finish report it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "providers/binary_file.h"

class KoFileWriter {
public:
    KoFileWriter() = default;
    // Writes out what was committed, then closes the file.
    ~KoFileWriter();
    KoFileWriter(const KoFileWriter&) = delete;
    KoFileWriter& operator=(const KoFileWriter&) = delete;

    // Creates the file, emptying an existing one.
    bool Create(const std::wstring& path);
    bool IsOpen() const { return file_.IsOpen(); }

    // Room for n bytes after those committed so far, valid until the next call; null when no file
    // is open or a write has failed.
    uint8_t* Reserve(size_t n);
    // The first n bytes of the last reservation follow in the file. False when a write has failed.
    bool Commit(size_t n);
    // Reserve, copy and Commit.
    bool Write(const void* data, size_t n);
    // Bytes committed so far.
    uint64_t Size() const { return size_; }

    // Writes out everything committed, then n bytes at `pos` (which must lie within what was
    // written) when n > 0, and closes the file. True when every byte reached the file.
    bool Finish(uint64_t pos = 0, const void* data = nullptr, size_t n = 0);
    // Writes out what was committed and closes the file.
    void Close();
    // Why creating or writing the file failed, with the system's reason; empty while nothing
    // failed (KoBinaryFile::FailureText).
    std::wstring FailureText() const;

private:
    struct Buffer {
        std::unique_ptr<uint8_t[]> data;
        size_t capacity = 0;
        size_t used = 0;
        uint64_t at = 0;  // the file position of data[0]
    };

    // Hands the current buffer to the writing thread (starting it the first time).
    void Submit();
    // Waits until the writing thread has written every buffer it was given, then stops it.
    void Drain();
    void WriteLoop();
    Buffer TakeFree(size_t n);

    KoBinaryFile file_;
    uint64_t size_ = 0;  // bytes committed
    Buffer current_;
    size_t reserved_ = 0;

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Buffer> queue_;  // buffers to write, in file order; guarded by lock_
    std::vector<Buffer> free_;  // written buffers, for reuse; guarded by lock_
    bool stop_ = false;         // guarded by lock_
    std::atomic<bool> failed_{false};
    std::thread thread_;
};
