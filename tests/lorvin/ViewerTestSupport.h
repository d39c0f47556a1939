// Shared by the viewer's widget tests: one QApplication on the offscreen platform, message boxes
// and dialogs recorded instead of shown, waits that keep the event loop turning.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lorvin/ui/ZtUi.h"

inline void EnsureApplication() {
    if (QApplication::instance()) return;
    // No test may reach the machine's own spooler: the print dialog's printer list looks here.
    // A CUPS_SERVER set by the test (a private scheduler) is kept.
    ::setenv("CUPS_SERVER", "/nonexistent/lorvin-test-cups.sock", 0);
    static int argc = 1;
    static char name[] = "lorvin_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives until the process ends
}

// Turns the event loop until cond holds or ms pass; returns cond(). The loop waits for events;
// a tick wakes it for what another thread changes without posting one (a source's state).
inline bool WaitUntil(const std::function<bool()>& cond, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(5);
    while (!cond()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Counts the turns of the event loop by a 10 ms timer: few turns in a long time mean the loop
// stood still.
struct LoopTicks {
    int count = 0;
    QTimer timer;
    LoopTicks() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++count; });
        timer.start(10);
    }
};

// Records message boxes and quit requests; the dialog answer is a function the test sets.
struct RecordedUi {
    std::vector<std::pair<std::string, std::string>> messages;  // (text, caption)
    int quits = 0;
    RecordedUi() {
        EnsureApplication();
        ZtUi().messageBox = [this](QWidget*, const QString& text, const QString& caption) {
            messages.emplace_back(text.toStdString(), caption.toStdString());
        };
        ZtUi().quit = [this] { ++quits; };
        ZtUi().runDialog = [](QDialog&) { return 0; };  // cancelled unless a test says otherwise
        ZtUi().chooseFile = [](QWidget*) { return QString(); };
        ZtUi().askPage = [](QWidget*, int, int) { return 0; };
    }
    ~RecordedUi() { ZtResetUi(); }
};
