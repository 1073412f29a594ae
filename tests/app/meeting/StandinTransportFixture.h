#pragma once

#include "AwaitTask.h"
#include "RecordingTransportDelegate.h"
#include "StandinBackend.h"
#include "StandinRealtime.h"
#include "SyntheticAudio.h"
#include "WaitUntil.h"

#include "app/meeting/MeetingTransport.h"
#include "app/meeting/TavikMeetingBackendClient.h"
#include "core/util/Clock.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace tavik::test {

// A live meeting's transport on the stand-in backend over real sockets on 127.0.0.1, whose owner
// answers every failed channel with the transport's own reconnect, as the application does.
class StandinTransportFixture : public ::testing::Test {
protected:
    static constexpr qint64 chunkMs = 80;

    explicit StandinTransportFixture(bool virtualTime)
        : clock(virtualTime ? static_cast<Clock &>(virtualClock) : Clock::system())
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(listening);
        meeting = backend.addMeeting();
        delegate.state.setMeetingID(meeting);
        delegate.onChannelFailed = [this](const QString &channel, const QString &reason) {
            transport.scheduleRealtimeReconnect(client, channel, reason);
        };
        transport.configureAudioUploadProtocol(chunkMs);
    }
    void TearDown() override { awaitTask(transport.closeRealtimeConnections(true)); }

    // Opens both channels with the stand-in's behaviour as it stands and starts taking audio.
    void open()
    {
        awaitTask(transport.openRealtimeConnections(client, meeting, nullptr));
        transport.inbox().open();
        transport.setAudioUploadEnabled(true);
    }
    // The next chunk of each source, as the capture callback hands it over.
    void capture(int perSource = 1)
    {
        for (int i = 0; i < perSource; ++i) {
            for (const QString &source : {QStringLiteral("mic"), QStringLiteral("system")}) {
                AudioChunk chunk;
                chunk.source = source;
                chunk.seq = ++cut[source];
                chunk.pcm16 = speechLikePcm16(chunkMs, 16000, double(chunk.seq - 1) * double(chunkMs) / 1000.0);
                chunk.sampleRate = 16000;
                chunk.startMs = (chunk.seq - 1) * chunkMs;
                chunk.endMs = chunk.seq * chunkMs;
                chunk.capturedAtMs = clock.wallNowMs();
                if (transport.offer(chunk))
                    transport.scheduleInboxDrain();
            }
        }
    }
    // Every chunk cut so far is acknowledged.
    bool allAcknowledged() const
    {
        return transport.lastAcknowledgedSequences() == cut && transport.pendingAudio().empty();
    }
    // GET /_standin/meetings/<id>/archive, as the stand-in answers it.
    QJsonObject archive() const { return standin::StandinBackend::archiveJson(*backend.meeting(meeting)); }
    QString noticeText() const { return delegate.shown ? delegate.shown->message : QString(); }

    standin::StandinBackend backend;
    const bool listening = backend.listen(0);
    standin::StandinRealtime realtime{backend};
    std::shared_ptr<TavikMeetingBackendClient> client = std::make_shared<TavikMeetingBackendClient>(
        TavikClient(backend.origin(), std::nullopt, BackendNetworkRoute::direct));
    VirtualClock virtualClock;
    Clock &clock;
    RecordingDelegate delegate;
    MeetingTransport transport{delegate, delegate.state, clock};
    QString meeting;
    // The last sequence cut per source.
    QMap<QString, qint64> cut;
};

} // namespace tavik::test
