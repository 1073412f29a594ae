/*
 * Plays two sound files as one mono float stream: play() checks both files, opens a server stream
 * and starts a thread that reads, mixes and writes blocks until both files end. Each playback owns
 * its stream, thread and stop flag, and they share the connection. The engine holds at most a
 * current playback and one that is playing out; cut() ends either. Both must be cut before the
 * connection they use is dropped.
 */
#include "app/recording/MeetingPlaybackEngine.h"

#include "app/recording/MeetingFileError.h"
#include "core/util/LogText.h"
#include "platform/audio/SoundFile.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulsePlaybackStream.h"

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

constexpr qint64 kBlockFrames = 1600; // 100 ms at 16 kHz

} // namespace

MeetingPlaybackEngine::MeetingPlaybackEngine(QString sink, QString server)
    : m_sink(std::move(sink)), m_server(std::move(server))
{
}

MeetingPlaybackEngine::~MeetingPlaybackEngine()
{
    // Joins the feeders as well; destroying a std::thread that is still joinable would terminate
    // the process.
    stop();
}

void MeetingPlaybackEngine::start()
{
    if (m_connection) {
        {
            // The inner block releases the lock before the connection it refers to can be
            // destroyed below.
            PulseLock lock(*m_connection);
            if (m_connection->isReady())
                return;
        }
        // The server went away or hung: its streams go with the connection, and a new one is made.
        stopPlayback();
        cut(m_playingOut);
        m_connection.reset();
    }
    auto connection = std::make_unique<PulseConnection>(u"tavik"_s, m_server);
    connection->connect(PulseConnection::defaultTimeout);
    // Stored only once connect() has returned, so a throw leaves m_connection null and the next
    // start() tries afresh.
    m_connection = std::move(connection);
}

void MeetingPlaybackEngine::stop()
{
    stopPlayback();
    cut(m_playingOut);
    m_connection.reset();
}

void MeetingPlaybackEngine::play(Track microphone, Track system, std::function<void(QString)> onFailure)
{
    stopPlayback();
    cut(m_playingOut);
    start();
    // Open both files here so that a missing or broken track fails the call, not the feeder.
    withMeetingFileErrors([&] {
        SoundFile::openForReading(microphone.path);
        SoundFile::openForReading(system.path);
    });
    auto playback = std::make_unique<Playback>();
    playback->stream = std::make_unique<PulsePlaybackStream>(*m_connection, u"meeting playback"_s,
                                                             PulseStreamFormat{PulseSampleFormat::float32le, 16000, 1});
    playback->stream->open(m_sink);
    // The reference stays valid when the unique_ptr moves, because the Playback itself stays where
    // it is on the heap. cut() joins the feeder before freeing it.
    Playback &started = *playback;
    playback->feeder =
        std::thread([&started, microphone = std::move(microphone), system = std::move(system),
                     onFailure = std::move(onFailure)] { feed(started, microphone, system, onFailure); });
    m_current = std::move(playback);
}

void MeetingPlaybackEngine::stopPlayback(bool playOut)
{
    if (!m_current)
        return;
    if (playOut) {
        // Only one playback can play out, so an older one is cut first. The moved one keeps its
        // flag down, and its feeder runs on to the drain.
        cut(m_playingOut);
        m_playingOut = std::move(m_current);
    } else {
        cut(m_current);
    }
}

void MeetingPlaybackEngine::cut(std::unique_ptr<Playback> &playback)
{
    if (!playback)
        return;
    // Raised before the stream closes, so that an error the closing causes in the feeder is not
    // reported as a failure.
    playback->stopping = true;
    // Disconnecting wakes a feeder that waits for room or for the drain, and it gives up.
    playback->stream->close();
    if (playback->feeder.joinable())
        playback->feeder.join();
    playback.reset();
}

void MeetingPlaybackEngine::runGuarded(const std::atomic<bool> &stopping, const std::function<void()> &work,
                                       const std::function<void(QString)> &onFailure)
{
    try {
        work();
    } catch (const SoundFileError &error) {
        // Sound-file errors get the same wording as those thrown by play(); other types go through
        // describeError() below.
        if (!stopping)
            onFailure(MeetingFileError::from(error).description());
    } catch (...) {
        // Whatever ends the feeder ends this playback only, never the process.
        if (!stopping)
            onFailure(describeError(std::current_exception()));
    }
}

void MeetingPlaybackEngine::feed(Playback &playback, const Track &microphone, const Track &system,
                                 const std::function<void(QString)> &onFailure)
{
    runGuarded(
        playback.stopping,
        [&] {
            SoundFile microphoneFile = SoundFile::openForReading(microphone.path);
            SoundFile systemFile = SoundFile::openForReading(system.path);
            // A start past the end, such as frame 50000 in a file of 32000, becomes 32000: that
            // track reads nothing and the other still plays.
            microphoneFile.seek(std::clamp<qint64>(microphone.firstFrame, 0, microphoneFile.frames()));
            systemFile.seek(std::clamp<qint64>(system.firstFrame, 0, systemFile.frames()));
            std::vector<float> microphoneBlock(kBlockFrames);
            std::vector<float> systemBlock(kBlockFrames);
            std::vector<float> mixed(kBlockFrames);
            while (!playback.stopping) {
                const qint64 m = microphoneFile.readFloat(microphoneBlock.data(), kBlockFrames);
                const qint64 s = systemFile.readFloat(systemBlock.data(), kBlockFrames);
                // The longer read sets the block length and the shorter track is filled with
                // silence. With m = 1600 and s = 400, samples 400 to 1599 hold the microphone
                // alone. Only when both reads give 0 is the playback over.
                const qint64 n = std::max(m, s);
                if (n == 0) {
                    playback.stream->drain();
                    return;
                }
                // Both tracks go to one mix, as two players on one mixer would be heard.
                for (qint64 i = 0; i < n; ++i) {
                    const float a = i < m ? microphoneBlock[static_cast<size_t>(i)] : 0.0f;
                    const float b = i < s ? systemBlock[static_cast<size_t>(i)] : 0.0f;
                    // Two loud samples can add up beyond full scale: 0.8 + 0.5 gives 1.3 and is
                    // held at 1.0.
                    mixed[static_cast<size_t>(i)] = std::clamp(a + b, -1.0f, 1.0f);
                }
                playback.stream->write(QByteArrayView(reinterpret_cast<const char *>(mixed.data()),
                                                      static_cast<qsizetype>(n * sizeof(float))));
            }
        },
        onFailure);
}

} // namespace tavik
