// ZtExportDialog: where to export a document as PDF, and which pages: all of them, or a range.
// The main window runs it through ZtUi().runDialog and reads the choice back; tests fill the
// fields and accept it as a user would.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QRadioButton;
class QSpinBox;

class ZtExportDialog : public QDialog {
    Q_OBJECT
  public:
    // pages: the document's pages (at least 1); file: the name proposed.
    ZtExportDialog(QWidget* parent, int pages, const QString& file);

    QString File() const;
    // The pages chosen, 1-based and inclusive.
    int First() const;
    int Last() const;

    QLineEdit* m_File;
    QRadioButton* m_All;
    QRadioButton* m_Range;
    QSpinBox* m_From;
    QSpinBox* m_To;

    // Keeps the dialog open while there is no file or the range holds no page.
    void accept() override;

  private:
    void Browse();
};
