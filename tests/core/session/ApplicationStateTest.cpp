/*
 * Checks the small value types that describe a session: the phase and its raw strings, the
 * observable meeting state, the user notice and the backend state. Only the meeting state has
 * behaviour over time: a write calls the callbacks subscribed to it at once, so the test can read
 * the collected strings right after the writes. The other types are checked through conversion,
 * equality and their accessors.
 */
#include "core/session/BackendState.h"
#include "core/session/MeetingPhase.h"
#include "core/session/MeetingState.h"
#include "core/session/UserNotice.h"

#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tavik;

TEST(MeetingPhase, RawValuesRoundTripInCaseOrder)
{
    const QString raws[] = {u"setup"_s, u"starting"_s, u"live"_s, u"finishing"_s, u"review"_s};
    // Starts at the first phase, so the first comparison holds by equality. Inserting or moving a
    // phase in the enum must keep this order.
    MeetingPhase previous = MeetingPhase::setup;
    for (const QString &raw : raws) {
        const auto phase = MeetingPhases::fromRawValue(raw);
        ASSERT_TRUE(phase.has_value()) << raw.toStdString();
        EXPECT_EQ(MeetingPhases::rawValue(*phase), raw);
        EXPECT_LE(previous, *phase);
        previous = *phase;
    }
    EXPECT_EQ(MeetingPhases::rawValue(MeetingPhase::finishing).size(), 9);
    // Matching is exact: a capital letter, a trailing space or a near word gives no phase instead
    // of a default one.
    for (const QString &unknown : {u""_s, u"Setup"_s, u"live "_s, u"finished"_s})
        EXPECT_FALSE(MeetingPhases::fromRawValue(unknown).has_value()) << unknown.toStdString();
}

// Every write tells the subscribers that still live, also of an equal value; a copy starts with
// none and leaves the original's alone.
TEST(MeetingState, WritesTellTheLivingSubscribers)
{
    MeetingState state;
    QStringList heard;
    QObject kept;
    auto gone = std::make_unique<QObject>();
    state.subscribe(&kept, [&] { heard << state.phaseRawValue() + u'/' + state.meetingID(); });
    state.subscribe(gone.get(), [&] { heard << u"gone"_s; });
    // Destroyed before the first write, so a callback that outlived its context object would add
    // "gone" to the list.
    gone.reset();

    state.setPhase(MeetingPhase::live);
    state.setMeetingID(u"m-1"_s);
    state.setMeetingID(u"m-1"_s);
    state.setShuttingDown(true);
    // Four writes give four entries. The last two repeat the text because one wrote an equal ID
    // and the other changed a flag that the callback does not print.
    EXPECT_EQ(heard, (QStringList{u"live/"_s, u"live/m-1"_s, u"live/m-1"_s, u"live/m-1"_s}));

    heard.clear();
    MeetingState copy = state;
    EXPECT_EQ(copy.meetingID(), u"m-1"_s);
    EXPECT_TRUE(copy.isShuttingDown());
    copy.setPhase(MeetingPhase::review);
    EXPECT_TRUE(heard.isEmpty());
    MeetingState other;
    // Assigning over a state counts as one write, not one per field. The target keeps its own
    // subscribers, and they already see the new values: phase setup and an empty ID.
    state = other;
    EXPECT_EQ(heard, QStringList{u"setup/"_s});
}

TEST(UserNotice, EqualityComparesEveryField)
{
    using L = UserNotice::Level;
    using P = UserNotice::Presentation;
    // Each unequal notice below differs from this one in a single field, so leaving a field out of
    // the comparison fails exactly one line.
    const UserNotice notice{L::warning, u"翻译延迟"_s, P::transient};
    EXPECT_EQ(notice, (UserNotice{L::warning, u"翻译延迟"_s, P::transient}));
    EXPECT_NE(notice, (UserNotice{L::warning, u"翻译延迟"_s, P::persistent}));
    EXPECT_NE(notice, (UserNotice{L::error, u"翻译延迟"_s, P::transient}));
    EXPECT_NE(notice, (UserNotice{L::warning, u"翻译失败"_s, P::transient}));
}

TEST(BackendState, CasesCarryTheirPayload)
{
    EXPECT_EQ(BackendState().kind(), BackendState::Kind::checking);
    EXPECT_EQ(BackendState::checking().health(), nullptr);

    const BackendState unavailable = BackendState::unavailable(u"后端未就绪：超时"_s);
    EXPECT_EQ(unavailable.kind(), BackendState::Kind::unavailable);
    EXPECT_EQ(unavailable.message(), u"后端未就绪：超时"_s);
    EXPECT_EQ(unavailable.health(), nullptr);

    HealthResponse health;
    health.ok = true;
    health.deployment_revision = u"rev-7"_s;
    const BackendState ready = BackendState::ready(health);
    EXPECT_EQ(ready.kind(), BackendState::Kind::ready);
    // Stops the test here on null, because the next line dereferences the pointer.
    ASSERT_NE(ready.health(), nullptr);
    EXPECT_EQ(*ready.health(), health);
    EXPECT_TRUE(ready.message().isEmpty());
}
