#pragma once

#include "app/meeting/RealtimeChannel.h"
#include "core/async/CancelToken.h"
#include "core/backend/BackendConnectionConfiguration.h"
#include "core/backend/FinalizationStatus.h"
#include "core/backend/HealthResponse.h"
#include "core/backend/MeetingSummary.h"
#include "core/backend/RememberedPerson.h"
#include "core/backend/Segment.h"
#include "core/backend/SpeakerMemoryDiagnosis.h"
#include "core/backend/SummaryMetrics.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavik {

// The backend as the view-model and the meeting transport use it: one validated connection's
// endpoints and realtime channels. Main thread. The owner keeps a shared reference while it awaits
// a call, so that replacing the connection meanwhile does not cancel it. The product forwards to
// TavikClient (errors unchanged); headless tests put a scripted one in.
class MeetingBackendClient {
public:
    virtual ~MeetingBackendClient() = default;

    virtual QUrl serverURL() const = 0;
    virtual BackendNetworkRoute networkRoute() const = 0;

    virtual QCoro::Task<HealthResponse> health(CancelToken token = {}) = 0;
    virtual QCoro::Task<QString> createMeeting(QString sourceLang, QString targetLang, CancelToken token = {}) = 0;
    virtual QCoro::Task<MeetingSummary> finishMeeting(QString meetingID, std::map<QString, qint64> lastSequences,
                                                      bool generateSummary, CancelToken token = {}) = 0;
    virtual QCoro::Task<FinalizationStatus> finalizationStatus(QString meetingID, CancelToken token = {}) = 0;
    virtual QCoro::Task<SummaryMetrics> summaryMetrics(QString meetingID, qint64 days, CancelToken token = {}) = 0;
    virtual QCoro::Task<void> discardMeeting(QString meetingID, CancelToken token = {}) = 0;
    virtual QCoro::Task<bool> meetingExists(QString meetingID, CancelToken token = {}) = 0;
    virtual QCoro::Task<std::vector<Segment>> listSegments(QString meetingID, CancelToken token = {}) = 0;
    virtual QCoro::Task<MeetingSummary> getSummary(QString meetingID, CancelToken token = {}) = 0;
    virtual QCoro::Task<QString> exportMarkdown(QString meetingID, CancelToken token = {}) = 0;

    virtual QCoro::Task<Segment> retrySegmentTranslation(qint64 segmentID, CancelToken token = {}) = 0;
    virtual QCoro::Task<void> renameSpeakers(QString meetingID, std::map<QString, QString> mapping,
                                             CancelToken token = {}) = 0;
    virtual QCoro::Task<Segment> updateSpeaker(qint64 segmentID, QString speaker, CancelToken token = {}) = 0;
    virtual QCoro::Task<SpeakerMemoryLibrary> speakerMemoryLibrary(CancelToken token = {}) = 0;
    virtual QCoro::Task<void> rememberVoice(qint64 segmentID, QString name, std::optional<QString> personID,
                                            CancelToken token = {}) = 0;
    virtual QCoro::Task<void> forgetPerson(QString personID, CancelToken token = {}) = 0;
    virtual QCoro::Task<void> renameRememberedPerson(QString personID, QString name, CancelToken token = {}) = 0;
    virtual QCoro::Task<SpeakerMemoryDiagnosis> speakerMemoryDiagnosis(qint64 segmentID, CancelToken token = {}) = 0;

    // The realtime channels of a meeting, open; the caller owns them.
    virtual QCoro::Task<std::unique_ptr<RealtimeChannel>> openAudioChannel(CancelToken token = {}) = 0;
    virtual QCoro::Task<std::unique_ptr<RealtimeChannel>> openSubtitleChannel(QString meetingID,
                                                                              CancelToken token = {}) = 0;
};

// Makes the client of a connection. The view-model calls it for every validated connection.
using MeetingBackendClientFactory =
    std::function<std::shared_ptr<MeetingBackendClient>(const BackendConnectionConfiguration &)>;

// The product's factory: clients that talk to the configured backend.
MeetingBackendClientFactory tavikBackendClientFactory();

// Where a meeting's parts take the client the last health check validated: the health monitor.
// Main thread.
class ValidatedClientSource {
public:
    virtual ~ValidatedClientSource() = default;

    // Shared, so that the caller keeps it while it awaits; throws when no check validated one.
    virtual std::shared_ptr<MeetingBackendClient> requireClient() const = 0;
};

} // namespace tavik
