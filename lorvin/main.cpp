// The viewer's entry point. A start with a command line first offers it to a running viewer of
// the same user; when one takes it, this start ends with code 0. Otherwise the main window opens
// (with the command line's document, if any) and serves later starts.
//
// LORVIN_SCREENSHOT=<file.png> makes the viewer save a picture of its window shortly after it
// appears and end; scripts/screenshot-lorvin.sh uses it.
#include <QApplication>
#include <QTimer>
#include <cstdlib>

#include "lorvin/TfrmViewerMain.h"
#include "lorvin/ZtCodePage.h"
#include "lorvin/ZtPgThread.h"
#include "lorvin/ZtSingleInstance.h"

int main(int argc, char** argv) {
    const std::string text = ZtJoinArguments(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(TfrmViewerMain::kTitle));
    // A code page the viewer does not know ends it before it opens or hands over anything.
    if (!ZtCheckCodePage(nullptr)) return 1;
    if (!text.empty() && ZtHandOver(text)) return 0;

    int code = 0;
    {
        TfrmViewerMain window;
        ZtInstanceServer server;
        QObject::connect(&server, &ZtInstanceServer::textReceived, &window,
                         [&window](const std::string& received) {
                             window.show();
                             window.raise();
                             window.OpenDocument(received);
                         });
        server.Listen();
        window.show();
        if (!text.empty()) window.OpenDocument(text);

        const QString shot = qEnvironmentVariable("LORVIN_SCREENSHOT");
        if (!shot.isEmpty()) {
            QTimer::singleShot(1500, &window, [&window, shot] {
                window.grab().save(shot, "PNG");
                QApplication::quit();
            });
        }
        code = QApplication::exec();
    }
    // Workers still receiving: their connections are shut down and they end.
    ZtPgThread::StopAll();
    return code;
}
