// Turns on the check of code that must run on the UI thread (slots that touch widgets): such
// code run on another thread fails the running test, naming the place.
#pragma once

#include <gtest/gtest.h>

#include "platform/window/message_loop.h"

namespace testsupport {

inline void FailWidgetsOffTheUiThread() {
    win::CheckUiThread([](const win::CodePlace& where) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << where.function_name() << " ran off the UI thread";
    });
}

}  // namespace testsupport
