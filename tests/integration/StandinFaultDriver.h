#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tavik::test {

// The stand-in backend as a process of its own on one port, its state kept in a folder, and the
// faults of a meeting played on it over its control route on a timeline: the audio channel
// dropped every 10 s (a TCP abort and a close frame in turn), the subtitle channel dropped once,
// acknowledgements held for 15 s, upgrades refused with 503 for 5 s, and one restart of the
// process on the same port. It also measures, from the client's acknowledged sequences, the
// longest time from a drop to the next acknowledgement. Main thread.
class StandinFaultDriver : public QObject {
public:
    // What the schedule did and measured so far.
    struct Figures {
        int audioDrops = 0;
        int subtitleDrops = 0;
        int ackHolds = 0;
        int refusals = 0;
        int restarts = 0;
        // Faults the schedule holds for the meeting's length; each of the counts above adds to
        // `applied` once the stand-in has carried it out.
        int planned = 0;
        int applied = 0;
        qint64 longestDropToAckMs = 0;
        // A drop (or restart) that no acknowledgement has followed yet.
        std::optional<qint64> unansweredDropAgeMs;
    };
    using AcknowledgedSequences = std::function<QMap<QString, qint64>()>;

    // `program` is the stand-in's executable; `stateDirectory` keeps its archive over the restart.
    StandinFaultDriver(QString program, QString stateDirectory);
    ~StandinFaultDriver() override;

    // Starts the process on a free port and waits until it listens.
    bool start();
    QUrl origin() const;

    // Plays the schedule of a meeting of `durationMs` from now on. `acknowledged` reads the
    // client's last acknowledged sequence per source.
    void run(qint64 durationMs, AcknowledgedSequences acknowledged);
    // Stops playing; faults already applied run their course (holds and refusals expire).
    void stop();

    // Blocks (running the event loop) for GET /_standin/meetings/<id>/archive; an empty object
    // when it fails, with the reason in failures().
    QJsonObject archive(const QString &meetingID);

    Figures figures() const;
    // Scripts the stand-in refused, a restart that did not come up: the schedule did not run as
    // written.
    const QStringList &failures() const { return m_failures; }
    // What the processes wrote on their error channel.
    QByteArray errorOutput() const { return m_errorOutput; }

private:
    struct Step {
        qint64 atMs;
        std::function<void()> apply;
    };

    bool launch();
    void post(const QJsonObject &script, std::function<void()> applied);
    void dropAudio();
    void restart();
    void noteDrop();
    void watchAcknowledgements();

    QString m_program;
    QString m_stateDirectory;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_errorOutput;
    QNetworkAccessManager m_network;
    QList<QTimer *> m_timers;
    QTimer m_ackWatch;
    QElapsedTimer m_clock;
    AcknowledgedSequences m_acknowledged;
    QMap<QString, qint64> m_lastAcknowledged;
    std::optional<qint64> m_dropAtMs;
    Figures m_figures;
    QStringList m_failures;
    bool m_nextDropCloses = false;
};

} // namespace tavik::test
