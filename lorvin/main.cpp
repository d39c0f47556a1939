// The viewer's entry point. A start with a command line first offers it to a running viewer of
// the same user; when one takes it, this start ends with code 0. Otherwise the main window opens
// (with the command line's document, if any) and serves later starts.
//
// LORVIN_SCREENSHOT=<file.png> makes the viewer save a picture of its window shortly after it
// appears and end; scripts/screenshot-lorvin.sh uses it.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "lorvin/model/ZtArguments.h"
#include "lorvin/model/ZtParms.h"
#include "lorvin/model/ZtSettings.h"
#include "lorvin/ui/TfrmViewerMain.h"
#include "lorvin/ui/ZtCodePage.h"
#include "lorvin/ui/ZtPgThread.h"
#include "lorvin/ui/ZtSingleInstance.h"

namespace {

constexpr const char* help_text =
    "Uso: lorvin [file]\n"
    "       lorvin [-f file] [-r righe] [-il interlinea] [-tag nome] [-dump file]\n"
    "       lorvin -client_host host -client_port porta [-t titolo] [-r righe] [-il interlinea]\n"
    "\n"
    "-f            : apre il documento \"file\"\n"
    "-client_host  : riceve un documento da una sorgente TCP su questo host\n"
    "-client_port  : porta TCP della sorgente\n"
    "-t            : titolo del documento ricevuto\n"
    "-r            : linee per pagina; se 0 interrompe solo con form feed (default: 66)\n"
    "-il           : interlinea iniziale in twips (default: 240)\n"
    "-tag          : opzioni della chiave \"nome\" nella sezione [RIDOVAZO] del file INI\n"
    "-dump         : scrive le opzioni lette nel file (default: ZtParms.debug)\n"
    "\n"
    "Con un viewer gia' aperto, il documento viene aperto in quello.\n"
    "Codici: $LORVIN_CODES (o la chiave codes della sezione [lorvin] del file INI):\n"
    "        lorvin (i codici del viewer, default) o dolm (quelli che stampa dolm)\n"
    "File INI: $LORVIN_INI, $XDG_CONFIG_HOME/zelta/zelta.ini, ~/.config/zelta/zelta.ini,\n"
    "          /etc/zelta/zelta.ini\n"
    "\n"
    "Manuale: man lorvin\n";

// "--help" or "--version" as the only argument: the text on standard output, code 0 (1 when it
// cannot be written). Any other command line is the viewer's own (-1).
int answer_long_option(int argc, char** argv) {
    if (argc != 2) return -1;
    const std::string_view arg = argv[1];
    std::string text;
    if (arg == "--help") {
        text = help_text;
    } else if (arg == "--version") {
        text =
            std::string("lorvin ") + LORVIN_VERSION + "\nBuilt " + __DATE__ + " " + __TIME__ + "\n";
    } else {
        return -1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

// After a hand-over: "-dump" of this start's own command line writes its listing here, in this
// start's folder; the running viewer never writes a file for a hand-over. A malformed command
// line is the running viewer's to report.
void DumpOwnCommandLine(const std::vector<std::string>& arguments, const ZtSettings& settings) {
    try {
        ZtParms("RIDOVAZO", settings.iniPath).parseArguments(arguments, ZtParmsOrigin::commandLine);
    } catch (const ZtParmsError&) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const int code = answer_long_option(argc, argv); code >= 0) return code;
    std::error_code ec;
    const std::vector<std::string> arguments =
        ZtAbsoluteFiles(ZtCommandLine(argc, argv), std::filesystem::current_path(ec).string());
    const ZtSettings settings = ZtReadSettings();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(TfrmViewerMain::kTitle));
    // A code page the viewer does not know ends it before it opens or hands over anything.
    if (!ZtCheckCodePage(nullptr)) return 1;
    if (!arguments.empty() && ZtHandOver(arguments, settings.user)) {
        DumpOwnCommandLine(arguments, settings);
        return 0;
    }

    int code = 0;
    {
        TfrmViewerMain window(settings);
        ZtInstanceServer server;
        QObject::connect(&server, &ZtInstanceServer::argumentsReceived, &window,
                         [&window](const std::vector<std::string>& received) {
                             window.show();
                             window.raise();
                             window.OpenArguments(received, ZtParmsOrigin::outside);
                         });
        server.Listen(settings.user);
        window.show();
        if (!arguments.empty()) window.OpenArguments(arguments, ZtParmsOrigin::commandLine);

        const QString shot = QString::fromLocal8Bit(settings.screenshot);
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
