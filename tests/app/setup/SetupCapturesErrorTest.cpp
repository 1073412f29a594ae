/*
 * Checks that four of the errors carry their fixed user-facing text, readable through
 * description() and what() alike, and that two different errors compare unequal.
 */
#include "app/setup/SetupCapturesError.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

TEST(SetupCapturesError, Descriptions)
{
    using E = SetupCapturesError;
    struct Row {
        E error;
        QString description;
    };
    const Row rows[] = {
        {E::microphonePermissionDenied(), u"缺少麦克风权限"_s},
        {E::screenCapturePermissionDenied(),
         u"缺少应用音频录制权限，请在桌面的声音设置中允许 tavik 录制其他应用的声音"_s},
        {E::systemApplicationSelectionRequired(), u"请选择会议应用后再开始"_s},
        {E::selectedSystemAppUnavailable(), u"所选会议应用已退出，请刷新后重新选择"_s},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.error.description(), row.description);
        // what() must hold the same text as UTF-8, so a handler knowing just std::exception still
        // shows it.
        EXPECT_STREQ(row.error.what(), row.description.toUtf8().constData());
    }
    EXPECT_NE(E::microphonePermissionDenied(), E::screenCapturePermissionDenied());
}
