/*
 * Adapts one TavikClient value to the MeetingBackendClient interface, so that code such as the
 * translation retry can call the backend while knowing only the interface. The client is moved in
 * at construction and stays private to the adapter, which answers the server address and the route
 * straight from it. The other operations are tasks that take a cancel token as their last argument
 * and deliver their result when awaited. Two of them hand out a realtime channel, which then
 * belongs to the caller.
 */
#pragma once

#include "app/meeting/MeetingBackendClient.h"
#include "core/backend/TavikClient.h"

namespace tavik {

// The backend of a configured connection, reached with TavikClient.
class TavikMeetingBackendClient final : public MeetingBackendClient {
public:
    explicit TavikMeetingBackendClient(TavikClient client) : m_client(std::move(client)) {}

    // The reference points into this object and ends with it; code that must outlive the adapter
    // takes a copy of the client instead.
    const TavikClient &client() const { return m_client; }

    QUrl serverURL() const override { return m_client.serverURL(); }
    BackendNetworkRoute networkRoute() const override { return m_client.networkRoute(); }

    // Arguments come by value, here and below, so that a suspended task does not refer to a
    // caller's variable that has already gone.
    QCoro::Task<HealthResponse> health(CancelToken token) override;
    QCoro::Task<QString> createMeeting(QString sourceLang, QString targetLang, CancelToken token) override;
    QCoro::Task<MeetingSummary> finishMeeting(QString meetingID, std::map<QString, qint64> lastSequences,
                                              bool generateSummary, CancelToken token) override;
    QCoro::Task<FinalizationStatus> finalizationStatus(QString meetingID, CancelToken token) override;
    QCoro::Task<SummaryMetrics> summaryMetrics(QString meetingID, qint64 days, CancelToken token) override;
    QCoro::Task<void> discardMeeting(QString meetingID, CancelToken token) override;
    QCoro::Task<bool> meetingExists(QString meetingID, CancelToken token) override;
    QCoro::Task<std::vector<Segment>> listSegments(QString meetingID, CancelToken token) override;
    QCoro::Task<MeetingSummary> getSummary(QString meetingID, CancelToken token) override;
    QCoro::Task<QString> exportMarkdown(QString meetingID, CancelToken token) override;
    QCoro::Task<Segment> retrySegmentTranslation(qint64 segmentID, CancelToken token) override;
    QCoro::Task<void> renameSpeakers(QString meetingID, std::map<QString, QString> mapping, CancelToken token) override;
    QCoro::Task<Segment> updateSpeaker(qint64 segmentID, QString speaker, CancelToken token) override;
    QCoro::Task<SpeakerMemoryLibrary> speakerMemoryLibrary(CancelToken token) override;
    QCoro::Task<void> rememberVoice(qint64 segmentID, QString name, std::optional<QString> personID,
                                    CancelToken token) override;
    QCoro::Task<void> forgetPerson(QString personID, CancelToken token) override;
    QCoro::Task<void> renameRememberedPerson(QString personID, QString name, CancelToken token) override;
    QCoro::Task<SpeakerMemoryDiagnosis> speakerMemoryDiagnosis(qint64 segmentID, CancelToken token) override;
    // Takes no meeting id, unlike the subtitle channel: the meeting is named with each chunk in
    // RealtimeChannel::sendAudio.
    QCoro::Task<std::unique_ptr<RealtimeChannel>> openAudioChannel(CancelToken token) override;
    QCoro::Task<std::unique_ptr<RealtimeChannel>> openSubtitleChannel(QString meetingID, CancelToken token) override;

private:
    TavikClient m_client;
};

} // namespace tavik
