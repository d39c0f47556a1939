// ZtPgThread: the worker that fills a connection document. It receives lines from its socket
// and hands each one to the user-interface thread, waiting until it has been added there.
//
// The worker holds only a guarded handle (QPointer) to its ZtPgControl, and tests it only on the
// user-interface thread, inside the hand-over: the control may be destroyed at any moment (its
// tab closed), and the worker then ends at the next line it receives or when the connection
// ends. It owns its socket, closes it when it ends, and deletes itself afterwards.
//
// StopAll, for program exit: shuts every worker's connection down and waits, handling the
// hand-overs meanwhile, until all have ended.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QThread>
#include <memory>

class ZtClientSocket;
class ZtPgControl;

class ZtPgThread : public QThread {
    Q_OBJECT
  public:
    // Takes the connected socket. Create on the user-interface thread, then start().
    ZtPgThread(std::unique_ptr<ZtClientSocket> socket, ZtPgControl* control);
    ~ZtPgThread() override;

    // Number of workers still running.
    static int Running();
    // Ends every worker (see above); waits at most timeoutMs. Returns true when all ended.
    static bool StopAll(int timeoutMs = 10000);

  signals:
    void lineReceived(const QByteArray& line);

  protected:
    void run() override;

  private:
    void Deliver(const QByteArray& line);  // user-interface thread

    std::unique_ptr<ZtClientSocket> m_socket;
    QPointer<ZtPgControl> m_control;  // read only on the user-interface thread
    bool m_alive = true;              // written by Deliver; read by the worker after it returns
};
