#pragma once

#include "app/dictation/DictationStartGate.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace tavik {

// How `tavik --toggle-dictation` reaches the running tavik, for a desktop that lets no program
// bind a global hot key but runs commands from its own shortcut settings: a local socket in the
// user's runtime folder, open to the owner alone, whose every peer is checked to be the same user.
// One line "toggle-dictation" asks; once the press is handled the answer is one line, "done" or
// "refused", then what the user is told. A peer that asks nothing within `idleLimit` is closed.
// Main thread.
class DictationToggleChannel final : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView argument{"--toggle-dictation"};
    static constexpr std::chrono::milliseconds defaultIdleLimit{5000};
    // A start may wait for the service's health and its socket before it can say what came of it.
    static constexpr std::chrono::milliseconds answerLimit{90000};
    // What a request does: the press, and what came of it.
    using Handler = std::function<QCoro::Task<DictationPressOutcome>()>;

    // `path` empty: defaultPath().
    explicit DictationToggleChannel(QString path = {}, std::chrono::milliseconds idleLimit = defaultIdleLimit,
                                    QObject *parent = nullptr);
    ~DictationToggleChannel() override;

    // The socket in the user's runtime folder.
    static QString defaultPath();
    // Whether the launch is the toggle command rather than the application.
    static bool isRequested(int argc, const char *const *argv);

    // Until set, a request is refused.
    void setHandler(Handler handler);
    // Serves at the path; false when another tavik serves there already or the socket cannot be
    // made (the reason is logged). A socket left behind by a tavik that ended is replaced.
    bool listen();
    bool isListening() const;

    // The command's side: asks the tavik that serves at `path` and waits for its answer, which it
    // prints (what was done on stdout, why nothing was on stderr). The exit status of the command:
    // 0 when a dictation started or stopped, 1 otherwise.
    static int request(const QString &path, std::chrono::milliseconds connectLimit = std::chrono::seconds(5),
                       std::chrono::milliseconds answerLimit = DictationToggleChannel::answerLimit);

private:
    void accept();
    void read(QLocalSocket *socket);
    void answer(QLocalSocket *socket);

    QString m_path;
    std::chrono::milliseconds m_idleLimit;
    Handler m_handler;
    QLocalServer *m_server = nullptr;
};

} // namespace tavik
