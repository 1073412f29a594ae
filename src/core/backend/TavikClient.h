#pragma once

#include "core/async/CancelToken.h"
#include "core/audio/AudioChunk.h"
#include "core/audio/ChunkEncoding.h"
#include "core/backend/AudioStatusMessage.h"
#include "core/backend/BackendConnectionConfiguration.h"
#include "core/backend/FinalizationStatus.h"
#include "core/backend/HealthResponse.h"
#include "core/backend/MeetingSummary.h"
#include "core/backend/RememberedPerson.h"
#include "core/backend/Segment.h"
#include "core/backend/SpeakerMemoryDiagnosis.h"
#include "core/backend/SubtitleMessage.h"
#include "core/backend/SummaryMetrics.h"
#include "core/backend/WebSocketChannel.h"
#include "core/util/Clock.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavik {

class BackendTransportSession;

// The client of one validated backend connection: every HTTP endpoint of the backend. Immutable;
// copies share one transport, and releasing the last copy cancels the requests still running on
// it, so the owner keeps a copy for as long as it awaits one. Main thread.
//
// Every operation fails with TavikClientError, NetworkError (transport, time-out, bad URL,
// cancellation -999 when `token` trips) or JsonDecodingError, unchanged.
class TavikClient {
public:
    // `clock` times the requests and stamps the audio frames; it must outlive every copy.
    TavikClient(QUrl serverURL, std::optional<QString> apiKey, BackendNetworkRoute networkRoute,
                Clock &clock = Clock::system());
    explicit TavikClient(const BackendConnectionConfiguration &configuration, Clock &clock = Clock::system());

    const QUrl &serverURL() const { return m_serverURL; }
    BackendNetworkRoute networkRoute() const { return m_networkRoute; }

    // Whether a failed start-up step is worth another try: 502/503/504 answers, timed-out or
    // 502/503/504 handshakes, and the transport failures a network hiccup causes.
    static bool isTransientStartupError(const std::exception &error);
    static bool isTransientStartupError(const std::exception_ptr &error);

    static SubtitleMessage decodeSubtitleMessage(const QByteArray &bytes)
    {
        return tavik::decodeSubtitleMessage(bytes);
    }

    // Meeting endpoints.
    QCoro::Task<HealthResponse> health(CancelToken token = {}) const;
    QCoro::Task<QString> createMeeting(QString sourceLang, QString targetLang, CancelToken token = {}) const;
    QCoro::Task<MeetingSummary> finishMeeting(QString meetingID, std::map<QString, qint64> lastSequences,
                                              bool generateSummary, CancelToken token = {}) const;
    QCoro::Task<FinalizationStatus> finalizationStatus(QString meetingID, CancelToken token = {}) const;
    QCoro::Task<SummaryMetrics> summaryMetrics(QString meetingID, qint64 days, CancelToken token = {}) const;
    QCoro::Task<void> discardMeeting(QString meetingID, CancelToken token = {}) const;
    QCoro::Task<bool> meetingExists(QString meetingID, CancelToken token = {}) const;
    QCoro::Task<std::vector<Segment>> listSegments(QString meetingID, CancelToken token = {}) const;
    QCoro::Task<MeetingSummary> getSummary(QString meetingID, CancelToken token = {}) const;
    QCoro::Task<QString> exportMarkdown(QString meetingID, CancelToken token = {}) const;

    // Speaker and voice-memory endpoints.
    QCoro::Task<Segment> retrySegmentTranslation(qint64 segmentID, CancelToken token = {}) const;
    QCoro::Task<void> renameSpeakers(QString meetingID, std::map<QString, QString> mapping,
                                     CancelToken token = {}) const;
    QCoro::Task<Segment> updateSpeaker(qint64 segmentID, QString speaker, CancelToken token = {}) const;
    QCoro::Task<SpeakerMemoryLibrary> speakerMemoryLibrary(CancelToken token = {}) const;
    QCoro::Task<void> rememberVoice(qint64 segmentID, QString name, std::optional<QString> personID,
                                    CancelToken token = {}) const;
    QCoro::Task<void> forgetPerson(QString personID, CancelToken token = {}) const;
    QCoro::Task<void> renameRememberedPerson(QString personID, QString name, CancelToken token = {}) const;
    QCoro::Task<SpeakerMemoryDiagnosis> speakerMemoryDiagnosis(qint64 segmentID, CancelToken token = {}) const;

    // Realtime channels. Opening waits at most 8 s for the handshake and fails with
    // WebSocketHandshakeError (refused, failed, timed out), NetworkError (bad URL; cancelled when
    // `token` trips, even if the channel had opened meanwhile); a channel that did not open is
    // left closed with code 1001. The caller owns the returned channel.
    QCoro::Task<std::unique_ptr<WebSocketChannel>> audioSocket(CancelToken token = {}) const;
    QCoro::Task<std::unique_ptr<WebSocketChannel>> subtitleSocket(QString meetingID, CancelToken token = {}) const;
    // One message each; the channel's own failures pass unchanged, undecodable bytes fail with
    // JsonDecodingError after an error line.
    static QCoro::Task<SubtitleMessage> receiveSubtitle(WebSocketChannel &channel);
    static QCoro::Task<AudioStatusMessage> receiveAudioStatus(WebSocketChannel &channel);

    // Frames one chunk with its `encoding` (ChunkCompression says which; awaited off the main
    // thread) and sends it as one binary message; resumes once the socket has written it. Fails
    // with AudioCompressionError, AudioFrameError or the channel's NetworkError; nothing is sent
    // when compression or framing fails.
    QCoro::Task<void> sendAudio(WebSocketChannel &channel, QString meetingID, AudioChunk chunk,
                                std::shared_ptr<ChunkEncoding> encoding) const;

    // One path segment for an identifier: percent-encoded, so that "/" or ".." in it can never
    // reach another resource.
    static QString pathSegment(const QString &identifier);

private:
    struct Request;
    Request request() const;
    QCoro::Task<std::unique_ptr<WebSocketChannel>> openWebSocket(QUrl url, QString channel, CancelToken token) const;
    static QCoro::Task<QByteArray> receiveData(WebSocketChannel &channel);

    QUrl m_serverURL;
    BackendNetworkRoute m_networkRoute;
    std::optional<QString> m_apiKey;
    Clock *m_clock;
    std::shared_ptr<BackendTransportSession> m_transport;
};

} // namespace tavik
