/*
 * Adapts a TavikClient to the backend interface the meeting code uses. The request methods are
 * plain functions, not coroutines: each hands its arguments on and returns the client's own task,
 * so results and exceptions reach the awaiter unaltered, with no retry or logging added here. The
 * two open methods are coroutines, because they must wait for a socket before they can wrap it as
 * a RealtimeChannel.
 */
#include "app/meeting/TavikMeetingBackendClient.h"

#include "app/meeting/TavikRealtimeChannel.h"

namespace tavik {

MeetingBackendClientFactory tavikBackendClientFactory()
{
    return [](const BackendConnectionConfiguration &configuration) -> std::shared_ptr<MeetingBackendClient> {
        // Each call builds a separate adapter from the configuration it is given, so a later call
        // with other settings does not change one handed out before.
        return std::make_shared<TavikMeetingBackendClient>(TavikClient(configuration));
    };
}

QCoro::Task<HealthResponse> TavikMeetingBackendClient::health(CancelToken token)
{
    return m_client.health(token);
}

QCoro::Task<QString> TavikMeetingBackendClient::createMeeting(QString sourceLang, QString targetLang, CancelToken token)
{
    // The parameters are this call's own, so moving them on spares a second copy.
    return m_client.createMeeting(std::move(sourceLang), std::move(targetLang), token);
}

QCoro::Task<MeetingSummary> TavikMeetingBackendClient::finishMeeting(QString meetingID,
                                                                     std::map<QString, qint64> lastSequences,
                                                                     bool generateSummary, CancelToken token)
{
    // The sequence numbers go out as the caller filled them in, so they must be settled before
    // this call.
    return m_client.finishMeeting(std::move(meetingID), std::move(lastSequences), generateSummary, token);
}

QCoro::Task<FinalizationStatus> TavikMeetingBackendClient::finalizationStatus(QString meetingID, CancelToken token)
{
    return m_client.finalizationStatus(std::move(meetingID), token);
}

QCoro::Task<SummaryMetrics> TavikMeetingBackendClient::summaryMetrics(QString meetingID, qint64 days, CancelToken token)
{
    return m_client.summaryMetrics(std::move(meetingID), days, token);
}

QCoro::Task<void> TavikMeetingBackendClient::discardMeeting(QString meetingID, CancelToken token)
{
    return m_client.discardMeeting(std::move(meetingID), token);
}

QCoro::Task<bool> TavikMeetingBackendClient::meetingExists(QString meetingID, CancelToken token)
{
    return m_client.meetingExists(std::move(meetingID), token);
}

QCoro::Task<std::vector<Segment>> TavikMeetingBackendClient::listSegments(QString meetingID, CancelToken token)
{
    // The task yields a std::vector, while SegmentListModel::reset takes a QList, so a caller
    // filling the model has to convert.
    return m_client.listSegments(std::move(meetingID), token);
}

QCoro::Task<MeetingSummary> TavikMeetingBackendClient::getSummary(QString meetingID, CancelToken token)
{
    return m_client.getSummary(std::move(meetingID), token);
}

QCoro::Task<QString> TavikMeetingBackendClient::exportMarkdown(QString meetingID, CancelToken token)
{
    return m_client.exportMarkdown(std::move(meetingID), token);
}

QCoro::Task<Segment> TavikMeetingBackendClient::retrySegmentTranslation(qint64 segmentID, CancelToken token)
{
    // The resulting segment is not stored here; a transcript shows it only once the caller passes
    // it on, for example to SegmentListModel::upsert.
    return m_client.retrySegmentTranslation(segmentID, token);
}

QCoro::Task<void> TavikMeetingBackendClient::renameSpeakers(QString meetingID, std::map<QString, QString> mapping,
                                                            CancelToken token)
{
    // The task carries no segments back, so a transcript already loaded keeps its old speakers
    // until the caller updates it.
    return m_client.renameSpeakers(std::move(meetingID), std::move(mapping), token);
}

QCoro::Task<Segment> TavikMeetingBackendClient::updateSpeaker(qint64 segmentID, QString speaker, CancelToken token)
{
    return m_client.updateSpeaker(segmentID, std::move(speaker), token);
}

QCoro::Task<SpeakerMemoryLibrary> TavikMeetingBackendClient::speakerMemoryLibrary(CancelToken token)
{
    return m_client.speakerMemoryLibrary(token);
}

QCoro::Task<void> TavikMeetingBackendClient::rememberVoice(qint64 segmentID, QString name,
                                                           std::optional<QString> personID, CancelToken token)
{
    // An absent personID is passed on as absent; no person is chosen here.
    return m_client.rememberVoice(segmentID, std::move(name), std::move(personID), token);
}

QCoro::Task<void> TavikMeetingBackendClient::forgetPerson(QString personID, CancelToken token)
{
    return m_client.forgetPerson(std::move(personID), token);
}

QCoro::Task<void> TavikMeetingBackendClient::renameRememberedPerson(QString personID, QString name, CancelToken token)
{
    return m_client.renameRememberedPerson(std::move(personID), std::move(name), token);
}

QCoro::Task<SpeakerMemoryDiagnosis> TavikMeetingBackendClient::speakerMemoryDiagnosis(qint64 segmentID,
                                                                                      CancelToken token)
{
    return m_client.speakerMemoryDiagnosis(segmentID, token);
}

QCoro::Task<std::unique_ptr<RealtimeChannel>> TavikMeetingBackendClient::openAudioChannel(CancelToken token)
{
    // The copy lives in the coroutine's frame and is taken before the first wait, so nothing after
    // the wait reads this object, even if it has been destroyed meanwhile.
    const TavikClient client = m_client;
    auto opening = client.audioSocket(token);
    std::unique_ptr<WebSocketChannel> channel = co_await opening;
    // Reached only when the socket opened: a failure leaves through the co_await above and no
    // channel is made. The new channel gets its own client copy and sole ownership of the socket.
    co_return std::make_unique<TavikRealtimeChannel>(client, std::move(channel));
}

QCoro::Task<std::unique_ptr<RealtimeChannel>> TavikMeetingBackendClient::openSubtitleChannel(QString meetingID,
                                                                                             CancelToken token)
{
    // Copied for the same reason as in openAudioChannel. Here the meeting is fixed when the socket
    // opens, whereas the audio channel is told the meeting with each chunk in sendAudio.
    const TavikClient client = m_client;
    auto opening = client.subtitleSocket(std::move(meetingID), token);
    std::unique_ptr<WebSocketChannel> channel = co_await opening;
    co_return std::make_unique<TavikRealtimeChannel>(client, std::move(channel));
}

} // namespace tavik
