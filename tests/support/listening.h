#pragma once
// Waiting for a test server that a test started to take connections.
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

namespace vyk::test {

// Whether `server` listens on 127.0.0.1:`port` within a few seconds (false
// at once when it ended).
inline bool listens(const QProcess& server, int port)
{
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        if (socket.waitForConnected(100))
            return true;
        if (server.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(50);
    }
    return false;
}

}  // namespace vyk::test
