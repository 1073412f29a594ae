#pragma once

#include "platform/pulse/PulseIntrospection.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace tavik {

class PulseConnection;

// Watches the sound server for applications that start or stop playing, or pause and resume, and
// reports each change under one of ApplicationRefreshPolicy's event names, with the application's
// name, identifier and process ("unknown", "unknown", -1 when the server does not say). Lives on
// the main thread; the server's events are handled on its loop thread and reach the receivers of
// applicationChanged through a queued signal. When the server goes away (a restart), it connects
// again with a growing pause between attempts, on a pool thread, and reports what changed meanwhile.
class ApplicationChangeMonitor final : public QObject {
    Q_OBJECT

public:
    // `server` empty: the default sound server.
    explicit ApplicationChangeMonitor(QString server = {}, QObject *parent = nullptr);
    ~ApplicationChangeMonitor() override;

    // Connects and subscribes; a server that cannot be reached is logged and nothing is reported.
    // Returns whether the monitor is watching.
    bool start();
    bool isWatching() const { return m_connection != nullptr; }

Q_SIGNALS:
    void applicationChanged(const QString &notificationName, const QString &applicationName, const QString &bundleID,
                            qint32 processID);

private:
    struct Stream {
        quint32 client = 0;
        qint32 processID = -1;
        QString name;
        QString bundleID;
        bool corked = false;
    };
    // A connection and the playback streams it found, or why there is none.
    struct Attempt {
        std::shared_ptr<PulseConnection> connection;
        std::vector<PulseSinkInputInfo> inputs;
        QString error;
    };
    static Attempt connectAndLoad(const QString &server);
    static Stream describe(const PulseSinkInputInfo &input);
    // Main thread. Returns how many streams there are, counted under the server's lock: once
    // subscribed, the loop thread changes them.
    std::size_t install(Attempt attempt, bool reportChanges);
    void onConnectionLost(const QString &description);
    void retry();
    void onRetryFinished();
    // Loop thread from here on.
    void onSinkInputEvent(int event, quint32 index);
    void onClientRemoved(quint32 client);
    void forget(quint32 index);
    bool processStillPlays(qint32 processID) const;
    void report(QLatin1StringView name, const Stream &stream);

    QString m_server;
    std::shared_ptr<PulseConnection> m_connection;
    std::map<quint32, Stream> m_streams; // by sink input; loop thread once watching
    QTimer m_retryTimer;
    std::chrono::milliseconds m_retryDelay;
    QFutureWatcher<Attempt> m_retryWatcher;
};

} // namespace tavik
