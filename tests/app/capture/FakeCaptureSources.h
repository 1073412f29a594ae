/*
 * Stands in for the microphone, the system audio capture and the permission prompts, so that code
 * using them can be tested without a sound server. Starting a fake stores the callbacks it was
 * given, and the test then calls them itself to deliver levels, chunks or errors. Public fields
 * script the answers and failures, and gates hold a listing or a stop open until the test wakes
 * them. Two fakes given the same journal show the order of starts and stops across both.
 */
#pragma once

#include "app/capture/CapturePermissions.h"
#include "app/capture/MicCaptureSource.h"
#include "app/capture/SystemCaptureSource.h"
#include "core/async/Wake.h"

#include <functional>
#include <optional>
#include <stdexcept>

#include <QStringList>

namespace tavik::test {

// Captures that record what is asked of them; no sound server. `events` of both land in
// one shared journal when the test gives one.
class FakeMicCaptureSource final : public MicCaptureSource {
public:
    explicit FakeMicCaptureSource(QStringList *journal = nullptr) : journal(journal) {}

    QCoro::Task<bool> requestAccess() override
    {
        ++accessRequests;
        co_return granted;
    }
    std::vector<MicDevice> inputDevices() override { return devices; }
    void start(const QString &deviceID, qint64, LevelCallback onLevel, ChunkCallback onChunk, ErrorCallback onError,
               bool startMuted, SoundServerCallback onSoundServer) override
    {
        note(QStringLiteral("mic start ") + deviceID);
        running = true;
        muted = startMuted;
        startedMuted = startMuted;
        // The callbacks are stored before whileStarting runs, so that hook can already deliver
        // audio or an error from within the start.
        level = std::move(onLevel);
        chunk = std::move(onChunk);
        error = std::move(onError);
        soundServer = std::move(onSoundServer);
        if (whileStarting)
            whileStarting();
    }
    // The journal entry and the cleared running flag come before the throw, so a failing stop
    // still counts as stopped. Neither tail nor stopFailure is reset here: a later stop gives the
    // same result until the test changes them.
    std::optional<AudioChunk> stop(bool flush) override
    {
        note(flush ? QStringLiteral("mic stop flush") : QStringLiteral("mic stop"));
        running = false;
        if (stopFailure)
            throw std::runtime_error(stopFailure->toStdString());
        return flush ? tail : std::nullopt;
    }
    void setMuted(bool value) override
    {
        muted = value;
        // Lists only the calls to setMuted(); the state passed to start() goes to startedMuted
        // instead.
        mutes.append(value);
    }

    void note(const QString &event)
    {
        if (journal)
            journal->append(event);
    }

    // Not owned. The list has to outlive the fake; with null nothing is journaled.
    QStringList *journal;
    bool granted = true;
    int accessRequests = 0;
    std::vector<MicDevice> devices{{QStringLiteral("fake-mic"), QStringLiteral("Fake Microphone"), true}};
    bool running = false;
    bool muted = false;
    QList<bool> mutes;
    // The mute state the last start asked for before its first buffer.
    std::optional<bool> startedMuted;
    LevelCallback level;
    ChunkCallback chunk;
    ErrorCallback error;
    SoundServerCallback soundServer;
    // Runs inside start(), before it returns.
    std::function<void()> whileStarting;
    // What the next stop returns when flushing, or throws.
    std::optional<AudioChunk> tail;
    std::optional<QString> stopFailure;
};

class FakeSystemCaptureSource final : public SystemCaptureSource {
public:
    explicit FakeSystemCaptureSource(QStringList *journal = nullptr) : journal(journal) {}

    bool requestScreenCaptureAccess() override { return granted; }
    QCoro::Task<std::vector<CaptureApp>> apps() override
    {
        ++listings;
        // Only the next listing waits for it.
        if (Wake *gate = std::exchange(nextListingGate, nullptr))
            co_await gate->woken();
        // Copied after the wait, so the answer reflects changes the test made to applications
        // while the listing was held.
        co_return std::vector<CaptureApp>(applications);
    }
    QCoro::Task<CaptureApp> start(qint32 appID, qint64, LevelCallback onLevel, ChunkCallback onChunk,
                                  SignalTransitionCallback, ErrorCallback onError,
                                  SoundServerCallback onSoundServer) override
    {
        note(QStringLiteral("system start ") + QString::number(appID));
        running = true;
        level = std::move(onLevel);
        chunk = std::move(onChunk);
        error = std::move(onError);
        soundServer = std::move(onSoundServer);
        if (whileStarting)
            whileStarting();
        // Echoes the requested ID with a fixed name and does not look in applications: start(7)
        // reports process 7 as "Fake Meeting" even if no such entry is listed.
        co_return CaptureApp{appID, QStringLiteral("Fake Meeting"), QStringLiteral("fake.meeting"),
                             CaptureApplicationCategory::other};
    }
    // The journal entry and the running flag change before the gate is awaited, so a test can see
    // that the stop has begun while it is still pending. The failure and the tail are read after
    // the wake and can be set in the meantime.
    QCoro::Task<std::optional<AudioChunk>> stop(bool flush) override
    {
        note(flush ? QStringLiteral("system stop flush") : QStringLiteral("system stop"));
        running = false;
        if (Wake *gate = std::exchange(nextStopGate, nullptr))
            co_await gate->woken();
        if (stopFailure)
            throw std::runtime_error(stopFailure->toStdString());
        co_return flush ? tail : std::nullopt;
    }

    void note(const QString &event)
    {
        if (journal)
            journal->append(event);
    }

    QStringList *journal;
    bool granted = true;
    int listings = 0;
    // The next listing answers once it is woken.
    Wake *nextListingGate = nullptr;
    std::vector<CaptureApp> applications{
        {4242, QStringLiteral("Fake Meeting"), QStringLiteral("fake.meeting"), CaptureApplicationCategory::other}};
    bool running = false;
    LevelCallback level;
    ChunkCallback chunk;
    ErrorCallback error;
    SoundServerCallback soundServer;
    // Runs inside start(), before it returns.
    std::function<void()> whileStarting;
    // What the next stop returns when flushing, or throws; it returns once the gate is woken.
    std::optional<AudioChunk> tail;
    std::optional<QString> stopFailure;
    // Not owned, and used for one stop only, since stop() clears the field as it takes the gate.
    Wake *nextStopGate = nullptr;
};

// Permissions the user has granted.
class GrantingPermissions final : public CapturePermissions {
public:
    MicrophoneAuthorization microphoneAuthorization() const override { return MicrophoneAuthorization::authorized; }
    QCoro::Task<bool> requestMicrophoneAccess() override { co_return true; }
    bool screenCapturePreflight() const override { return true; }
    bool requestScreenCaptureAccess() override { return true; }
};

} // namespace tavik::test
