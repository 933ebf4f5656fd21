/*
 * Collects a file's bytes in buffers and has a writing thread, started by the first Submit, write
 * them while the caller fills the next one. Reserve and Commit fill current_, which starts at the
 * file position size_ had when the buffer was taken. Submit queues current_, and WriteLoop writes
 * each buffer at its own position and returns it to free_ for TakeFree to reuse. Finish must end
 * the file: it writes out the last buffer, drains the thread, applies the patch and closes.
 */
#include "providers/file_writer.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/thread.h"

namespace {

// A reservation larger than this gets a buffer of its own size.
constexpr size_t kBufferBytes = size_t{1} << 20;
// Buffers waiting for the thread: the caller runs at most this far ahead of the disk cache.
constexpr size_t kQueued = 2;

}  // namespace

KoFileWriter::~KoFileWriter() {
    Close();
}

bool KoFileWriter::Create(const std::wstring& path) {
    // Ends any previous file first, so one writer can make several files; failed_ and size_ start
    // over.
    Close();
    failed_ = false;
    size_ = 0;
    return file_.Create(path);
}

KoFileWriter::Buffer KoFileWriter::TakeFree(size_t n) {
    {
        std::lock_guard guard(lock_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            // First fit: a 3 MB reservation skips the 1 MB free buffers and allocates a new 3 MB
            // one.
            if (it->capacity < n) continue;
            Buffer b = std::move(*it);
            free_.erase(it);
            b.used = 0;
            return b;
        }
    }
    Buffer b;
    b.capacity = std::max(kBufferBytes, n);
    b.data = std::make_unique_for_overwrite<uint8_t[]>(b.capacity);
    return b;
}

uint8_t* KoFileWriter::Reserve(size_t n) {
    reserved_ = 0;
    if (!file_.IsOpen() || failed_) return nullptr;
    if (!current_.data || current_.capacity - current_.used < n) {
        if (current_.used > 0) Submit();
        const uint64_t at = size_;
        current_ = TakeFree(n);
        current_.at = at;
    }
    reserved_ = n;
    return current_.data.get() + current_.used;
}

bool KoFileWriter::Commit(size_t n) {
    // Never more than was reserved: Reserve(100) then Commit(150) adds 100 bytes.
    n = std::min(n, reserved_);
    reserved_ = 0;
    current_.used += n;
    size_ += n;
    return !failed_;
}

bool KoFileWriter::Write(const void* data, size_t n) {
    uint8_t* dst = Reserve(n);
    if (!dst) return false;
    if (n > 0) std::memcpy(dst, data, n);
    return Commit(n);
}

void KoFileWriter::Submit() {
    Buffer b = std::move(current_);
    current_ = Buffer{};
    if (!thread_.joinable()) {
        try {
            stop_ = false;
            thread_ = platform::StartThread([this] { WriteLoop(); });
        } catch (const std::system_error&) {
            // No thread to be had: the caller writes.
            if (!file_.WriteAt(b.at, b.data.get(), b.used)) failed_ = true;
            b.used = 0;
            std::lock_guard guard(lock_);
            free_.push_back(std::move(b));
            return;
        }
    }
    std::unique_lock guard(lock_);
    // Back-pressure: with two buffers queued, the caller blocks until the thread frees one; a
    // failure also wakes it.
    changed_.wait(guard, [this] { return queue_.size() < kQueued || failed_; });
    if (failed_) {
        free_.push_back(std::move(b));
        return;
    }
    queue_.push_back(std::move(b));
    changed_.notify_all();
}

void KoFileWriter::WriteLoop() {
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return !queue_.empty() || stop_; });
        // Returns only once stop_ is set and the queue is empty, so Drain's join waits for every
        // queued buffer.
        if (queue_.empty()) return;
        Buffer b = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked during the write, so the caller can queue the next buffer meanwhile; after a
        // failure, buffers are only recycled.
        guard.unlock();
        const bool ok = failed_ || file_.WriteAt(b.at, b.data.get(), b.used);
        b.used = 0;
        guard.lock();
        if (!ok) failed_ = true;
        free_.push_back(std::move(b));
        changed_.notify_all();
    }
}

void KoFileWriter::Drain() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool KoFileWriter::Finish(uint64_t pos, const void* data, size_t n) {
    if (!file_.IsOpen()) return false;
    if (current_.used > 0) {
        if (thread_.joinable()) {
            Submit();
        } else if (!failed_ && !file_.WriteAt(current_.at, current_.data.get(), current_.used)) {
            failed_ = true;
        }
    }
    current_ = Buffer{};
    Drain();
    bool ok = !failed_;
    // The patch must lie inside the committed bytes: with size_ 1000, pos 990 and n 16, it is
    // refused and Finish fails.
    if (ok && n > 0) ok = pos + n <= size_ && file_.WriteAt(pos, data, n);
    if (!file_.Close()) ok = false;
    if (!ok) failed_ = true;
    {
        std::lock_guard guard(lock_);
        // Releases the buffers' memory between files.
        queue_.clear();
        free_.clear();
    }
    return ok;
}

void KoFileWriter::Close() {
    Finish();
}

std::wstring KoFileWriter::FailureText() const {
    // The writing thread records a failure before it sets failed_, and writes nothing after.
    return failed_ || !file_.IsOpen() ? file_.FailureText() : std::wstring();
}
