/*
 * Plays the owner of a meeting transport and keeps what the transport reports for a test to read.
 * Backlog and delay callbacks ask TransportNotices whether a notice is due and pass the answer to
 * the ordinary notice callback, which adds it to the history and makes it the one shown. Those
 * decisions read the shown notice and the forced-finish message, so a test steers them by
 * assigning these fields first.
 */
#pragma once

#include "app/meeting/MeetingTransportDelegate.h"
#include "app/meeting/TransportNotices.h"
#include "core/session/MeetingState.h"

#include <QList>
#include <QStringList>

#include <functional>

namespace tavik::test {

// A live meeting's state, as a transport under test reads it.
inline MeetingState liveMeetingState()
{
    MeetingState state;
    state.setPhase(MeetingPhase::live);
    state.setMeetingID(QStringLiteral("m-1"));
    return state;
}

// Records what a meeting transport reports; answers its questions from fields the test sets, and
// holds the meeting state the transport is handed.
class RecordingDelegate final : public MeetingTransportDelegate {
public:
    void transportNotice(const UserNotice &notice) override
    {
        notices.append(notice);
        shown = notice;
    }
    // Records the request without setting forcedFinishMessage; that is done when the backlog is
    // reported full, and it is what the transport reads back.
    void transportForcedFinish(const QString &message) override { forcedFinishes.append(message); }
    void transportReconnectFailed(const QString &description) override { reconnectFailures.append(description); }
    void transportAcknowledged(const AudioStatusMessage &status) override { statuses.append(status); }
    void transportSegment(const Segment &) override {}
    void transportPreview(const SubtitlePreview &) override {}
    void transportEvent(const SubtitleEvent &) override {}
    void transportPreviewError(const SubtitlePreviewEvent &) override {}
    // The owner's notice rules, as the view-model applies them.
    void transportBacklogWarning(qint64) override
    {
        if (const std::optional<UserNotice> notice = TransportNotices::onBacklogWarning(shown))
            transportNotice(*notice);
    }
    void transportDelayEpisodeStarted(const std::optional<QString> &uploadFailure) override
    {
        if (const std::optional<UserNotice> notice =
                TransportNotices::onDelayEpisodeStarted(forcedFinishMessage.has_value(), uploadFailure.has_value()))
            transportNotice(*notice);
    }
    void transportDelayEpisodeRecovered() override
    {
        // Clears the display only; the history in notices keeps the withdrawn warning.
        if (TransportNotices::withdrawsOnRecovery(shown))
            shown.reset();
    }
    void transportBacklogFull(const QString &message) override
    {
        backlogFull.append(message);
        forcedFinishMessage = message;
        // Set directly and not through transportNotice, so this error is shown but does not appear
        // in notices.
        shown = UserNotice{UserNotice::Level::error, message, UserNotice::Presentation::persistent};
    }
    std::optional<QString> transportForcedFinishMessage() const override { return forcedFinishMessage; }
    std::optional<UserNotice> transportShownNotice() const override { return shown; }
    void transportChannelFailed(const QString &channel, const QString &reason) override
    {
        // Recorded before the callback runs, so the callback already finds the failure in the
        // list. Channel and reason are joined by a space, as in "audio-status connection reset".
        reconnects.append(channel + QStringLiteral(" ") + reason);
        if (onChannelFailed)
            onChannelFailed(channel, reason);
    }

    // Handed to the transport under test, which sees later changes to it, such as a new phase or
    // an emptied meeting ID.
    MeetingState state = liveMeetingState();
    std::optional<UserNotice> shown;
    std::optional<QString> forcedFinishMessage;
    QList<UserNotice> notices;
    QStringList forcedFinishes;
    QStringList backlogFull;
    QStringList reconnects;
    QStringList reconnectFailures;
    // What the owner does about a failed channel, if anything.
    std::function<void(const QString &channel, const QString &reason)> onChannelFailed;
    QList<AudioStatusMessage> statuses;
};

} // namespace tavik::test
