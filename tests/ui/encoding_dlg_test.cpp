// The Encoding dialog's parts that need no batch: what the count text and the progress bar show
// for the numbers (kept in range whatever pair of notifications they come from), and a list of
// which no item is left, which ends the dialog at once with 2 instead of leaving it open.
#include <QApplication>
#include <QMessageBox>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/program_mgr.h"
#include "core/utilities.h"
#include "platform/window/message_box.h"
#include "ui/encoding_dlg.h"

namespace {

TEST(EncodingProgress, CountTextAndPositionStayInRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float done, total;
        int finished, tracks;
        int position;
        const char* count;
        bool determinate;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 3, 0, "0 / 3", false},
        {3, -1, 1, 3, 0, "1 / 3", false},
        {0, 10, 0, 3, 0, "0 / 3\n0.0%", true},
        {5, 10, 1, 3, 5000, "1 / 3\n50.0%", true},
        {1, 3, 1, 3, 3333, "1 / 3\n33.3%", true},
        {2, 3, 2, 3, 6666, "2 / 3\n66.7%", true},
        {10, 10, 3, 3, 10000, "3 / 3\n100.0%", true},
        // done from a later notification than total: never beyond the end
        {12.5f, 10, 3, 3, 10000, "3 / 3\n100.0%", true},
        {-1, 10, 0, 3, 0, "0 / 3\n0.0%", true},
        {nan, 10, 0, 3, 0, "0 / 3", false},
        {5, nan, 0, 3, 0, "0 / 3", false},
        {0.4f, 1000, 0, 1, 4, "0 / 1\n0.0%", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
        const KoEncodingProgress view = KoEncodingProgressOf(c.done, c.total, c.finished, c.tracks);
        EXPECT_EQ(view.position, c.position);
        EXPECT_EQ(WideToUtf8(view.count), c.count);
        EXPECT_EQ(view.determinate, c.determinate);
    }
}

TEST(EncodingDialog, ANothingLeftListEndsTheDialogAtOnceWithTwo) {
    KoProgramMgr mgr;  // no playlist: none of the ids names an item
    int boxes = 0;
    win::SetMessageBoxHook([&](QMessageBox& box) {
        ++boxes;
        box.reject();
    });
    EncodingLogic logic(mgr, {7, 8, 9});
    EXPECT_EQ(KoRunModalLogic<CEncodingDlg>(nullptr, &logic, nullptr), 2);
    win::SetMessageBoxHook({});
    EXPECT_FALSE(logic.IsRunning());
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(logic.GetWindow(), nullptr);
}

}  // namespace
