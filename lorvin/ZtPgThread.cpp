#include "lorvin/ZtPgThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <mutex>
#include <set>
#include <string>

#include "lorvin/ZtClientSocket.h"
#include "lorvin/ZtPgControl.h"

namespace {

std::mutex g_mutex;
std::set<ZtPgThread*> g_threads;  // workers alive, under g_mutex

}  // namespace

ZtPgThread::ZtPgThread(std::unique_ptr<ZtClientSocket> socket, ZtPgControl* control)
    : m_socket(std::move(socket)), m_control(control) {
    // The receiver lives on this (user-interface) thread, so the blocking connection makes the
    // worker wait until Deliver has run there.
    connect(this, &ZtPgThread::lineReceived, this, &ZtPgThread::Deliver,
            Qt::BlockingQueuedConnection);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    std::lock_guard lock(g_mutex);
    g_threads.insert(this);
}

ZtPgThread::~ZtPgThread() {
    wait();
    std::lock_guard lock(g_mutex);
    g_threads.erase(this);
}

void ZtPgThread::run() {
    try {
        std::string line;
        while (!isInterruptionRequested() && m_alive) {
            if (!m_socket->recvline(line)) break;
            emit lineReceived(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
        }
    } catch (const std::exception&) {
        // A receive error ends the transfer; the document keeps what arrived.
    }
    m_socket->Close();
}

void ZtPgThread::Deliver(const QByteArray& line) {
    if (!m_control) {
        m_alive = false;
        return;
    }
    try {
        m_control->AddText(
            std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    } catch (const std::exception&) {
        m_alive = false;  // the document cannot take more (out of memory): stop the transfer
    }
}

int ZtPgThread::Running() {
    std::lock_guard lock(g_mutex);
    int running = 0;
    for (ZtPgThread* t : g_threads) running += t->isFinished() ? 0 : 1;
    return running;
}

bool ZtPgThread::StopAll(int timeoutMs) {
    {
        std::lock_guard lock(g_mutex);
        for (ZtPgThread* t : g_threads) {
            t->requestInterruption();
            t->m_socket->Shutdown();
        }
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        bool all = true;
        {
            std::lock_guard lock(g_mutex);
            for (ZtPgThread* t : g_threads) all = all && t->isFinished();
        }
        if (all) break;
        if (clock.elapsed() > timeoutMs) return false;
        // Hand-overs the workers are blocked in run here.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // The finished workers' deletions are queued to this thread.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}
