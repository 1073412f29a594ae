#pragma once

#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "ScriptedMeeting.h"
#include "Segments.h"
#include "StandinBackend.h"
#include "StandinRealtime.h"
#include "WaitUntil.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavik::test {

// A live meeting of the real view-model ready to be finished or discarded, started as a user
// starts one: scripted captures, the stand-in backend on 127.0.0.1 validated by a health check, a
// meeting created there with both its channels open, recordings in a private data folder, and the
// captions experience (no recording, no playback) unless a test asks for another in its
// constructor.
class FinishingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listening);
        ASSERT_TRUE(dataHome.isValid());
        fixture.settings.saveConnection(backend.origin().toString(), QString(), BackendNetworkRoute::direct);
        awaitTask(model().health().check());
        ASSERT_TRUE(model().health().client()) << model().health().stateMessage().toStdString();
        model().liveControls().selectSessionMode(sessionMode);
        arrangement.reach(MeetingPhase::live);
        ASSERT_EQ(model().phase(), MeetingPhase::live) << noticeText().value_or(QString()).toStdString();
        meeting = model().meetingID();
        fakes.journal.clear();
        backend.clearReceived();
    }
    void TearDown() override { awaitTask(model().transport().closeRealtimeConnections(true)); }

    // Requests that reached the stand-in as "METHOD /path", without the progress polls.
    QStringList requests(bool withPolls = false) const
    {
        QStringList out;
        for (const standin::ReceivedRequest &request : backend.received()) {
            const QString line = QString::fromLatin1(request.method) + u' ' + QString::fromUtf8(request.target);
            if (withPolls || !line.contains(QStringLiteral("/finalization-status")))
                out << line;
        }
        return out;
    }
    int count(const QString &request) const { return int(requests(true).count(request)); }
    QString path(const QString &action = {}) const
    {
        return QStringLiteral("/meetings/") + meeting + (action.isEmpty() ? QString() : u'/' + action);
    }
    std::optional<QString> noticeText() const
    {
        const auto &notice = model().notices().operationNotice();
        return notice ? std::optional<QString>(notice->message) : std::nullopt;
    }
    // One second of 16 kHz silence as the given chunk of a source.
    static AudioChunk chunk(const QString &source, qint64 seq)
    {
        return AudioChunk{source, QByteArray(32000, 0), 16000, seq, (seq - 1) * 1000, seq * 1000, 0, {}};
    }
    qint64 addSegment(const QString &source, qint64 startMs, const QString &text)
    {
        return backend.addSegment(
            meeting, test::segment({.meeting_id = meeting, .source = source, .text = text, .start_ms = startMs}));
    }

    AppModel &model() const { return *fixture.model; }

    LogCapture log;
    QTemporaryDir dataHome;
    ScopedEnv dataEnv{"XDG_DATA_HOME", QFile::encodeName(dataHome.path())};
    AppModelFixture::Fakes fakes;
    AppModelFixture fixture{AppModelFixture::fakeCaptures(fakes)};
    standin::StandinBackend backend;
    const bool listening = backend.listen(0);
    standin::StandinRealtime realtime{backend};
    MeetingExperienceMode sessionMode = MeetingExperienceMode::captions;
    ScriptedMeeting arrangement{model()};
    QString meeting;
};

} // namespace tavik::test
