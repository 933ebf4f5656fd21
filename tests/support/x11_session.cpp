#include "tests/support/x11_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/test_support.h"

namespace testsupport {

namespace {

X11Session* current = nullptr;

constexpr int kStartMs = 10000;

}  // namespace

struct X11Session::Children {
    ScratchDir dir;
    platform::Process server;
    platform::Process manager;
};

X11Session::X11Session() : children_(std::make_unique<Children>()) {
    current = this;
    for (const char* program : {"Xvfb", "openbox"}) {
        if (platform::FindProgramOnPath(program).empty()) {
            why_ = std::string(program) + " is not installed (scripts/install-deps.sh installs it)";
            return;
        }
    }

    // The screen is a desktop's unless the test's registration names another ("1024x768").
    const char* size = std::getenv("QUILLET_TEST_SCREEN");
    const std::string screen = std::string(size && *size ? size : "1280x1024") + "x24";

    // The server tells its display number on its standard output once it accepts clients. On a
    // machine shared with other sessions, QUILLET_TEST_DISPLAYS ("80-89") names the displays the
    // tests may take; a display in use ends its server at once, and the next is tried.
    std::vector<std::string> displays = {""};
    const char* range = std::getenv("QUILLET_TEST_DISPLAYS");
    int first = 0, last = -1;
    if (range && std::sscanf(range, "%d-%d", &first, &last) == 2 && first >= 0 && first <= last) {
        displays.clear();
        for (int n = first; n <= last; ++n) displays.push_back(":" + std::to_string(n));
    }
    platform::SpawnOptions serverOptions;
    serverOptions.searchPath = true;
    serverOptions.stdoutMode = platform::SpawnOptions::Output::Pipe;
    serverOptions.stderrMode = platform::SpawnOptions::Output::Null;
    std::string number;
    for (const std::string& display : displays) {
        std::vector<std::string> args = {"Xvfb"};
        if (!display.empty()) args.push_back(display);
        args.insert(args.end(), {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
        if (!children_->server.Start(args, serverOptions)) {
            why_ = "Xvfb could not be started";
            return;
        }
        if (children_->server.ReadLine(number, kStartMs) && !number.empty()) break;
        children_->server.Terminate(2000);
        number.clear();
    }
    if (number.empty()) {
        why_ = "Xvfb did not report a display within " + std::to_string(kStartMs / 1000) + " s";
        return;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);

    // The window manager runs its start-up command once it manages the screen. Its own
    // files go to the scratch folder.
    const std::filesystem::path ready = children_->dir / "wm-ready";
    ScopedEnv config("XDG_CONFIG_HOME", (children_->dir / "config").string());
    ScopedEnv cache("XDG_CACHE_HOME", (children_->dir / "cache").string());
    platform::SpawnOptions managerOptions;
    managerOptions.searchPath = true;
    managerOptions.stdoutMode = platform::SpawnOptions::Output::Null;
    managerOptions.stderrMode = platform::SpawnOptions::Output::Null;
    if (!children_->manager.Start({"openbox", "--sm-disable", "--startup", "touch " + ready.string()},
                                  managerOptions)) {
        why_ = "openbox could not be started";
        return;
    }
    if (!WaitForFile(ready, false, std::chrono::milliseconds(kStartMs))) {
        why_ = "openbox did not start within " + std::to_string(kStartMs / 1000) + " s";
        return;
    }
    ready_ = true;
}

X11Session::~X11Session() {
    // The window manager before its server.
    if (children_->manager.Running()) children_->manager.Terminate(2000);
    if (children_->server.Running()) children_->server.Terminate(2000);
    if (current == this) current = nullptr;
}

X11Session* X11Session::Current() {
    return current;
}

}  // namespace testsupport
