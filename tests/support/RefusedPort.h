#pragma once

#include <QHostAddress>
#include <QTcpSocket>

namespace tavik::test {

// A loopback port that refuses connections for as long as this lives. A port a server held and
// gave up may be taken by another test's server meanwhile; this one stays bound, never listening,
// and shared with no one.
class RefusedPort {
public:
    RefusedPort() { m_socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress); }
    quint16 port() const { return m_socket.localPort(); }

private:
    QTcpSocket m_socket;
};

} // namespace tavik::test
