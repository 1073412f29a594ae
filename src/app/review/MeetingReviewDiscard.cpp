// Ending a live meeting without keeping a record: deleted on the backend, then locally, then the
// start screen again.
#include "app/review/MeetingReview.h"

#include "app/meeting/MeetingCaptureStops.h"
#include "app/meeting/MeetingTransport.h"
#include "app/notice/NoticeBoard.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "app/review/MeetingReviewError.h"
#include "core/backend/TavikClientError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// A backend without a deletion endpoint answers with its framework's plain 404 body.
bool isMissingDiscardEndpoint(const std::exception_ptr &error)
{
    // A captured exception can only be inspected by rethrowing it. The status and the body text
    // must both match: a 404 with another body, or an error of any other type, answers false, and
    // discard() then goes on to ask whether the meeting still exists.
    try {
        std::rethrow_exception(error);
    } catch (const TavikClientError &clientError) {
        return clientError.kind() == TavikClientError::Case::httpStatus && clientError.statusCode() == 404
            && clientError.body().contains(u"\"detail\":\"Not Found\""_s);
    } catch (...) {
        return false;
    }
}

} // namespace

void MeetingReview::storeDiscarding(bool discarding)
{
    m_isDiscarding = discarding;
    Q_EMIT isDiscardingChanged();
    Q_EMIT gatesChanged();
}

// Stops the captures, releases the recording, closes the channels and only then asks for the
// deletion. The meeting is left only once the deletion is confirmed, through
// restoreSetupAfterDiscard(); until then this method does not touch the phase itself.
QCoro::Task<void> MeetingReview::discard()
{
    const MeetingPhase phase = m_meetingState.phase();
    if (phase != MeetingPhase::live) {
        qCCritical(lcApp).noquote() << u"discard ignored from invalid phase=%1"_s.arg(MeetingPhases::rawValue(phase));
        co_return;
    }
    const QString meetingID = m_meetingState.meetingID();
    // The second call returns without touching the flag, which still belongs to the first one.
    if (m_isDiscarding) {
        qCCritical(lcApp).noquote() << u"duplicate discard ignored meeting=%1"_s.arg(meetingID);
        co_return;
    }
    if (meetingID.isEmpty()) {
        m_parts.notices.raise(UserNotice::persistentError(MeetingReviewError::missingMeeting().description()));
        qCCritical(lcApp).noquote() << u"discard ignored because meeting id is missing"_s;
        co_return;
    }
    MeetingTransport &transport = m_parts.transport;
    // Raised before the first suspension, so that a second discard() or a finish() arriving during
    // the waits below is turned away. Each return below that still has the object lowers it,
    // directly or through restoreSetupAfterDiscard().
    storeDiscarding(true);
    qCInfo(lcApp).noquote() << u"discard requested meeting=%1 pending_audio=%2"_s.arg(
        meetingID, QString::number(transport.pendingAudio().size()));

    std::shared_ptr<MeetingBackendClient> client;
    // The client is obtained before anything is stopped: without one the discard ends here, with
    // captures, recording and channels untouched.
    try {
        client = requireClient();
    } catch (const std::exception &error) {
        m_parts.notices.raise(UserNotice::persistentError(u"结束失败："_s + describeError(error)));
        qCCritical(lcApp).noquote() << u"discard client unavailable meeting=%1 error=%2"_s.arg(meetingID,
                                                                                               describeError(error));
        storeDiscarding(false);
        co_return;
    }

    // The review can be destroyed while this coroutine is suspended. The pointer then turns null,
    // so it is checked after each wait before a member is used.
    QPointer<MeetingReview> self(this);
    transport.closeIntake();
    auto stopping = m_parts.captureStops.stopCapturesDescribingFailure();
    const std::optional<QString> captureStopError = co_await stopping;
    if (!self)
        co_return;
    // A capture that failed to stop does not end the discard. Its text is carried along and shown
    // once the start screen is back.
    if (captureStopError)
        qCCritical(lcApp).noquote() << u"discard capture cleanup failed meeting=%1 error=%2"_s.arg(meetingID,
                                                                                                   *captureStopError);
    // Released only now: the capture threads write to it until they have stopped.
    m_host.releaseRecording();
    // Copied before the channels close, so that there is a value to put back afterwards.
    const AudioCaptureFence fence = transport.capturedAudioFence();
    auto closing = transport.closeRealtimeConnections(true);
    co_await closing;
    if (!self)
        co_return;
    // Until the deletion has succeeded the fence stays, so that a finish after a failed discard
    // reports the thrown-away audio as missing instead of a complete record.
    transport.restoreCapturedAudioFence(fence);

    // A catch handler may not contain co_await, so the error is carried out of the try block and
    // the steps that wait on the backend follow after it.
    std::exception_ptr deletion;
    try {
        auto deleting = client->discardMeeting(meetingID);
        co_await deleting;
    } catch (...) {
        deletion = std::current_exception();
    }
    if (!self)
        co_return;
    if (!deletion) {
        auto restoring = restoreSetupAfterDiscard(meetingID, captureStopError);
        co_await restoring;
        co_return;
    }

    const QString description = describeError(deletion);
    QString notice;
    // This answer settles that nothing was deleted, so the existence check is skipped.
    if (isMissingDiscardEndpoint(deletion)) {
        notice = u"结束失败：当前服务端未部署丢弃会议接口，请先更新后端服务"_s;
    } else {
        // The deletion may have happened with its answer lost: ask whether the meeting is gone.
        std::optional<bool> exists;
        std::optional<QString> verificationError;
        try {
            auto checking = client->meetingExists(meetingID);
            exists = co_await checking;
        } catch (const std::exception &error) {
            verificationError = describeError(error);
        }
        if (!self)
            co_return;
        // An empty optional never equals false, so only a definite "gone" counts as success. Say
        // the deletion's answer is lost: if the check returns false, the start screen is restored;
        // if it returns true, the notice carries the deletion error; if it throws, the notice
        // carries both errors.
        if (exists == false) {
            qCCritical(lcApp).noquote()
                << u"discard response lost but server no longer has meeting meeting=%1 error=%2"_s.arg(meetingID,
                                                                                                       description);
            auto restoring = restoreSetupAfterDiscard(meetingID, captureStopError);
            co_await restoring;
            co_return;
        }
        if (verificationError) {
            qCCritical(lcApp).noquote()
                << u"discard result verification failed meeting=%1 delete_error=%2 verification_error=%3"_s.arg(
                       meetingID, description, *verificationError);
            notice = u"结束失败："_s + description + u"；删除结果复核失败："_s + *verificationError;
        } else {
            notice = u"结束失败："_s + description;
        }
    }
    // The captures and channels are already down, but the meeting has not been left. With the flag
    // lowered, discard() can be tried again or finish() can keep the record.
    m_parts.notices.raise(UserNotice::persistentError(notice));
    qCCritical(lcApp).noquote() << u"discard failed meeting=%1 error=%2"_s.arg(meetingID, description);
    storeDiscarding(false);
}

// The arguments are taken by value because they must outlast the caller's statement while this
// coroutine is suspended.
QCoro::Task<void> MeetingReview::restoreSetupAfterDiscard(QString meetingID, std::optional<QString> captureStopError)
{
    // Also stops the player, before the recording it may be playing is removed.
    clear();
    std::optional<UserNotice> notice;
    try {
        // Only a meeting records; whatever else is under the identifier is an earlier meeting's.
        if (m_parts.controls.sessionMode() == MeetingExperienceMode::meeting)
            MeetingAudioRecorder::removeRecording(meetingID);
    } catch (const std::exception &error) {
        qCCritical(lcApp).noquote() << u"discarded meeting recording cleanup failed meeting=%1 error=%2"_s.arg(
            meetingID, describeError(error));
        notice = UserNotice::persistentError(u"会议已丢弃，但本地录音删除失败："_s + describeError(error));
    }
    // Only one notice can be passed on: when both the removal and the capture stop failed, this
    // one replaces the other, which is then found only in the log.
    if (captureStopError)
        notice = UserNotice::persistentError(u"会议已丢弃，但本地采集停止报告错误："_s + *captureStopError);
    m_host.leaveMeeting(notice);

    QPointer<MeetingReview> self(this);
    auto restarting = m_host.restartSetupWork();
    co_await restarting;
    if (!self)
        co_return;
    qCInfo(lcApp).noquote() << u"meeting discarded and setup restored meeting=%1"_s.arg(meetingID);
    // Lowered last, so a new discard stays refused until the setup work has been restarted.
    storeDiscarding(false);
}

} // namespace tavik
