// What another instance of the program sends: the framed message as the instance
// server reads it from its socket, then the forwarded command line (UTF-16LE) split by
// the Windows rules; splitting what joining the pieces gives must give them back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "core/command_line.h"
#include "platform/instance.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;  // more than a pipe holds without a reader
    int fds[2];
    if (pipe(fds) != 0) return 0;
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 17);
    [[maybe_unused]] ssize_t n = write(fds[1], data, size);
    close(fds[1]);
    uint32_t tag = 0;
    std::string payload;
    const bool read = platform::ReadInstanceMessage(fds[0], 1000, tag, payload);
    close(fds[0]);
    if (!read) return 0;
    if (payload.size() > platform::InstanceServer::kMaxPayload) __builtin_trap();

    const std::wstring line = platform::Decode(std::string_view(payload.data(), payload.size() & ~size_t{1}),
                                               platform::Encoding::kUtf16Le);
    const auto args = KoSplitCommandLine(line);
    if (KoSplitCommandLine(KoJoinCommandLine(args)) != args) __builtin_trap();
    return 0;
}
