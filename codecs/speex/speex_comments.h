// Rewrites the comment header of a Speex stream without decoding the audio: the first
// page (the Speex header) is copied, the pages holding the comment packet are replaced
// by the page or pages of a new comment packet (the vendor string kept), and every later
// page is copied, the Speex stream's pages renumbered when the comment takes more or
// fewer pages than before (their check sums made again). Pages of other streams pass
// through. The comment packet must have pages of its own, as speexenc writes it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Reads up to `count` bytes; 0 at the end of the input.
using SpeexCommentReader = std::function<size_t(void* buffer, size_t count)>;
// Writes all `count` bytes, or returns false.
using SpeexCommentWriter = std::function<bool(const void* bytes, size_t count)>;

// `comments` are "NAME=value" texts. False, with `error` set, for input that is not such
// a Speex stream or output that could not be written.
bool RewriteSpeexComments(const SpeexCommentReader& read, const std::vector<std::string>& comments,
                          const SpeexCommentWriter& write, std::string& error);
