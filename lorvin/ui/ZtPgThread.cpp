/*
 * Runs a source connection on a thread of its own and passes what arrives to a sink on the
 * user-interface thread. A worker connects, reads the options, opens the sink, then delivers
 * batches of lines until the source ends, an error occurs or a hand-over is refused.
 * OnWindowThread carries these steps across and blocks the worker meanwhile, so steps may use the
 * worker's locals by reference. Living workers are listed in g_threads, through which Running
 * counts them and StopAll reaches them.
 */
#include "lorvin/ui/ZtPgThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "lorvin/net/ZtSourceOptions.h"

namespace {

std::mutex g_mutex;
std::set<ZtPgThread*> g_threads;  // workers alive, under g_mutex

}  // namespace

ZtPgThread::ZtPgThread(std::string host, int port, const ZtSourceLimits& limits,
                       std::size_t maxLine, ZtSourceSink* sink, QObject* widget)
    : m_host(std::move(host)),
      m_port(port),
      m_limits(limits),
      m_maxLine(maxLine),
      m_sink(sink),
      m_widget(widget) {
    // The deletion is posted to the thread that created this object, so it needs that thread to
    // handle events.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    std::lock_guard lock(g_mutex);
    g_threads.insert(this);
}

ZtPgThread::~ZtPgThread() {
    // The thread must have ended before the socket and strings it uses are destroyed.
    wait();
    std::lock_guard lock(g_mutex);
    g_threads.erase(this);
}

// Call it from the worker: a blocking queued call made on the thread that owns this object would
// deadlock.
bool ZtPgThread::OnWindowThread(const std::function<bool()>& step) {
    bool result = false;
    // This object lives on the user-interface thread: the call runs there, the worker waits.
    QMetaObject::invokeMethod(
        this, [&] { result = !isInterruptionRequested() && m_widget && step(); },
        Qt::BlockingQueuedConnection);
    return result;
}

void ZtPgThread::run() {
    const std::string where = m_host + ":" + std::to_string(m_port);
    std::string failure;
    auto parms = std::make_unique<ZtParms>();
    if (!m_socket.connect(m_host, m_port, m_limits.connectTimeoutMs)) {
        failure = "Impossibile collegarsi a " + where + ": " + m_socket.ConnectError();
    } else {
        try {
            if (!ZtReadSourceOptions(m_socket, *parms, m_limits))
                failure = "La sorgente " + where +
                          " ha chiuso la connessione prima di inviare le opzioni";
        } catch (const std::exception& e) {
            const std::string message = where + ": " + e.what();
            // Closed before the hand-over, so the connection is not held while the sink deals with
            // the error.
            m_socket.Close();
            OnWindowThread([&] {
                m_sink->SourceFailed(message);
                return true;
            });
            return;
        }
    }
    // A failed connection or an early close also arrives through SourceOpened, with a non-empty
    // failure text; that text then keeps the receive loop below from starting.
    const bool opened = OnWindowThread([&] {
        m_sink->SourceOpened(std::move(parms), failure);
        return true;
    });
    try {
        std::vector<std::string> lines;
        while (opened && failure.empty() && m_socket.recvlines(lines, m_maxLine)) {
            // False here means a stop request, a vanished widget or a sink that wants no more
            // lines.
            if (!OnWindowThread([&] { return m_sink->SourceLines(lines); })) break;
        }
    } catch (const std::exception&) {
        // A receive error ends the transfer; the document keeps what arrived.
    }
    m_socket.Close();
}

int ZtPgThread::Running() {
    std::lock_guard lock(g_mutex);
    int running = 0;
    // A finished worker stays in the set until its destructor runs, so it has to be left out of
    // the count.
    for (ZtPgThread* t : g_threads) running += t->isFinished() ? 0 : 1;
    return running;
}

bool ZtPgThread::StopAll(int timeoutMs) {
    {
        std::lock_guard lock(g_mutex);
        for (ZtPgThread* t : g_threads) {
            // The flag comes before the cancel, so a worker woken from a socket wait finds its
            // next hand-over refused.
            t->requestInterruption();
            t->m_socket.Cancel();
        }
    }
    QElapsedTimer clock;
    clock.start();
    QTimer tick;  // wakes the wait below to look at the clock
    tick.start(20);
    for (;;) {
        bool all = true;
        {
            // Held just for this look: destructors run by this thread lock g_mutex too, and
            // std::mutex is not recursive.
            std::lock_guard lock(g_mutex);
            for (ZtPgThread* t : g_threads) all = all && t->isFinished();
        }
        if (all) break;
        if (clock.elapsed() > timeoutMs) return false;
        // Hand-overs the workers are blocked in run here; a worker's end posts its deletion.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    // The finished workers' deletions are queued to this thread.
    QCoreApplication::sendPostedEvents();
    // Deferred deletions normally wait for a return to the event loop; naming their type runs them
    // now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}
