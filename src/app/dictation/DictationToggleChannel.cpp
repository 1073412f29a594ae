/*
 * Carries a one-line dictation toggle over a local socket and holds both ends of it. On the
 * serving side, listen() leads to accept() for new connections, read() checks the request line,
 * and answer() runs the handler as a coroutine and writes its outcome before hanging up. A
 * connection's idle timer and pending answer are children of its socket, so they go when it goes.
 * The command's side, request(), blocks instead of using an event loop and turns the answer's
 * first word into an output stream and an exit status.
 */
#include "app/dictation/DictationToggleChannel.h"

#include "core/async/StoredTask.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// The newline belongs to the request: read() compares the whole line, 17 bytes, with it.
constexpr char requestLine[] = "toggle-dictation\n";
// The trailing space is part of each word, so cutting off the word's length leaves just the
// message.
constexpr QByteArrayView doneWord{"done "};
constexpr QByteArrayView refusedWord{"refused "};
// A request is one short line: anything longer is not one.
constexpr qint64 lineLimit = 64;
// An answer is one line of text for the user.
constexpr qint64 answerLineLimit = 4096;

// The answer to one request, made while its connection lasts and dropped with it.
class PendingAnswer final : public QObject {
public:
    using QObject::QObject;
    StoredTask task;
};

// The command says only its own words: no toolkit text reaches the user's terminal.
void say(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
    std::fflush(stream);
}

// The user id of the process at the other end of a connected local socket, if the kernel names it.
std::optional<uid_t> peerUser(qintptr descriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // getsockopt writes back the length it filled in, so a shorter result counts as no answer. Qt
    // gives -1 as the descriptor of a socket that is not open.
    if (descriptor < 0 || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

} // namespace

DictationToggleChannel::DictationToggleChannel(QString path, std::chrono::milliseconds idleLimit, QObject *parent)
    : QObject(parent), m_path(path.isEmpty() ? defaultPath() : std::move(path)), m_idleLimit(idleLimit)
{
}

void DictationToggleChannel::setHandler(Handler handler)
{
    // answer() copies the handler for each request, so a replacement reaches later requests and
    // leaves running ones alone.
    m_handler = std::move(handler);
}

DictationToggleChannel::~DictationToggleChannel()
{
    // Stops listening while the members still exist; the server itself is a child and is deleted
    // later, by ~QObject.
    if (m_server)
        m_server->close();
}

QString DictationToggleChannel::defaultPath()
{
    // Qt checks the runtime folder: the user's own, mode 0700.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + u"/tavik-dictation"_s;
}

bool DictationToggleChannel::isRequested(int argc, const char *const *argv)
{
    for (int i = 1; i < argc; ++i) {
        // An exact match on the raw arguments, so it needs no application object;
        // "--toggle-dictation=1" does not count.
        if (argv[i] && QLatin1StringView(argv[i]) == argument)
            return true;
    }
    return false;
}

bool DictationToggleChannel::isListening() const
{
    return m_server && m_server->isListening();
}

bool DictationToggleChannel::listen()
{
    if (isListening())
        return true;
    // A tavik that answers there already keeps the channel; a socket nobody answers on is left over.
    {
        // The probe must come before removeServer, which deletes the socket file even if another
        // tavik still listens there. It blocks the calling thread for at most 500 ms.
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(500)) {
            probe.abort();
            qCWarning(lcDictation).noquote() << u"dictation toggle channel taken path=%1"_s.arg(m_path);
            return false;
        }
    }
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    // Set before listen(), which creates the socket with these access rights.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        qCWarning(lcDictation).noquote() << u"dictation toggle channel failed path=%1 error=%2"_s.arg(
            m_path, m_server->errorString());
        // Back to null, so that isListening() stays false and a later listen() starts afresh.
        delete std::exchange(m_server, nullptr);
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &DictationToggleChannel::accept);
    qCInfo(lcDictation).noquote() << u"dictation toggle channel listening path=%1"_s.arg(m_path);
    return true;
}

void DictationToggleChannel::accept()
{
    // One newConnection signal may stand for several waiting peers, hence the loop until none is
    // left.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The folder and the socket are the owner's alone; the peer is checked all the same.
        const std::optional<uid_t> user = peerUser(socket->socketDescriptor());
        if (!user || *user != ::geteuid()) {
            qCWarning(lcDictation).noquote() << u"dictation toggle refused: peer is another user uid=%1"_s.arg(
                user ? QString::number(*user) : u"unknown"_s);
            socket->abort();
            // Covers a peer that had already gone, for which abort() emits no disconnected; a
            // second deleteLater does no harm.
            socket->deleteLater();
            continue;
        }
        // A peer that holds a connection without asking is not left to hold it.
        auto *idle = new QTimer(socket);
        // read() finds the timer by this name and stops it once a valid request is in, so the
        // limit bounds the wait for the request and not the handler's work, which may take far
        // longer than the default 5 s.
        idle->setObjectName(u"idle"_s);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, [socket] {
            qCWarning(lcDictation).noquote() << "dictation toggle refused: the peer asked nothing";
            socket->abort();
        });
        idle->start(m_idleLimit);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // Bytes that arrived before the connect above may raise no further readyRead, so they are
        // read at once.
        if (socket->bytesAvailable() > 0)
            read(socket);
    }
}

void DictationToggleChannel::read(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        // A partial line stays buffered for the next readyRead; past 64 bytes without a newline
        // the peer is dropped.
        if (socket->bytesAvailable() > lineLimit)
            socket->abort();
        return;
    }
    // A longer line is cut at the limit and then fails the comparison below.
    const QByteArray line = socket->readLine(lineLimit);
    if (line != QByteArray(requestLine)) {
        qCWarning(lcDictation).noquote() << "dictation toggle refused: not a request";
        socket->abort();
        return;
    }
    qCInfo(lcDictation).noquote() << "dictation toggle requested by command";
    if (auto *idle = socket->findChild<QTimer *>(u"idle"_s, Qt::FindDirectChildrenOnly))
        idle->stop();
    // One request a connection.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    answer(socket);
}

void DictationToggleChannel::answer(QLocalSocket *socket)
{
    auto *pending = new PendingAnswer(socket);
    // The handler is copied and the socket held by QPointer because the coroutine may resume long
    // after this call, when the socket may be gone.
    pending->task.start([handler = m_handler, peer = QPointer<QLocalSocket>(socket)](CancelToken) -> QCoro::Task<void> {
        DictationPressOutcome outcome{false, u"tavik 还没有准备好听写"_s};
        if (handler) {
            try {
                outcome = co_await handler();
            } catch (const std::exception &error) {
                outcome = DictationPressOutcome{false, describeError(error)};
            }
        }
        qCInfo(lcDictation).noquote() << u"dictation toggle answered acted=%1 message=%2"_s.arg(boolText(outcome.acted),
                                                                                                outcome.message);
        // The command may have given up meanwhile.
        if (!peer || peer->state() != QLocalSocket::ConnectedState)
            co_return;
        QByteArray line = (outcome.acted ? doneWord : refusedWord).toByteArray();
        // simplified() folds line breaks into blanks, so the answer stays one line. The cut counts
        // UTF-8 bytes: after "refused " (8) and with room for the newline, 4087 remain of 4096.
        line += outcome.message.simplified().toUtf8().left(answerLineLimit - line.size() - 1);
        line += '\n';
        peer->write(line);
        peer->flush();
        // What is still unwritten goes out before the socket closes. Its deleteLater runs from the
        // event loop, so this coroutine, which the socket owns through PendingAnswer, is not
        // destroyed in mid-step.
        peer->disconnectFromServer();
    });
}

int DictationToggleChannel::request(const QString &path, std::chrono::milliseconds connectLimit,
                                    std::chrono::milliseconds answerLimit)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    // connectLimit bounds the connecting and the writing separately, so with the defaults the
    // command may last 5 + 5 + 90 seconds.
    if (!socket.waitForConnected(static_cast<int>(connectLimit.count()))) {
        say(stderr, u"没有正在运行的 tavik，听写未切换"_s);
        return 1;
    }
    socket.write(requestLine);
    if (!socket.waitForBytesWritten(static_cast<int>(connectLimit.count()))) {
        say(stderr, u"tavik 没有收到听写切换请求"_s);
        return 1;
    }
    const QDeadlineTimer deadline(answerLimit);
    // An answer may come in pieces, so this waits until a whole line, 4096 bytes, the deadline or
    // a disconnect. The wait is at least 1 ms because the deadline may pass between the two
    // checks. A line that came just before the disconnect can still be read below.
    while (!socket.canReadLine() && socket.bytesAvailable() < answerLineLimit && !deadline.hasExpired()
           && socket.state() == QLocalSocket::ConnectedState)
        socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    const QByteArray line = socket.readLine(answerLineLimit).trimmed();
    // sliced() must not start past the end, so this is called only after startsWith has matched
    // the same word.
    const auto message = [&line](QByteArrayView word) { return QString::fromUtf8(line.sliced(word.size())); };
    if (line.startsWith(doneWord)) {
        say(stdout, message(doneWord));
        return 0;
    }
    if (line.startsWith(refusedWord)) {
        say(stderr, message(refusedWord));
        return 1;
    }
    // Reached without a recognised answer. After the deadline the press may still be under way in
    // the running tavik, so the text calls the state unknown instead of claiming that nothing
    // happened.
    say(stderr, deadline.hasExpired() ? u"tavik 没有及时回答，听写状态未知"_s : u"tavik 没有回答听写切换请求"_s);
    return 1;
}

} // namespace tavik
