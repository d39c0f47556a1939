// Single instance: a second start of the viewer with a command line hands it to the running
// viewer and ends; without one it opens a new, empty viewer.
//
// The running viewer listens on a local socket named after the application title and the user
// ("RiDovazo-<user>"), in the user's private runtime folder and readable by that user only, so
// other users can neither receive nor send command lines. A hand-over is the command line as a
// list of arguments (ZtEncodeArguments), never a text to split again; the viewer answers one
// byte once it has handled it.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <string>
#include <vector>

// The full name (path) of the local socket for `user` (ZtSettings::user); empty when the user
// has no private runtime folder (then every start is a viewer of its own).
QString ZtInstanceName(const std::string& user);

// Sends the arguments to the running viewer of `user` and waits (at most timeoutMs) until it has
// handled them. False when no viewer answers.
bool ZtHandOver(const std::vector<std::string>& arguments, const std::string& user,
                int timeoutMs = 60000);

// The running viewer's side.
class ZtInstanceServer : public QObject {
    Q_OBJECT
  public:
    // Hand-overs longer than this, or not made as ZtEncodeArguments makes them, are dropped.
    static constexpr qsizetype kMaxText = 1 << 20;

    explicit ZtInstanceServer(QObject* parent = nullptr);
    // Starts listening unless another viewer of `user` already answers. False when another
    // viewer answers or the socket cannot be made.
    bool Listen(const std::string& user);

  signals:
    // A second start's arguments; the handler runs before the second start is released.
    void argumentsReceived(const std::vector<std::string>& arguments);

  private:
    void OnConnection();
    QLocalServer m_server;
};
