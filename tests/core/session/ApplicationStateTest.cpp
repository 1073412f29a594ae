#include "core/session/MeetingPhase.h"
#include "core/session/UserNotice.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

TEST(MeetingPhase, RawValuesRoundTripInCaseOrder)
{
    const QString raws[] = {u"setup"_s, u"starting"_s, u"live"_s, u"finishing"_s, u"review"_s};
    MeetingPhase previous = MeetingPhase::setup;
    for (const QString &raw : raws) {
        const auto phase = MeetingPhases::fromRawValue(raw);
        ASSERT_TRUE(phase.has_value()) << raw.toStdString();
        EXPECT_EQ(MeetingPhases::rawValue(*phase), raw);
        EXPECT_LE(previous, *phase);
        previous = *phase;
    }
    EXPECT_EQ(MeetingPhases::rawValue(MeetingPhase::finishing).size(), 9);
    for (const QString &unknown : {u""_s, u"Setup"_s, u"live "_s, u"finished"_s})
        EXPECT_FALSE(MeetingPhases::fromRawValue(unknown).has_value()) << unknown.toStdString();
}

TEST(UserNotice, EqualityComparesEveryField)
{
    using L = UserNotice::Level;
    using P = UserNotice::Presentation;
    const UserNotice notice{L::warning, u"翻译延迟"_s, P::transient};
    EXPECT_EQ(notice, (UserNotice{L::warning, u"翻译延迟"_s, P::transient}));
    EXPECT_NE(notice, (UserNotice{L::warning, u"翻译延迟"_s, P::persistent}));
    EXPECT_NE(notice, (UserNotice{L::error, u"翻译延迟"_s, P::transient}));
    EXPECT_NE(notice, (UserNotice{L::warning, u"翻译失败"_s, P::transient}));
}
