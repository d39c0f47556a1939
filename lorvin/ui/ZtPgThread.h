// ZtPgThread: the worker of one connection document. Off the window's thread it connects to the
// document source, reads the option lines, then receives the document; it hands each step to its
// sink (ZtSourceSink) on the user-interface thread and waits until the sink has taken it, so
// lines arrive in order and never while the sink's widget paints or is destroyed.
//
// The worker holds a guarded handle (QPointer) to the sink's widget and tests it only on the
// user-interface thread, inside the hand-over: the widget may be destroyed at any moment (its tab
// closed), and the worker then ends at the next hand-over. It owns its socket, closes it when it
// ends, and deletes itself afterwards.
//
// StopAll, for program exit: cancels every worker's waits and waits, handling the hand-overs
// meanwhile, until all have ended.
#pragma once

#include <QPointer>
#include <QThread>
#include <cstddef>
#include <functional>
#include <string>

#include "lorvin/model/ZtSettings.h"
#include "lorvin/model/ZtSourceSink.h"
#include "lorvin/net/ZtClientSocket.h"

class ZtPgThread : public QThread {
    Q_OBJECT
  public:
    // Create on the user-interface thread, then start(). `widget` is the sink's widget (its end
    // ends the worker); maxLine bounds a document line.
    ZtPgThread(std::string host, int port, const ZtSourceLimits& limits, std::size_t maxLine,
               ZtSourceSink* sink, QObject* widget);
    ~ZtPgThread() override;

    // Number of workers still running.
    static int Running();
    // Ends every worker (see above); waits at most timeoutMs. Returns true when all ended.
    static bool StopAll(int timeoutMs = 10000);

  protected:
    void run() override;

  private:
    // Runs `step` on the user-interface thread and waits for it. False, without running it, when
    // the worker is told to stop or the widget is gone; else what `step` returns.
    bool OnWindowThread(const std::function<bool()>& step);

    std::string m_host;
    int m_port;
    ZtSourceLimits m_limits;
    std::size_t m_maxLine;
    ZtClientSocket m_socket;
    ZtSourceSink* m_sink;        // used only on the user-interface thread, while m_widget lives
    QPointer<QObject> m_widget;  // read only on the user-interface thread
};
