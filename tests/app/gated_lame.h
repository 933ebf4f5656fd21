// lame held at its start for one track until the test lets it go, so that the track is
// certainly in progress while the test looks at the batch (a question on the screen, the
// Encoding dialog's texts). The stand-in lame goes into a providers folder of the test's own.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/test_support.h"

namespace programtest {

class GatedLame {
public:
    GatedLame(const std::filesystem::path& folder, const std::string& heldTrack) : fifo_(folder / "gate") {
        std::filesystem::create_directories(folder);
        EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        const std::string lame = platform::FindProgramOnPath("lame");
        testsupport::WriteAll(folder / "lame", "#!/bin/sh\ncase \"$*\" in *" + heldTrack +
                                                   "*) read gate < '" + fifo_.string() + "' ;; esac\nexec '" +
                                                   lame + "' \"$@\"\n");
        EXPECT_EQ(chmod((folder / "lame").c_str(), 0755), 0);
    }
    ~GatedLame() { Finish(); }

    // Lets the held lame go (from a thread: opening the gate waits until lame waits at it).
    void Open() {
        if (opener_.joinable() || opened_) return;
        opened_ = true;
        opener_ = std::thread([this] {
            const int fd = open(fifo_.c_str(), O_WRONLY);
            if (fd >= 0) {
                (void)!write(fd, "\n", 1);
                close(fd);
            }
        });
    }
    // After the batch: a gate nobody waited at is released, so the opener ends.
    void Finish() {
        Open();
        if (!opener_.joinable()) return;
        const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        opener_.join();
        if (reader >= 0) close(reader);
    }

private:
    std::filesystem::path fifo_;
    bool opened_ = false;
    std::thread opener_;
};

}  // namespace programtest
