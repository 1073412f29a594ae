#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;
class QLocalSocket;

namespace tavik {

// How `tavik --toggle-dictation` reaches the running tavik, for a desktop that lets no program
// bind a global hot key but runs commands from its own shortcut settings: a local socket in the
// user's runtime folder, open to the owner alone, whose every peer is checked to be the same user.
// One line "toggle-dictation" asks; the answer "ok" says the running tavik took it as a press of
// the hot key. Main thread.
class DictationToggleChannel final : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView argument{"--toggle-dictation"};

    // `path` empty: defaultPath().
    explicit DictationToggleChannel(QString path = {}, QObject *parent = nullptr);
    ~DictationToggleChannel() override;

    // The socket in the user's runtime folder.
    static QString defaultPath();
    // Whether the launch is the toggle command rather than the application.
    static bool isRequested(int argc, const char *const *argv);

    // Serves at the path; false when another tavik serves there already or the socket cannot be
    // made (the reason is logged). A socket left behind by a tavik that ended is replaced.
    bool listen();
    bool isListening() const;

    // The command's side: asks the tavik that serves at `path` and waits for its answer. The exit
    // status of the command: 0 when it took the request, 1 otherwise, with the reason on stderr.
    static int request(const QString &path, std::chrono::milliseconds timeout = std::chrono::seconds(5));

Q_SIGNALS:
    // A request of the owner came in.
    void toggleRequested();

private:
    void accept();
    void read(QLocalSocket *socket);

    QString m_path;
    QLocalServer *m_server = nullptr;
};

} // namespace tavik
