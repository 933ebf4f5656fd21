// The bytes of the file a list entry is being made of, read once for all its readers: the
// audio header check, the media probe, the decoders' opens and the tag readers each look at
// the file's headers and tags in turn, and FFmpeg reads a small file whole at every open. While
// a ListingBytesScope lives, the readers on its thread that read through ReadListedBytes (the
// program's file class, FFmpeg's input, the audio header check) find there what another read
// before them; each byte comes from the file once, up to a bound (kListingBytesKept). The scope
// belongs to the thread rather than being handed down: the readers sit inside providers and
// libraries that the provider manager reaches by the file's path alone.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A file as the listing tells it from another: its device and inode.
struct ListedFileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool known = false;

    static ListedFileId Of(const struct stat& st);
};

class ListingBytesScope {
public:
    // Lists `path` on this thread until the scope ends; a path that is no readable regular
    // file lists nothing. Scopes nest: the inner one lists its file until it ends.
    explicit ListingBytesScope(const std::wstring& path);
    ~ListingBytesScope();
    ListingBytesScope(const ListingBytesScope&) = delete;
    ListingBytesScope& operator=(const ListingBytesScope&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
    ListingBytesScope* outer_ = nullptr;
};

// Up to `n` bytes at `at` of `file`, when this thread lists that file: the count read (0 at
// the end, -1 on failure). Nothing when it lists another file or none; the reader then reads
// the file itself.
std::optional<int64_t> ReadListedBytes(const ListedFileId& file, uint64_t at, void* to, size_t n);
