#pragma once

#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "FakeRealtimeBackend.h"
#include "ScopedEnv.h"
#include "WaitUntil.h"

#include "StandinBackend.h"
#include "StandinRealtime.h"

#include "core/async/Wake.h"
#include "core/util/Json.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <utility>

namespace tavik::test {

// A backend whose answers the test scripts: health, the meeting's creation, finish, review and
// discard, and realtime channels without sockets. A gate holds the next call of its kind until
// the test wakes it.
class ScriptedBackendClient final : public FakeRealtimeClient {
public:
    QUrl url{QStringLiteral("http://127.0.0.1:1")};
    std::deque<std::exception_ptr> healthFailures;
    int healthRequests = 0;
    Wake *nextHealthGate = nullptr;
    QString meetingToCreate = QStringLiteral("m-startup");
    std::exception_ptr createFailure;
    int creations = 0;
    std::deque<std::exception_ptr> audioOpenFailures;
    std::exception_ptr discardFailure;
    QStringList discarded;
    // The finish's answer (transcript only unless the summary says more) and the review's transcript.
    Wake *nextFinishGate = nullptr;
    std::exception_ptr finishFailure;
    MeetingSummary finished;
    std::vector<Segment> reviewSegments;

    QUrl serverURL() const override { return url; }
    BackendNetworkRoute networkRoute() const override { return BackendNetworkRoute::direct; }

    QCoro::Task<HealthResponse> health(CancelToken) override
    {
        ++healthRequests;
        if (Wake *gate = std::exchange(nextHealthGate, nullptr))
            co_await gate->woken();
        if (!healthFailures.empty()) {
            std::exception_ptr failure = healthFailures.front();
            healthFailures.pop_front();
            std::rethrow_exception(failure);
        }
        co_return json::decode<HealthResponse>(QJsonDocument(standin::StandinBackend::defaultHealthBody()).toJson());
    }
    QCoro::Task<QString> createMeeting(QString, QString, CancelToken) override
    {
        ++creations;
        if (createFailure)
            std::rethrow_exception(createFailure);
        co_return QString(meetingToCreate);
    }
    QCoro::Task<void> discardMeeting(QString meetingID, CancelToken) override
    {
        discarded << meetingID;
        if (discardFailure)
            std::rethrow_exception(discardFailure);
        co_return;
    }
    QCoro::Task<std::unique_ptr<RealtimeChannel>> openAudioChannel(CancelToken token) override
    {
        if (!audioOpenFailures.empty()) {
            ++audioOpenings;
            std::exception_ptr failure = audioOpenFailures.front();
            audioOpenFailures.pop_front();
            std::rethrow_exception(failure);
        }
        co_return co_await FakeRealtimeClient::openAudioChannel(token);
    }
    QCoro::Task<MeetingSummary> finishMeeting(QString, std::map<QString, qint64>, bool, CancelToken) override
    {
        if (Wake *gate = std::exchange(nextFinishGate, nullptr))
            co_await gate->woken();
        if (finishFailure)
            std::rethrow_exception(finishFailure);
        co_return finished;
    }
    QCoro::Task<std::vector<Segment>> listSegments(QString, CancelToken) override { co_return reviewSegments; }
    QCoro::Task<MeetingSummary> getSummary(QString, CancelToken) override { co_return finished; }
    QCoro::Task<SummaryMetrics> summaryMetrics(QString, qint64, CancelToken) override { co_return SummaryMetrics{}; }
};

// Brings a model with scripted captures to a meeting's phase through the operations that lead
// there: the start screen's choice and the start (starting, live), the subtitle channel's
// messages, the finish (finishing, review) and the way to a new meeting (setup). Its backend is the
// scripted one, or the one its settings reach (the stand-in), which holds no phase. A phase held on
// the scripted backend's answer (starting, finishing) is released by the destructor. A meeting's
// recordings go to a private data folder.
class ScriptedMeeting {
public:
    static constexpr qint32 applicationPID = 4242;

    // The model's backend is the client; its captures are the fakes' unless `options` has others.
    static LaunchSeams seams(LaunchSeams options, std::shared_ptr<ScriptedBackendClient> client)
    {
        options.backendClients = [client](const BackendConnectionConfiguration &) { return client; };
        return options;
    }
    static LaunchSeams seams(AppModelFixture::Fakes &fakes, std::shared_ptr<ScriptedBackendClient> client,
                             CapturePermissions *permissions = nullptr)
    {
        return seams(AppModelFixture::fakeCaptures(fakes, permissions), std::move(client));
    }

    // `application`: the process the start screen chooses, the fakes' unless the captures are real.
    ScriptedMeeting(AppModel &model, ScriptedBackendClient &client, qint32 application = applicationPID)
        : m_model(model), m_client(&client), m_application(application)
    {
    }
    // On the backend the model's settings name; segments are delivered by its realtime side, when
    // given.
    explicit ScriptedMeeting(AppModel &model) : m_model(model), m_client(nullptr), m_application(applicationPID) {}
    ScriptedMeeting(AppModel &model, standin::StandinRealtime &realtime) : ScriptedMeeting(model)
    {
        m_realtime = &realtime;
    }
    ScriptedMeeting(const ScriptedMeeting &) = delete;
    ScriptedMeeting &operator=(const ScriptedMeeting &) = delete;
    // The meeting's channel loops end before the model goes.
    ~ScriptedMeeting()
    {
        release();
        awaitTask(m_model.transport().closeRealtimeConnections(true));
    }

    // The start screen as a user leaves it: a connection saved, the lists loaded, the application
    // chosen and its preview run. A scripted backend answers for any connection the settings
    // already hold, and its own address decides whether it is remote.
    void prepare()
    {
        if (m_client) {
            try {
                (void)m_model.settings().connectionConfiguration();
            } catch (const std::exception &) {
                awaitTask(m_model.settings().saveConnection(QStringLiteral("http://127.0.0.1:1"), QString(),
                                                            BackendNetworkRoute::direct));
            }
        }
        m_model.captures().loadDevices();
        awaitTask(m_model.captures().loadSystemApps());
        m_model.captures().selectSystemApplication(m_application);
        awaitTask(m_model.captures().waitForSystemPreview());
    }
    // Onward from the model's phase to `phase`: from the start screen to starting (the start waits
    // for the backend's health answer, the start screen's previews still running) or live, from
    // live to finishing (the finish waits for the backend's answer) or review, and from a review
    // to the start screen of the next meeting.
    void reach(MeetingPhase phase)
    {
        if (phase == MeetingPhase::starting) {
            prepare();
            hold(&ScriptedBackendClient::nextHealthGate, [this] { return m_model.session().start(); });
            EXPECT_EQ(m_model.phase(), MeetingPhase::starting);
            return;
        }
        if (m_model.phase() == MeetingPhase::setup) {
            prepare();
            awaitTask(m_model.session().start());
            EXPECT_EQ(m_model.phase(), MeetingPhase::live) << noticeText().toStdString();
        }
        if (phase == MeetingPhase::live)
            return;
        if (phase == MeetingPhase::finishing) {
            hold(&ScriptedBackendClient::nextFinishGate, [this] { return m_model.review().finish(false); });
            EXPECT_EQ(m_model.phase(), MeetingPhase::finishing);
            return;
        }
        if (m_model.phase() == MeetingPhase::live)
            finish();
        if (phase == MeetingPhase::setup) {
            awaitTask(m_model.review().leaveForNewMeeting());
            EXPECT_EQ(m_model.phase(), MeetingPhase::setup) << noticeText().toStdString();
        }
    }
    // The subtitle channel hands the model a final segment of the meeting (the live one unless the
    // segment names another); back once the model took it. The stand-in stores it in its meeting
    // too, where a new segment gets its id: the segment as sent.
    Segment deliver(Segment segment)
    {
        if (segment.meeting_id.isEmpty())
            segment.meeting_id = m_model.meetingID();
        if (!m_realtime) {
            receive(segment);
            return segment;
        }
        if (!waitUntil([&] { return m_realtime->openSubtitleChannels() > 0; })) {
            ADD_FAILURE() << "no subtitle channel open on the stand-in";
            return segment;
        }
        const Segment sent = m_realtime->publishSegment(std::move(segment));
        const bool arrived = waitUntil([&] {
            const Segment *held = m_model.segmentList()->find(sent.id);
            return held && *held == sent;
        });
        EXPECT_TRUE(arrived) << "segment " << sent.id << " did not arrive";
        return sent;
    }
    // The scripted backend's subtitle channel hands the model `message`; back once the transport's
    // loop, which handles a message before it takes the next, waits for another.
    void receive(SubtitleMessage message)
    {
        if (!m_client || !waitUntil([&] { return !m_client->subtitles.empty(); })) {
            ADD_FAILURE() << "no subtitle channel open on the scripted backend";
            return;
        }
        FakeRealtimeChannel::State &channel = *m_client->subtitles.back();
        channel.deliver(std::move(message));
        EXPECT_TRUE(waitUntil([&] { return channel.subtitles.empty() && channel.waiting; }))
            << "the subtitle channel's message was not taken";
    }
    // The live meeting finished: the review, with the transcript the scripted backend lists (the
    // live one unless the test gave another).
    void finish(bool generateSummary = false)
    {
        if (m_client && m_client->reviewSegments.empty()) {
            const QList<Segment> &live = m_model.segments();
            m_client->reviewSegments.assign(live.cbegin(), live.cend());
        }
        awaitTask(m_model.review().finish(generateSummary));
        EXPECT_EQ(m_model.phase(), MeetingPhase::review);
    }
    // The held start or finish gets its answer and runs to its end.
    void release()
    {
        if (!m_held)
            return;
        for (Wake **gate : {&m_client->nextHealthGate, &m_client->nextFinishGate}) {
            if (*gate == &m_gate)
                *gate = nullptr;
        }
        m_gate.wake();
        awaitTask(std::move(*m_held));
        m_held.reset();
    }

private:
    // The gate is in place before the operation, which runs up to its first wait at once.
    template<typename Operation>
    void hold(Wake *ScriptedBackendClient::*gate, Operation operation)
    {
        if (!m_client) {
            ADD_FAILURE() << "only the scripted backend holds a phase";
            return;
        }
        m_client->*gate = &m_gate;
        m_held.emplace(operation());
        for (int i = 0; i < 8; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    QString noticeText() const
    {
        const auto &notice = m_model.notices().operationNotice();
        return notice ? notice->message : QString();
    }

    QTemporaryDir m_dataHome;
    ScopedEnv m_dataEnv{"XDG_DATA_HOME", QFile::encodeName(m_dataHome.path())};
    AppModel &m_model;
    ScriptedBackendClient *m_client;
    standin::StandinRealtime *m_realtime = nullptr;
    const qint32 m_application;
    Wake m_gate;
    std::optional<QCoro::Task<void>> m_held;
};

// A model with the fakes' captures on a scripted backend, and the meeting that leads it through
// its phases; the meeting goes first, its channels closed, then the model.
struct ScriptedModel {
    AppModelFixture::Fakes fakes;
    std::shared_ptr<ScriptedBackendClient> client = std::make_shared<ScriptedBackendClient>();
    AppModelFixture fixture{ScriptedMeeting::seams(fakes, client)};
    AppModel &model = *fixture.model;
    ScriptedMeeting meeting{model, *client};
};

} // namespace tavik::test
