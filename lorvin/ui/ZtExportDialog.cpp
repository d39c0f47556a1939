/*
 * Asks for a PDF file name and a span of pages. The constructor lays out the widgets and lets the
 * range button enable the two page boxes. The getters work out the answer from the widgets each
 * time they are called, so no result is stored apart. Confirming goes through accept, which closes
 * the dialog only once those getters give a usable answer.
 */
#include "lorvin/ui/ZtExportDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

ZtExportDialog::ZtExportDialog(QWidget* parent, int pages, const QString& file) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Esporta PDF"));
    m_File = new QLineEdit(file, this);
    auto* browse = new QPushButton(QStringLiteral("Sfoglia..."), this);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_File, 1);
    fileRow->addWidget(browse);

    m_All = new QRadioButton(QStringLiteral("Tutte le pagine (%1)").arg(pages), this);
    m_Range = new QRadioButton(QStringLiteral("Pagine da"), this);
    m_All->setChecked(true);
    m_From = new QSpinBox(this);
    m_To = new QSpinBox(this);
    for (QSpinBox* box : {m_From, m_To}) {
        // The upper end is at least 1, so a page count of 0 still leaves a valid range.
        box->setRange(1, std::max(1, pages));
        box->setEnabled(false);
    }
    // The other box starts at its minimum of 1, so a range not yet narrowed covers the whole
    // document.
    m_To->setValue(std::max(1, pages));
    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(m_Range);
    rangeRow->addWidget(m_From);
    rangeRow->addWidget(new QLabel(QStringLiteral("a"), this));
    rangeRow->addWidget(m_To);
    rangeRow->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Esporta"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annulla"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("File:"), fileRow);
    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(m_All);
    column->addLayout(rangeRow);
    column->addWidget(buttons);

    connect(m_Range, &QRadioButton::toggled, this, [this](bool on) {
        m_From->setEnabled(on);
        m_To->setEnabled(on);
    });
    connect(browse, &QPushButton::clicked, this, &ZtExportDialog::Browse);
    connect(buttons, &QDialogButtonBox::accepted, this, &ZtExportDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ZtExportDialog::reject);
    resize(460, sizeHint().height());
}

QString ZtExportDialog::File() const {
    return m_File->text().trimmed();
}

int ZtExportDialog::First() const {
    return m_Range->isChecked() ? m_From->value() : 1;
}

int ZtExportDialog::Last() const {
    // Without a range the boxes' values are ignored: 12 pages give 1 to 12 even when the boxes say
    // 3 and 5.
    return m_Range->isChecked() ? m_To->value() : m_To->maximum();
}

void ZtExportDialog::Browse() {
    const QString chosen =
        QFileDialog::getSaveFileName(this, windowTitle(), File(), QStringLiteral("PDF (*.pdf)"));
    // A cancelled file dialog returns an empty string, and the name typed before then stays.
    if (!chosen.isEmpty()) m_File->setText(chosen);
}

void ZtExportDialog::accept() {
    // Nothing to write to, or a range that holds no page: the dialog stays.
    if (File().isEmpty() || First() > Last()) return;
    QDialog::accept();
}
