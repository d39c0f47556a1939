// Single instance: a second start of the viewer with a command line hands the text to the
// running viewer and ends; without one it opens a new, empty viewer.
//
// The running viewer listens on a local socket named after the application title and the user
// ("RiDovazo-<user>"), in the user's private runtime folder and readable by that user only, so
// other users can neither receive nor send command lines. A hand-over is the text's bytes and a
// NUL byte; the viewer answers one byte once it has handled the text.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <string>

// The full name (path) of the local socket for this user; empty when the user has no private
// runtime folder (then every start is a viewer of its own).
QString ZtInstanceName();

// Sends text to a running viewer and waits (at most timeoutMs) until it has handled it.
// False when no viewer answers.
bool ZtHandOver(const std::string& text, int timeoutMs = 60000);

// The running viewer's side.
class ZtInstanceServer : public QObject {
    Q_OBJECT
  public:
    // Hand-overs longer than this are dropped.
    static constexpr qsizetype kMaxText = 1 << 20;

    explicit ZtInstanceServer(QObject* parent = nullptr);
    // Starts listening unless another viewer of this user already answers. False when another
    // viewer answers or the socket cannot be made.
    bool Listen();

  signals:
    // A second start's command line; the handler runs before the second start is released.
    void textReceived(const std::string& text);

  private:
    void OnConnection();
    QLocalServer m_server;
};

// The command line after the program name as one option text: every argument as a quoted token.
std::string ZtJoinArguments(int argc, char** argv);
