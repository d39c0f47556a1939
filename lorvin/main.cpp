// The viewer's entry point: parses the command line into the main window's option set and
// shows the window. A malformed command line is reported in a message box captioned "Errore".
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>

#include "lorvin/ZtParms.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("RiDovazo");

    std::string text;
    for (int i = 1; i < argc; ++i) {
        // Each argument is one token; quoting keeps arguments with blanks together.
        text += std::string(i > 1 ? " " : "") + "\"" + argv[i] + "\"";
    }
    ZtParms parms("RIDOVAZO");
    try {
        parms.parse(text);
    } catch (const ZtParmsError& e) {
        QMessageBox::critical(nullptr, "Errore", QString::fromLocal8Bit(e.what()));
    }

    QMainWindow window;
    window.setWindowTitle("RiDovazo");
    window.show();
    return QApplication::exec();
}
