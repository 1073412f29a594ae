#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace tavik {

class PulseConnection;
class PulsePlaybackStream;

// Plays a meeting's two tracks together on one sound-server playback stream: a feeder thread
// reads both files from the given frames, sums them as a mixer would and writes the result.
// Driven from the main thread; the feeder never touches anything but its own files and stream.
class MeetingPlaybackEngine {
public:
    // `sink` empty: the user's default output; `server` empty: the default sound server.
    explicit MeetingPlaybackEngine(QString sink = {}, QString server = {});
    ~MeetingPlaybackEngine();
    MeetingPlaybackEngine(const MeetingPlaybackEngine &) = delete;
    MeetingPlaybackEngine &operator=(const MeetingPlaybackEngine &) = delete;

    // Connects to the sound server, or again when the connection failed or hung; throws
    // PulseError. Running already is fine.
    void start();
    bool isRunning() const { return m_connection != nullptr; }
    // Stops playback and disconnects.
    void stop();

    struct Track {
        QString path;
        qint64 firstFrame = 0;
    };
    // Starts playing both tracks from their first frames. `onFailure` is called on the feeder
    // thread with the description when anything fails mid-way (the stream, a file, or any other
    // error). Throws PulseError or MeetingFileError when playback cannot start.
    void play(Track microphone, Track system, std::function<void(QString)> onFailure);
    // `playOut`: the tracks have ended; what the server still holds is heard to the end without
    // blocking the caller. Otherwise silence at once.
    void stopPlayback(bool playOut = false);

    // The feeder's guard: runs `work` and hands whatever it throws, of any type, to `onFailure`
    // as a description, unless the playback is being stopped. Public for tests.
    static void runGuarded(const std::atomic<bool> &stopping, const std::function<void()> &work,
                           const std::function<void(QString)> &onFailure);

private:
    struct Playback {
        std::unique_ptr<PulsePlaybackStream> stream;
        std::thread feeder;
        std::atomic<bool> stopping = false;
    };
    static void feed(Playback &playback, const Track &microphone, const Track &system,
                     const std::function<void(QString)> &onFailure);
    static void cut(std::unique_ptr<Playback> &playback);

    QString m_sink;
    QString m_server;
    std::unique_ptr<PulseConnection> m_connection;
    std::unique_ptr<Playback> m_current;
    // A playback left to play out its last buffered audio; cut by the next operation.
    std::unique_ptr<Playback> m_playingOut;
};

} // namespace tavik
