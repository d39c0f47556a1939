/*
 * Carries a command line from a second start to the running viewer over a local socket whose name
 * both sides compute the same way. The sender writes the text with a closing NUL and blocks for a
 * byte in return; the server gathers bytes for each connection until the NUL, emits the text, and
 * only then answers. Listen has to succeed before a hand-over can reach this server.
 */
#include "lorvin/ZtSingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <memory>

namespace {

QString UserName() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) user = qEnvironmentVariable("LOGNAME");
    return user.isEmpty() ? QStringLiteral("user") : user;
}

}  // namespace

QString ZtInstanceName() {
    // Only a private folder will do: in a shared one another user could take the name first.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // With an empty name, ZtHandOver and Listen both return false without trying to connect.
    if (dir.isEmpty()) return QString();
    return QDir(dir).filePath(QStringLiteral("RiDovazo-") + UserName());
}

bool ZtHandOver(const std::string& text, int timeoutMs) {
    const QString name = ZtInstanceName();
    if (name.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(2000)) return false;
    QByteArray data(text.data(), static_cast<qsizetype>(text.size()));
    data.append('\0');
    socket.write(data);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The answer comes once the running viewer has handled the text.
    while (socket.bytesAvailable() == 0) {
        if (!socket.waitForReadyRead(timeoutMs)) break;
    }
    return true;
}

ZtInstanceServer::ZtInstanceServer(QObject* parent) : QObject(parent) {
    // Qt applies the socket options when listening starts, so they have to be set before listen().
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &ZtInstanceServer::OnConnection);
}

bool ZtInstanceServer::Listen() {
    const QString name = ZtInstanceName();
    if (name.isEmpty()) return false;
    {
        // The probe comes first because removeServer would also take the name away from a live
        // viewer.
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(1000)) return false;  // another viewer serves this user
    }
    QLocalServer::removeServer(name);  // a stale socket left by a viewer that crashed
    return m_server.listen(name);
}

void ZtInstanceServer::OnConnection() {
    // One newConnection signal may stand for several waiting clients, so the queue is drained.
    while (QLocalSocket* client = m_server.nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        // A text may arrive in several pieces; the readyRead handler keeps this buffer alive
        // between them.
        auto buffer = std::make_shared<QByteArray>();
        connect(client, &QLocalSocket::readyRead, this, [this, client, buffer] {
            buffer->append(client->readAll());
            const qsizetype end = buffer->indexOf('\0');
            if (end < 0) {
                if (buffer->size() > kMaxText) client->abort();
                return;
            }
            const std::string text(buffer->constData(), static_cast<std::size_t>(end));
            buffer->clear();
            emit textReceived(text);
            client->write("1", 1);
            client->flush();
            client->disconnectFromServer();
        });
    }
}

std::string ZtJoinArguments(int argc, char** argv) {
    std::string text;
    // The program name is skipped: the arguments -f and a b become "-f" "a b", and no arguments
    // give an empty text.
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += '"';
        text += argv[i];
        text += '"';
    }
    return text;
}
