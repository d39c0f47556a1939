/*
 * Passes a command line from a second start to the viewer already running, over a local socket.
 * Both ends derive the same name from the user, and an empty name makes both give up. ZtHandOver
 * connects, writes the encoded arguments and waits for an answer; Listen claims the name, and
 * OnConnection gathers bytes until they decode, emits the arguments and then answers.
 */
#include "lorvin/ui/ZtSingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <memory>

#include "lorvin/model/ZtArguments.h"

QString ZtInstanceName(const std::string& user) {
    // Only a private folder will do: in a shared one another user could take the name first.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) return QString();
    return QDir(dir).filePath(QStringLiteral("RiDovazo-") + QString::fromLocal8Bit(user));
}

bool ZtHandOver(const std::vector<std::string>& arguments, const std::string& user, int timeoutMs) {
    const QString name = ZtInstanceName(user);
    if (name.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(2000)) return false;
    const std::string message = ZtEncodeArguments(arguments);
    socket.write(message.data(), static_cast<qsizetype>(message.size()));
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The answer comes once the running viewer has handled the text.
    while (socket.bytesAvailable() == 0) {
        if (!socket.waitForReadyRead(timeoutMs)) break;
    }
    // Once the text is written the result is true, even if the wait above ended without an answer.
    return true;
}

ZtInstanceServer::ZtInstanceServer(QObject* parent) : QObject(parent) {
    // Access options take effect when the socket is made, so they must be set before listen.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &ZtInstanceServer::OnConnection);
}

bool ZtInstanceServer::Listen(const std::string& user) {
    const QString name = ZtInstanceName(user);
    if (name.isEmpty()) return false;
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(1000)) return false;  // another viewer serves this user
    }
    // Must follow the probe: removing the name first would cut off a viewer that still listens on
    // it.
    QLocalServer::removeServer(name);  // a stale socket left by a viewer that crashed
    return m_server.listen(name);
}

void ZtInstanceServer::OnConnection() {
    // Several connections may be pending for one signal, so the queue is emptied.
    while (QLocalSocket* client = m_server.nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        // One buffer per connection, shared with the handler and kept alive by it: a message may
        // arrive in several pieces, each with its own readyRead.
        auto buffer = std::make_shared<QByteArray>();
        connect(client, &QLocalSocket::readyRead, this, [this, client, buffer] {
            buffer->append(client->readAll());
            std::vector<std::string> arguments;
            std::size_t used = 0;
            const ZtDecoded decoded = ZtDecodeArguments(
                std::string_view(buffer->constData(), static_cast<std::size_t>(buffer->size())),
                kMaxText, arguments, used);
            if (decoded == ZtDecoded::incomplete) return;
            // Cleared before the signal goes out, so later bytes are not decoded together with a
            // message already taken; the arguments hold their own strings.
            buffer->clear();
            if (decoded == ZtDecoded::invalid) {
                client->abort();
                return;
            }
            emit argumentsReceived(arguments);
            client->write("1", 1);
            client->flush();
            client->disconnectFromServer();
        });
    }
}
