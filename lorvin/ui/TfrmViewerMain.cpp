#include "lorvin/ui/TfrmViewerMain.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "lorvin/model/ZtParms.h"
#include "lorvin/ui/ZtPgControl.h"
#include "lorvin/ui/ZtUi.h"

namespace {

// Small glyphs drawn in code for the buttons the style has no icon for.
enum class Glyph { Printer, Mail, ZoomIn, ZoomOut, Program };

QIcon DrawGlyph(Glyph glyph) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    switch (glyph) {
        case Glyph::Printer:
            p.setBrush(Qt::white);
            p.drawRect(4, 1, 8, 6);  // paper
            p.setBrush(QColor(150, 150, 150));
            p.drawRoundedRect(1, 6, 14, 6, 1, 1);  // body
            p.setBrush(Qt::white);
            p.drawRect(4, 10, 8, 5);  // sheet out
            p.setPen(QColor(40, 40, 40));
            p.drawLine(5, 12, 11, 12);
            break;
        case Glyph::Mail:
            p.setBrush(QColor(250, 240, 200));
            p.drawRect(1, 3, 14, 10);
            p.drawLine(1, 3, 8, 9);
            p.drawLine(15, 3, 8, 9);
            break;
        case Glyph::ZoomIn:
        case Glyph::ZoomOut:
            p.setBrush(QColor(210, 230, 250));
            p.drawEllipse(1, 1, 10, 10);
            p.setPen(QPen(QColor(40, 40, 40), 2));
            p.drawLine(10, 10, 15, 15);
            p.setPen(QPen(QColor(40, 40, 40), 1.5));
            p.drawLine(3, 6, 9, 6);
            if (glyph == Glyph::ZoomIn) p.drawLine(6, 3, 6, 9);
            break;
        case Glyph::Program:
            p.setBrush(Qt::white);
            p.drawRect(2, 1, 12, 14);
            p.setPen(QColor(60, 90, 160));
            for (int y = 4; y <= 12; y += 2) p.drawLine(4, y, 12, y);
            break;
    }
    return QIcon(pixmap);
}

}  // namespace

TfrmViewerMain::TfrmViewerMain(const ZtSettings& settings, QWidget* parent)
    : QMainWindow(parent), m_settings(settings) {
    setWindowTitle(QString::fromLatin1(kTitle));
    setWindowIcon(DrawGlyph(Glyph::Program));
    setGeometry(186, 106, 558, 363);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_SpeedPanel = new QWidget(central);
    m_SpeedPanel->setFixedHeight(31);
    column->addWidget(m_SpeedPanel);

    QStyle* style = this->style();
    OpenBtn = AddButton(14, style->standardIcon(QStyle::SP_DialogOpenButton), "Apre");
    m_BtnPrint = AddButton(39, DrawGlyph(Glyph::Printer), "Stampa");
    m_BtnMail = AddButton(64, DrawGlyph(Glyph::Mail), "Trasmette");
    m_BtnClose = AddButton(93, style->standardIcon(QStyle::SP_DialogCloseButton), "Chiude");
    m_BtnFirst =
        AddButton(130, style->standardIcon(QStyle::SP_MediaSkipBackward), "Inizio documento");
    m_BtnPrev = AddButton(154, style->standardIcon(QStyle::SP_ArrowLeft), "Pagina precedente");
    m_BtnNext = AddButton(178, style->standardIcon(QStyle::SP_ArrowRight), "Pagina successiva");
    m_BtnLast = AddButton(202, style->standardIcon(QStyle::SP_MediaSkipForward), "Fine documento");
    m_BtnZoomIn = AddButton(238, DrawGlyph(Glyph::ZoomIn), "Ingrandisce|Ingrandisce");
    m_BtnZoomOut = AddButton(263, DrawGlyph(Glyph::ZoomOut), "Riduce|Riduce");

    m_CmbZoom = new QComboBox(m_SpeedPanel);
    m_CmbZoom->setGeometry(293, 4, 113, 21);
    m_CmbZoom->addItems({QStringLiteral("100 %"), QStringLiteral("75 %"), QStringLiteral("50 %"),
                         QStringLiteral("25 %"), QStringLiteral("Larghezza"),
                         QStringLiteral("Pagina intera")});
    m_CmbZoom->setCurrentIndex(-1);

    m_Tabs = new QTabBar(central);
    m_Tabs->setFixedHeight(24);
    m_Tabs->setExpanding(false);
    m_Tabs->setFocusPolicy(Qt::NoFocus);
    m_Tabs->hide();
    column->addWidget(m_Tabs);

    m_DocArea = new QWidget(central);
    auto* stack = new QGridLayout(m_DocArea);
    stack->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_DocArea, 1);
    setCentralWidget(central);

    // The panels show texts as they are, never as markup.
    m_Panel0 = new QLabel(this);
    m_Panel0->setTextFormat(Qt::PlainText);
    m_Panel0->setFixedWidth(150);
    m_Panel1 = new QLabel(this);
    m_Panel1->setTextFormat(Qt::PlainText);
    m_Panel1->setMinimumWidth(50);
    statusBar()->addWidget(m_Panel0);
    statusBar()->addWidget(m_Panel1, 1);
    statusBar()->setSizeGripEnabled(true);

    connect(OpenBtn, &QToolButton::clicked, this, [this] { OpenBtnClick(); });
    connect(m_BtnPrint, &QToolButton::clicked, this, [this] { m_BtnPrintClick(); });
    connect(m_BtnClose, &QToolButton::clicked, this, [this] { m_BtnCloseClick(); });
    connect(m_BtnFirst, &QToolButton::clicked, this, [this] { m_BtnFirstClick(); });
    connect(m_BtnPrev, &QToolButton::clicked, this, [this] { m_BtnPrevClick(); });
    connect(m_BtnNext, &QToolButton::clicked, this, [this] { m_BtnNextClick(); });
    connect(m_BtnLast, &QToolButton::clicked, this, [this] { m_BtnLastClick(); });
    connect(m_BtnZoomIn, &QToolButton::clicked, this, [this] { m_BtnZoomInClick(); });
    connect(m_BtnZoomOut, &QToolButton::clicked, this, [this] { m_BtnZoomOutClick(); });
    connect(m_CmbZoom, &QComboBox::activated, this, [this](int i) { m_CmbZoomChange(i); });
    connect(m_Tabs, &QTabBar::currentChanged, this, [this] { m_TabsChange(); });

    // The idle handler: the page indicator follows the selected document.
    m_IdleTimer = new QTimer(this);
    m_IdleTimer->setInterval(200);
    connect(m_IdleTimer, &QTimer::timeout, this, [this] { Idle(); });
    m_IdleTimer->start();

    UpdateButtons();
}

TfrmViewerMain::~TfrmViewerMain() = default;

QToolButton* TfrmViewerMain::AddButton(int left, const QIcon& icon, const QString& hint) {
    auto* button = new QToolButton(m_SpeedPanel);
    button->setGeometry(left, 3, 25, 25);
    button->setIcon(icon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    // A hint "short|long": the short part is the tooltip, the long part the status bar text.
    const qsizetype bar = hint.indexOf('|');
    button->setToolTip(bar < 0 ? hint : hint.left(bar));
    button->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
    return button;
}

template <typename F>
void TfrmViewerMain::Guarded(F&& action) {
    try {
        action();
    } catch (const std::exception& e) {
        ZtShowError(this, QString::fromLocal8Bit(e.what()));
    }
}

ZtPgControl* TfrmViewerMain::Current() const {
    const int k = m_Tabs->currentIndex();
    return k >= 0 && k < m_Docs.count() ? m_Docs[k] : nullptr;
}

bool TfrmViewerMain::OpenDocument(const std::string& text) {
    return Open([&](ZtParms& parms) { parms.parse(text, ZtParmsOrigin::outside); });
}

bool TfrmViewerMain::OpenArguments(const std::vector<std::string>& arguments,
                                   ZtParmsOrigin origin) {
    return Open([&](ZtParms& parms) { parms.parseArguments(arguments, origin); });
}

template <typename Parse>
bool TfrmViewerMain::Open(Parse&& parse) {
    ZtParms parms("RIDOVAZO", m_settings.iniPath);
    try {
        parse(parms);
    } catch (const std::exception& e) {
        ZtShowError(this, QString::fromLocal8Bit(e.what()));
        return false;
    }
    if (parms.has("-client_host") && parms.has("-client_port")) {
        auto* control = new ZtPgControl(m_DocArea, m_settings);
        control->hide();
        // Queued: the worker's hand-over returns before the control goes.
        connect(
            control, &ZtPgControl::connectionFailed, this,
            [this, control](const QString& message) {
                --m_connecting;
                ShowConnecting();
                delete control;
                ZtShowError(this, message);
            },
            Qt::QueuedConnection);
        connect(control, &ZtPgControl::connectionOpened, this, [this, control] {
            --m_connecting;
            ShowConnecting();
            AddDocument(control);
        });
        ++m_connecting;
        ShowConnecting();
        control->OpenConnection(parms.value("-client_host").value_or(""),
                                ZtDecimal(parms.value("-client_port").value_or("")));
        return true;
    }
    if (!parms.has("-f")) return false;
    auto* control = new ZtPgControl(m_DocArea, m_settings);
    control->hide();
    bool opened = false;
    try {
        opened = control->OpenFile(parms.value("-f").value_or(""), parms);
    } catch (const std::exception& e) {
        ZtShowError(this, QString::fromLocal8Bit(e.what()));
    }
    if (!opened) {
        delete control;
        return false;
    }
    AddDocument(control);
    return true;
}

void TfrmViewerMain::ShowConnecting() {
    if (m_connecting > 0)
        statusBar()->showMessage(QStringLiteral("connecting"));
    else
        statusBar()->clearMessage();
}

void TfrmViewerMain::AddDocument(ZtPgControl* control) {
    m_Docs.add(control);
    static_cast<QGridLayout*>(m_DocArea->layout())->addWidget(control, 0, 0);
    // Only the selected document writes panel 1: a document that fills in the background
    // starts pages too, and its indicator would stand there until the next idle tick.
    connect(control, &ZtPgControl::statusText, this, [this, control](const QString& indicator) {
        if (control == Current()) m_Panel1->setText(indicator);
    });
    connect(
        control, &ZtPgControl::closeRequested, this, [this] { m_BtnCloseClick(); },
        Qt::QueuedConnection);
    // A document stopped at a bound says so on its tab.
    connect(control, &ZtPgControl::limitReached, this, [this, control](const QString& message) {
        for (int i = 0; i < m_Docs.count(); ++i) {
            if (m_Docs[i] != control) continue;
            m_Tabs->setTabText(i, control->Title() + QStringLiteral(" (troncato)"));
            m_Tabs->setTabToolTip(i, message);
        }
    });
    {
        const QSignalBlocker block(m_Tabs);
        m_Tabs->addTab(control->Title());
        m_Tabs->show();
        m_Tabs->setCurrentIndex(m_Tabs->count() - 1);
    }
    m_TabsChange();
}

void TfrmViewerMain::m_TabsChange() {
    const int k = m_Tabs->currentIndex();
    ZtPgControl* selected = nullptr;
    for (int i = 0; i < m_Docs.count(); ++i) {
        if (i == k)
            selected = m_Docs[i];
        else
            m_Docs[i]->hide();
    }
    if (selected) {
        selected->show();
        m_DocArea->layout()->activate();  // the fit factors need the control's size now
        selected->setFocus();
        ApplyZoom(selected->Zoom());
    }
    UpdateButtons();
}

void TfrmViewerMain::ApplyZoom(ZoomValue zoom) {
    ZtPgControl* doc = Current();
    if (!doc) return;
    doc->SetZoom(zoom);
    m_CmbZoom->setCurrentIndex(static_cast<int>(zoom));
}

void TfrmViewerMain::m_CmbZoomChange(int index) {
    ZtPgControl* doc = Current();
    if (!doc || index < 0 || index > zoomFitPage) return;
    ApplyZoom(static_cast<ZoomValue>(index));
    doc->setFocus();
}

void TfrmViewerMain::m_BtnZoomInClick() {
    if (ZtPgControl* doc = Current()) ApplyZoom(ZtZoomIn(doc->Zoom()));
}

void TfrmViewerMain::m_BtnZoomOutClick() {
    if (ZtPgControl* doc = Current()) ApplyZoom(ZtZoomOut(doc->Zoom()));
}

void TfrmViewerMain::GoPage(int kind) {
    if (ZtPgControl* doc = Current()) doc->GoPage(kind);
}

void TfrmViewerMain::m_BtnPrintClick() {
    if (ZtPgControl* doc = Current()) Guarded([&] { doc->Print(m_Printer); });
}

void TfrmViewerMain::OpenBtnClick() {
    const QString file = ZtUi().chooseFile(this);
    if (file.isEmpty()) return;
    // The chosen name is the value of "-f" whatever it holds; it is never read as options.
    OpenArguments({"-f", file.toLocal8Bit().toStdString()}, ZtParmsOrigin::outside);
}

void TfrmViewerMain::m_BtnCloseClick() {
    const int k = m_Tabs->currentIndex();
    if (k < 0 || k >= m_Docs.count()) return;
    ZtPgControl* doc = m_Docs[k];
    m_Docs.remove(k);
    delete doc;
    {
        const QSignalBlocker block(m_Tabs);
        m_Tabs->removeTab(k);
        if (m_Docs.count() > 0) m_Tabs->setCurrentIndex(std::min(k, m_Docs.count() - 1));
    }
    if (m_Docs.count() > 0)
        m_TabsChange();
    else
        m_Tabs->hide();
    UpdateButtons();
}

void TfrmViewerMain::UpdateButtons() {
    const bool any = m_Docs.count() > 0;
    for (QWidget* w : {static_cast<QWidget*>(m_BtnFirst), static_cast<QWidget*>(m_BtnPrev),
                       static_cast<QWidget*>(m_BtnNext), static_cast<QWidget*>(m_BtnLast),
                       static_cast<QWidget*>(m_BtnClose), static_cast<QWidget*>(m_BtnPrint),
                       static_cast<QWidget*>(m_BtnMail), static_cast<QWidget*>(m_CmbZoom),
                       static_cast<QWidget*>(m_BtnZoomIn), static_cast<QWidget*>(m_BtnZoomOut)})
        w->setEnabled(any);
    OpenBtn->setEnabled(true);
}

void TfrmViewerMain::Idle() {
    if (ZtPgControl* doc = Current())
        doc->ShowPageNumber();
    else
        m_Panel1->clear();
}

bool TfrmViewerMain::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        m_Panel0->setText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void TfrmViewerMain::keyPressEvent(QKeyEvent* event) {
    // An Escape that reaches the window itself (no document view has the focus) ends the program.
    if (event->key() == Qt::Key_Escape) {
        ZtUi().quit();
        return;
    }
    QMainWindow::keyPressEvent(event);
}
