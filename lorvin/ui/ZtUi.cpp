#include "lorvin/ui/ZtUi.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

ZtUiHooks Defaults() {
    ZtUiHooks hooks;
    hooks.messageBox = [](QWidget* parent, const QString& text, const QString& caption) {
        // Texts may hold what a file or a source sent: shown as they are, never as markup.
        QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    hooks.runDialog = [](QDialog& dialog) { return dialog.exec(); };
    hooks.chooseFile = [](QWidget* parent) {
        // "All files": the Windows pattern "*.*" matches every name there, but here it would
        // hide names without a dot, so the pattern (and the text that shows it) is "*".
        return QFileDialog::getOpenFileName(parent, QString(), QString(),
                                            QStringLiteral("Tutti i files (*)"));
    };
    hooks.askPage = [](QWidget* parent, int current, int count) {
        bool ok = false;
        const int page = QInputDialog::getInt(parent, QStringLiteral("Vai alla pagina"),
                                              QStringLiteral("Pagina (1-%1):").arg(count), current,
                                              1, count, 1, &ok);
        return ok ? page : 0;
    };
    hooks.quit = [] { QCoreApplication::quit(); };
    return hooks;
}

}  // namespace

ZtUiHooks& ZtUi() {
    static ZtUiHooks hooks = Defaults();
    return hooks;
}

void ZtResetUi() {
    ZtUi() = Defaults();
}

void ZtShowError(QWidget* parent, const QString& text) {
    ZtUi().messageBox(parent, text, QStringLiteral("Errore"));
}
