#pragma once

#include "app/meeting/MeetingBackendClient.h"
#include "app/preview/UIPreviewStage.h"
#include "core/backend/BackendConnectionSource.h"
#include "core/util/Clock.h"
#include "core/util/Error.h"

#include <QList>

namespace tavik {

// What the demo backend cannot do: it has no realtime channels, keeps its voice library as it is
// and knows only the segments of its stage.
class UIPreviewBackendError : public Error {
public:
    enum class Case { unreachable, reviewUnavailable, unsupported, unknownSegment };

    // The stage that shows an unreachable backend.
    static UIPreviewBackendError unreachable();
    // The stage that shows a review the backend could not complete.
    static UIPreviewBackendError reviewUnavailable();
    static UIPreviewBackendError unsupported(const QString &operation);
    static UIPreviewBackendError unknownSegment(qint64 segmentID);

    Case kind() const { return m_kind; }

private:
    UIPreviewBackendError(Case kind, QString description);
    Case m_kind;
};

// The backend of a demo launch: every answer comes from the compiled-in samples of its stage, and
// nothing leaves the process. It keeps the stage's transcript, so that speaker renames and
// corrections show in the next listing; its voice library stays the samples'. A finish takes one
// demo step on `clock`, so that the finishing screen shows before the review; the stage that shows
// an incomplete review fails it again with the same reason. Main thread.
class UIPreviewBackendClient final : public MeetingBackendClient {
public:
    static constexpr std::chrono::milliseconds finishDuration{3000};

    UIPreviewBackendClient(UIPreviewStage stage, Clock &clock);

    // Every connection of a demo launch gets this one client.
    static MeetingBackendClientFactory factory(UIPreviewStage stage, Clock &clock);
    // The connection a demo launch uses instead of the settings' (which are empty there).
    static const BackendConnectionSource &connection();

    QUrl serverURL() const override;
    BackendNetworkRoute networkRoute() const override { return BackendNetworkRoute::direct; }

    QCoro::Task<HealthResponse> health(CancelToken token = {}) override;
    QCoro::Task<QString> createMeeting(QString sourceLang, QString targetLang, CancelToken token = {}) override;
    QCoro::Task<MeetingSummary> finishMeeting(QString meetingID, std::map<QString, qint64> lastSequences,
                                              bool generateSummary, CancelToken token = {}) override;
    QCoro::Task<FinalizationStatus> finalizationStatus(QString meetingID, CancelToken token = {}) override;
    QCoro::Task<SummaryMetrics> summaryMetrics(QString meetingID, qint64 days, CancelToken token = {}) override;
    QCoro::Task<void> discardMeeting(QString meetingID, CancelToken token = {}) override;
    QCoro::Task<bool> meetingExists(QString meetingID, CancelToken token = {}) override;
    QCoro::Task<std::vector<Segment>> listSegments(QString meetingID, CancelToken token = {}) override;
    QCoro::Task<MeetingSummary> getSummary(QString meetingID, CancelToken token = {}) override;
    QCoro::Task<QString> exportMarkdown(QString meetingID, CancelToken token = {}) override;

    QCoro::Task<Segment> retrySegmentTranslation(qint64 segmentID, CancelToken token = {}) override;
    QCoro::Task<void> renameSpeakers(QString meetingID, std::map<QString, QString> mapping,
                                     CancelToken token = {}) override;
    QCoro::Task<Segment> updateSpeaker(qint64 segmentID, QString speaker, CancelToken token = {}) override;
    QCoro::Task<SpeakerMemoryLibrary> speakerMemoryLibrary(CancelToken token = {}) override;
    QCoro::Task<void> rememberVoice(qint64 segmentID, QString name, std::optional<QString> personID,
                                    CancelToken token = {}) override;
    QCoro::Task<void> forgetPerson(QString personID, CancelToken token = {}) override;
    QCoro::Task<void> renameRememberedPerson(QString personID, QString name, CancelToken token = {}) override;
    QCoro::Task<SpeakerMemoryDiagnosis> speakerMemoryDiagnosis(qint64 segmentID, CancelToken token = {}) override;

    QCoro::Task<std::unique_ptr<RealtimeChannel>> openAudioChannel(CancelToken token = {}) override;
    QCoro::Task<std::unique_ptr<RealtimeChannel>> openSubtitleChannel(QString meetingID,
                                                                      CancelToken token = {}) override;

private:
    // The transcript's segment of that id; throws when there is none.
    Segment &segment(qint64 segmentID);

    const UIPreviewStage m_stage;
    Clock &m_clock;
    QList<Segment> m_segments;
};

} // namespace tavik
