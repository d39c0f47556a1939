// The viewer's seams to things that would block or end a test: message boxes, running a modal
// dialog, choosing a file, and ending the program. The defaults show real Qt dialogs and quit
// the application; tests replace the members to record texts and answer dialogs.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QString>
#include <functional>

class QDialog;
class QWidget;

struct ZtUiHooks {
    // A message box with an OK button; the text is plain text, never markup.
    std::function<void(QWidget* parent, const QString& text, const QString& caption)> messageBox;
    // Runs a modal dialog; returns QDialog::Accepted or QDialog::Rejected.
    std::function<int(QDialog& dialog)> runDialog;
    // The open dialog: the chosen file's full name, or an empty text when cancelled.
    std::function<QString(QWidget* parent)> chooseFile;
    // Asks for a page number between 1 and count, proposing current; 0 when cancelled.
    std::function<int(QWidget* parent, int current, int count)> askPage;
    // Ends the application's message loop with code 0.
    std::function<void()> quit;
};

// The process-wide hooks, filled with the defaults on first use.
ZtUiHooks& ZtUi();
// Restores the defaults.
void ZtResetUi();

// A message box captioned "Errore".
void ZtShowError(QWidget* parent, const QString& text);
