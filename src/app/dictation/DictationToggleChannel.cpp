#include "app/dictation/DictationToggleChannel.h"

#include "core/util/LogCategories.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cstdio>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

constexpr char requestLine[] = "toggle-dictation\n";
constexpr char answerLine[] = "ok\n";
// A request is one short line: anything longer is not one.
constexpr qint64 lineLimit = 64;

// The user id of the process at the other end of a connected local socket, if the kernel names it.
std::optional<uid_t> peerUser(qintptr descriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (descriptor < 0 || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

} // namespace

DictationToggleChannel::DictationToggleChannel(QString path, QObject *parent)
    : QObject(parent), m_path(path.isEmpty() ? defaultPath() : std::move(path))
{
}

DictationToggleChannel::~DictationToggleChannel()
{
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
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        qCWarning(lcDictation).noquote()
            << u"dictation toggle channel failed path=%1 error=%2"_s.arg(m_path, m_server->errorString());
        delete std::exchange(m_server, nullptr);
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &DictationToggleChannel::accept);
    qCInfo(lcDictation).noquote() << u"dictation toggle channel listening path=%1"_s.arg(m_path);
    return true;
}

void DictationToggleChannel::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The folder and the socket are the owner's alone; the peer is checked all the same.
        const std::optional<uid_t> user = peerUser(socket->socketDescriptor());
        if (!user || *user != ::geteuid()) {
            qCWarning(lcDictation).noquote() << u"dictation toggle refused: peer is another user uid=%1"_s.arg(
                user ? QString::number(*user) : u"unknown"_s);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        if (socket->bytesAvailable() > 0)
            read(socket);
    }
}

void DictationToggleChannel::read(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > lineLimit)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(lineLimit);
    if (line != QByteArray(requestLine)) {
        qCWarning(lcDictation).noquote() << "dictation toggle refused: not a request";
        socket->abort();
        return;
    }
    qCInfo(lcDictation).noquote() << "dictation toggle requested by command";
    socket->write(answerLine);
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT toggleRequested();
}

int DictationToggleChannel::request(const QString &path, std::chrono::milliseconds timeout)
{
    const int waitMs = static_cast<int>(timeout.count());
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(waitMs)) {
        std::fprintf(stderr, "tavik: no running tavik answers at %s (%s)\n", qUtf8Printable(path),
                     qUtf8Printable(socket.errorString()));
        return 1;
    }
    socket.write(requestLine);
    if (!socket.waitForBytesWritten(waitMs)) {
        std::fprintf(stderr, "tavik: the request did not reach the running tavik (%s)\n",
                     qUtf8Printable(socket.errorString()));
        return 1;
    }
    while (!socket.canReadLine() && socket.waitForReadyRead(waitMs)) {
    }
    if (socket.readLine(lineLimit) != QByteArray(answerLine)) {
        std::fprintf(stderr, "tavik: the running tavik did not take the request\n");
        return 1;
    }
    return 0;
}

} // namespace tavik
