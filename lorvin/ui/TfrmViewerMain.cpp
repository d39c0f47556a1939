/*
 * Builds the viewer's main window and routes its buttons, menus and shortcuts to the document of
 * the current tab. Open parses a request into ZtParms and goes on to OpenConnection or OpenFile,
 * which on success lead to AddDocument. m_Docs and the tabs of m_Tabs share their order, so index
 * k means the same document in both, and code that changes them blocks the tab bar's signals until
 * they match again. m_TabsChange then shows the selected control and brings zoom, search and title
 * into line with it. UpdateButtons derives what is enabled from m_Docs and Current.
 */
#include "lorvin/ui/TfrmViewerMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "lorvin/model/ZtParms.h"
#include "lorvin/ui/ZtExportDialog.h"
#include "lorvin/ui/ZtFinder.h"
#include "lorvin/ui/ZtPgControl.h"
#include "lorvin/ui/ZtUi.h"

namespace {

// Small glyphs drawn in code for the buttons the style has no icon for.
enum class Glyph { Printer, Mail, ZoomIn, ZoomOut, Program };

// Paints on a transparent 16 by 16 pixmap. Shapes drawn later cover earlier ones, so the order
// within a case is part of the picture.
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
            // The body starts at y 6 and the paper reaches to 7, so the body hides the paper's
            // lower edge.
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
            // Both zoom glyphs share the lens and the horizontal bar; the upright bar turns the
            // minus into a plus.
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

// The zoom list and the menu's zoom entries, largest first.
struct ZoomItem {
    ZoomValue zoom;
    const char* text;
};
// The position in this table is also the position in m_CmbZoom, which the constructor fills in the
// same order; ZoomIndex relies on that. BuildMenus puts a separator before zoomFitWidth, so the
// fixed percentages must stay above the two fit entries.
constexpr ZoomItem zoom_items[] = {
    {zoom400, "400 %"},
    {zoom300, "300 %"},
    {zoom200, "200 %"},
    {zoom150, "150 %"},
    {zoom125, "125 %"},
    {zoomNone, "100 %"},
    {zoom75, "75 %"},
    {zoom50, "50 %"},
    {zoom25, "25 %"},
    {zoomFitWidth, "Larghezza"},
    {zoomFitPage, "Pagina intera"},
};

// Gives the position in zoom_items, or -1 for a value not listed: zoomNone stands sixth and gives
// 5. The combo box takes -1 as no selection, and RestoreState uses it to refuse a stored number
// that is no zoom.
int ZoomIndex(ZoomValue zoom) {
    for (int i = 0; i < static_cast<int>(std::size(zoom_items)); ++i)
        if (zoom_items[i].zoom == zoom) return i;
    return -1;
}

// The options the viewer reads; any other is stored without effect, and named to the user.
bool KnownOption(const std::string& name) {
    // Names must match in full, dash included; name == k compares the characters, not the
    // pointers.
    static const char* const known[] = {"-f", "-client_host", "-client_port", "-t",
                                        "-@", "-r",           "-il",          "-dump"};
    return std::find_if(std::begin(known), std::end(known),
                        [&](const char* k) { return name == k; }) != std::end(known);
}

}  // namespace

// The order of the parts matters: AddButton needs m_SpeedPanel, UpdateButtons needs the menu
// actions and the find bar, and RestoreState fills m_MenuRecent, which BuildMenus makes. The
// widgets get a parent here, so Qt deletes them with the window.
TfrmViewerMain::TfrmViewerMain(const ZtSettings& settings, QWidget* parent)
    : QMainWindow(parent), m_settings(settings) {
    setWindowTitle(QString::fromLatin1(kTitle));
    setWindowIcon(DrawGlyph(Glyph::Program));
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
    // Positions are pixels, with no layout: buttons are 25 wide, so 14, 39 and 64 touch, while the
    // step from 64 to 93 leaves a gap of 4 between groups.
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
    for (const ZoomItem& item : zoom_items)
        m_CmbZoom->addItem(QString::fromUtf8(item.text), static_cast<int>(item.zoom));
    m_CmbZoom->setMaxVisibleItems(static_cast<int>(std::size(zoom_items)));
    // Filling an empty combo box selects its first entry; with no document open, none may show as
    // chosen.
    m_CmbZoom->setCurrentIndex(-1);

    m_Tabs = new QTabBar(central);
    m_Tabs->setFixedHeight(24);
    m_Tabs->setExpanding(false);
    // A click on a tab does not take the keyboard focus for the tab bar.
    m_Tabs->setFocusPolicy(Qt::NoFocus);
    m_Tabs->hide();
    column->addWidget(m_Tabs);

    m_DocArea = new QWidget(central);
    auto* stack = new QGridLayout(m_DocArea);
    stack->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_DocArea, 1);
    m_FindBar = BuildFindBar(central);
    column->addWidget(m_FindBar);
    setCentralWidget(central);

    // The panels show texts as they are, never as markup.
    m_Panel0 = new QLabel(this);
    m_Panel0->setTextFormat(Qt::PlainText);
    m_Panel0->setFixedWidth(150);
    m_Panel1 = new QLabel(this);
    m_Panel1->setTextFormat(Qt::PlainText);
    m_Panel1->setMinimumWidth(50);
    m_PanelFind = new QLabel(this);
    m_PanelFind->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(m_Panel0);
    statusBar()->addWidget(m_Panel1, 1);
    // A permanent widget stays visible while showMessage covers the two panels added before it.
    statusBar()->addPermanentWidget(m_PanelFind);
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
    // "activated" comes only for a choice by the user, so the setCurrentIndex calls in ApplyZoom
    // and UpdateButtons do not lead back here.
    connect(m_CmbZoom, &QComboBox::activated, this, [this](int i) { m_CmbZoomChange(i); });
    // Fires for a click on another tab, but also when adding or removing a tab changes the current
    // one, which is why AddDocument and m_BtnCloseClick block it while they work.
    connect(m_Tabs, &QTabBar::currentChanged, this, [this] { m_TabsChange(); });

    BuildMenus();

    // The idle handler: the page indicator follows the selected document.
    m_IdleTimer = new QTimer(this);
    m_IdleTimer->setInterval(200);
    connect(m_IdleTimer, &QTimer::timeout, this, [this] { Idle(); });
    m_IdleTimer->start();

    // After BuildMenus, since it fills the menu of recent files.
    RestoreState();
    UpdateButtons();
    for (const std::string& warning : m_settings.warnings)
        statusBar()->showMessage(QString::fromLocal8Bit(warning), 15000);
}

// Saves here as well as in closeEvent, so a window destroyed without being closed writes its state
// too.
TfrmViewerMain::~TfrmViewerMain() {
    SaveState();
}

// Handlers are members without parameters; the lambda drops the checked flag that "triggered"
// passes. Entries that need an argument or another target, such as the zoom values, are connected
// by hand in BuildMenus.
QAction* TfrmViewerMain::AddAction(QMenu* menu, const QString& text, const QKeySequence& key,
                                   void (TfrmViewerMain::*handler)()) {
    QAction* action = menu->addAction(text);
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return action;
}

void TfrmViewerMain::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    m_ActOpen = AddAction(file, QStringLiteral("&Apri..."), QKeySequence::Open,
                          &TfrmViewerMain::OpenBtnClick);
    m_MenuRecent = file->addMenu(QStringLiteral("File &recenti"));
    file->addSeparator();
    m_ActPrint = AddAction(file, QStringLiteral("&Stampa..."), QKeySequence::Print,
                           &TfrmViewerMain::m_BtnPrintClick);
    m_ActExport =
        AddAction(file, QStringLiteral("&Esporta PDF..."),
                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), &TfrmViewerMain::ExportClick);
    file->addSeparator();
    m_ActClose = AddAction(file, QStringLiteral("&Chiudi"), QKeySequence(Qt::CTRL | Qt::Key_W),
                           &TfrmViewerMain::m_BtnCloseClick);
    m_ActQuit = file->addAction(QStringLiteral("&Esci"));
    m_ActQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m_ActQuit, &QAction::triggered, this, [] { ZtUi().quit(); });

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Modifica"));
    m_ActCopy =
        AddAction(edit, QStringLiteral("&Copia"), QKeySequence::Copy, &TfrmViewerMain::CopyClick);
    edit->addSeparator();
    m_ActFind = AddAction(edit, QStringLiteral("&Trova..."), QKeySequence::Find,
                          &TfrmViewerMain::FindClick);
    m_ActFindNext = AddAction(edit, QStringLiteral("Trova &successivo"), QKeySequence(Qt::Key_F3),
                              &TfrmViewerMain::FindNextClick);
    m_ActFindPrev =
        AddAction(edit, QStringLiteral("Trova &precedente"), QKeySequence(Qt::SHIFT | Qt::Key_F3),
                  &TfrmViewerMain::FindPreviousClick);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&Visualizza"));
    m_ActZoomIn = AddAction(view, QStringLiteral("&Ingrandisci"), QKeySequence::ZoomIn,
                            &TfrmViewerMain::m_BtnZoomInClick);
    // Ctrl+plus is Ctrl+= on keyboards where "+" needs Shift.
    m_ActZoomIn->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    m_ActZoomOut = AddAction(view, QStringLiteral("&Riduci"), QKeySequence::ZoomOut,
                             &TfrmViewerMain::m_BtnZoomOutClick);
    m_ActZoomReset = view->addAction(QStringLiteral("&Dimensioni reali"));
    m_ActZoomReset->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    connect(m_ActZoomReset, &QAction::triggered, this, [this] { ApplyZoom(zoomNone); });
    view->addSeparator();
    // The group is exclusive by default, so at most one zoom entry is checked. ApplyZoom finds
    // that entry through the value kept in its data.
    m_ZoomGroup = new QActionGroup(this);
    for (const ZoomItem& item : zoom_items) {
        if (item.zoom == zoomFitWidth) view->addSeparator();
        QAction* action =
            view->addAction(item.zoom == zoomFitWidth  ? QStringLiteral("&Larghezza pagina")
                            : item.zoom == zoomFitPage ? QStringLiteral("&Pagina intera")
                                                       : QString::fromUtf8(item.text));
        action->setCheckable(true);
        action->setData(static_cast<int>(item.zoom));
        m_ZoomGroup->addAction(action);
        const ZoomValue zoom = item.zoom;
        connect(action, &QAction::triggered, this, [this, zoom] { ApplyZoom(zoom); });
    }

    view->addSeparator();
    m_ActDolmCodes = view->addAction(QStringLiteral("Codici di &dolm"));
    m_ActDolmCodes->setCheckable(true);
    m_ActDolmCodes->setStatusTip(
        QStringLiteral("Legge il documento con i codici di controllo che stampa dolm"));
    // "triggered" does not come from the setChecked in UpdateButtons, so showing a document's
    // codes does not set them again.
    connect(m_ActDolmCodes, &QAction::triggered, this, [this](bool on) { CodesClick(on); });

    QMenu* go = menuBar()->addMenu(QStringLiteral("V&ai"));
    m_ActGoPage = AddAction(go, QStringLiteral("&Pagina..."), QKeySequence(Qt::CTRL | Qt::Key_G),
                            &TfrmViewerMain::GoToPageClick);
    go->addSeparator();
    m_ActFirst = AddAction(go, QStringLiteral("P&rima pagina"),
                           QKeySequence(Qt::CTRL | Qt::Key_Home), &TfrmViewerMain::m_BtnFirstClick);
    m_ActPrev = AddAction(go, QStringLiteral("Pagina pr&ecedente"),
                          QKeySequence(Qt::CTRL | Qt::Key_PageUp), &TfrmViewerMain::m_BtnPrevClick);
    m_ActNext =
        AddAction(go, QStringLiteral("Pagina s&uccessiva"),
                  QKeySequence(Qt::CTRL | Qt::Key_PageDown), &TfrmViewerMain::m_BtnNextClick);
    m_ActLast = AddAction(go, QStringLiteral("&Ultima pagina"),
                          QKeySequence(Qt::CTRL | Qt::Key_End), &TfrmViewerMain::m_BtnLastClick);
}

// The bar starts hidden, and hidden means no search: FindInCurrent then takes the text as empty.
// The arrow buttons, Enter and F3 end in FindStep, while a change of the text or the case goes to
// FindInCurrent.
QWidget* TfrmViewerMain::BuildFindBar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 3, 6, 3);
    m_FindText = new QLineEdit(bar);
    m_FindText->setClearButtonEnabled(true);
    m_FindText->setPlaceholderText(QStringLiteral("Testo da cercare"));
    m_FindText->installEventFilter(this);  // Escape closes the bar
    auto* previous = new QToolButton(bar);
    previous->setArrowType(Qt::UpArrow);
    previous->setToolTip(QStringLiteral("Trova precedente (Maiusc+F3)"));
    auto* next = new QToolButton(bar);
    next->setArrowType(Qt::DownArrow);
    next->setToolTip(QStringLiteral("Trova successivo (F3)"));
    m_FindCase = new QCheckBox(QStringLiteral("Maiuscole/minuscole"), bar);
    auto* close = new QToolButton(bar);
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("Chiude la ricerca (Esc)"));
    row->addWidget(new QLabel(QStringLiteral("Trova:"), bar));
    row->addWidget(m_FindText, 1);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(m_FindCase);
    row->addWidget(close);
    bar->hide();

    // Incremental: every change of the text or of the case searches again.
    connect(m_FindText, &QLineEdit::textChanged, this, [this] { FindInCurrent(); });
    connect(m_FindCase, &QCheckBox::toggled, this, [this] { FindInCurrent(); });
    // Enter goes forward and Shift+Enter back, as F3 and Shift+F3 do.
    connect(m_FindText, &QLineEdit::returnPressed, this, [this] {
        (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) ? FindPreviousClick()
                                                                   : FindNextClick();
    });
    connect(next, &QToolButton::clicked, this, [this] { FindNextClick(); });
    connect(previous, &QToolButton::clicked, this, [this] { FindPreviousClick(); });
    connect(close, &QToolButton::clicked, this, [this] { HideFindBar(); });
    return bar;
}

// The bar must be hidden first, because FindInCurrent reads its visibility to decide whether there
// is a text to search for.
void TfrmViewerMain::HideFindBar() {
    m_FindBar->hide();
    FindInCurrent();  // without the bar, no marks
    if (ZtPgControl* doc = Current()) doc->setFocus();
}

// Shows the bar before FindInCurrent, which would otherwise search for nothing. The old text comes
// back selected, so typing replaces it and Enter goes on with it.
void TfrmViewerMain::FindClick() {
    if (!Current()) return;
    m_FindBar->show();
    m_FindText->setFocus(Qt::ShortcutFocusReason);
    m_FindText->selectAll();
    FindInCurrent();
}

// Brings the current document's search into line with the bar. Each document has its own Finder
// with its text and case, so after a switch of tabs or a closed bar the two can differ, and only
// then is Find called. The status is refreshed either way, as it may still be that of another
// document.
void TfrmViewerMain::FindInCurrent() {
    ZtPgControl* doc = Current();
    if (!doc) return;
    const QString text = m_FindBar->isVisible() ? m_FindText->text() : QString();
    if (text != doc->Finder().Text() || m_FindCase->isChecked() != doc->Finder().CaseSensitive())
        doc->Find(text, m_FindCase->isChecked());
    ShowFindStatus();
}

void TfrmViewerMain::FindNextClick() {
    FindStep(true);
}

void TfrmViewerMain::FindPreviousClick() {
    FindStep(false);
}

// Steps to the next or the previous hit. FindInCurrent runs first, so the step is taken with the
// text and case the bar holds; when they are unchanged it starts no new search.
void TfrmViewerMain::FindStep(bool forward) {
    ZtPgControl* doc = Current();
    if (!doc) return;
    // Without a text to find yet, F3 asks for one.
    if (!m_FindBar->isVisible() || m_FindText->text().isEmpty()) {
        FindClick();
        return;
    }
    FindInCurrent();
    forward ? doc->FindNext() : doc->FindPrevious();
}

// An empty text clears the panel when the bar is hidden or no document is open.
void TfrmViewerMain::ShowFindStatus() {
    const ZtPgControl* doc = Current();
    m_PanelFind->setText(doc && m_FindBar->isVisible() ? doc->FindStatus() : QString());
}

void TfrmViewerMain::CopyClick() {
    if (ZtPgControl* doc = Current()) doc->CopySelection();
}

// The click has already flipped the check mark when this runs. If SetCodes refuses, UpdateButtons
// reads the codes back from the document and puts the mark right.
void TfrmViewerMain::CodesClick(bool dolm) {
    ZtPgControl* doc = Current();
    if (!doc) return;
    if (!doc->SetCodes(dolm ? ZtCodes::dolm : ZtCodes::lorvin))
        ZtShowError(this, QStringLiteral("Il documento è troppo grande per essere riletto: "
                                         "riaprirlo con LORVIN_CODES"));
    UpdateButtons();
}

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

// An exception must not leave a slot and pass through Qt's event loop, so printing and exporting
// run in here and a failure becomes an error box.
template <typename F>
void TfrmViewerMain::Guarded(F&& action) {
    try {
        action();
    } catch (const std::exception& e) {
        ZtShowError(this, QString::fromLocal8Bit(e.what()));
    }
}

// Null when no tab is current (index -1) or when the tab bar's index has no document in m_Docs, so
// callers test the result before use.
ZtPgControl* TfrmViewerMain::Current() const {
    const int k = m_Tabs->currentIndex();
    return k >= 0 && k < m_Docs.count() ? m_Docs[k] : nullptr;
}

// Takes the options as one text, which ZtParms::parse splits; OpenArguments takes them already
// split.
bool TfrmViewerMain::OpenDocument(const std::string& text) {
    return Open([&](ZtParms& parms) { parms.parse(text, ZtParmsOrigin::outside); });
}

bool TfrmViewerMain::OpenArguments(const std::vector<std::string>& arguments,
                                   ZtParmsOrigin origin) {
    // "lorvin report.prn": the one argument is the file, as the desktop and every viewer take it.
    if (arguments.size() == 1 && !arguments[0].empty() && arguments[0][0] != '-') {
        // {"report.prn"} becomes {"-f", "report.prn"}. A single argument that begins with '-' does
        // not come here and is read as an option.
        const std::vector<std::string> file = {"-f", arguments[0]};
        return Open([&](ZtParms& parms) { parms.parseArguments(file, origin); });
    }
    return Open([&](ZtParms& parms) { parms.parseArguments(arguments, origin); });
}

// The common path of opening: the caller's parse fills parms, and a text that cannot be parsed
// ends in an error box and false. True means that a file was opened or, for a connection, only
// that the attempt began.
template <typename Parse>
bool TfrmViewerMain::Open(Parse&& parse) {
    ZtParms parms("RIDOVAZO", m_settings.iniPath);
    try {
        parse(parms);
    } catch (const std::exception& e) {
        ZtShowError(this, QString::fromLocal8Bit(e.what()));
        return false;
    }
    WarnUnknownOptions(parms);
    // Host and port must both be given. With one alone the request is treated as a file, and
    // without "-f" it opens nothing.
    if (parms.has("-client_host") && parms.has("-client_port")) return OpenConnection(parms);
    return OpenFile(parms);
}

// Only tells the user: parms is left as it is and the opening goes on. The wording follows the
// count, one name or several joined by spaces.
void TfrmViewerMain::WarnUnknownOptions(const ZtParms& parms) {
    QStringList unknown;
    for (const ZtParms::Option& option : parms.options())
        if (!KnownOption(option.name)) unknown << QString::fromLocal8Bit(option.name);
    if (unknown.isEmpty()) return;
    statusBar()->showMessage(
        (unknown.size() == 1 ? QStringLiteral("Opzione sconosciuta, ignorata: ")
                             : QStringLiteral("Opzioni sconosciute, ignorate: ")) +
            unknown.join(QLatin1Char(' ')),
        15000);
}

// Returns before the outcome is known; that arrives later as connectionFailed or connectionOpened,
// and the control has no tab until then. Both handlers lower m_connecting, so one attempt must
// give exactly one of the two signals or the count drifts.
bool TfrmViewerMain::OpenConnection(const ZtParms& parms) {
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
    // Not queued, unlike the handler above: this one keeps the control, and its tab is there
    // before the emission ends.
    connect(control, &ZtPgControl::connectionOpened, this, [this, control] {
        --m_connecting;
        ShowConnecting();
        AddDocument(control);
        if (control->Failure().isEmpty()) return;
        // The tab tells of the failure; the box comes once the worker's hand-over is over.
        const int i = m_Docs.indexOf(control);
        m_Tabs->setTabText(i, control->Title() + QStringLiteral(" (errore)"));
        m_Tabs->setTabToolTip(i, control->Failure());
        // The message is copied into the lambda, because the control may be gone when the timer
        // fires.
        QTimer::singleShot(0, this,
                           [this, message = control->Failure()] { ZtShowError(this, message); });
    });
    // Counted before the call, so a signal sent from within OpenConnection finds the attempt
    // already counted.
    ++m_connecting;
    ShowConnecting();
    control->OpenConnection(parms.value("-client_host").value_or(""),
                            ZtDecimal(parms.value("-client_port").value_or("")));
    return true;
}

bool TfrmViewerMain::OpenFile(const ZtParms& parms) {
    // "-f" without a name (the desktop entry's "-f %f" with no file) opens nothing.
    const std::string path = parms.value("-f").value_or("");
    if (path.empty()) return false;
    auto* control = new ZtPgControl(m_DocArea, m_settings);
    control->hide();
    // Stays false after an exception too, so a throw and a plain refusal share the cleanup below.
    // The control has no tab yet and is in no list, so deleting it is enough.
    bool opened = false;
    try {
        opened = control->OpenFile(path, parms);
    } catch (const std::exception& e) {
        ZtShowError(this, QString::fromLocal8Bit(e.what()));
    }
    if (!opened) {
        delete control;
        return false;
    }
    AddDocument(control);
    // Stored as an absolute path, so the entry still finds the file when the viewer is next
    // started in another folder.
    AddRecent(QFileInfo(QString::fromLocal8Bit(path)).absoluteFilePath());
    return true;
}

// Several connections may be under way at once, so the message goes only when the last of them is
// settled.
void TfrmViewerMain::ShowConnecting() {
    if (m_connecting > 0)
        statusBar()->showMessage(QStringLiteral("connecting"));
    else
        statusBar()->clearMessage();
}

void TfrmViewerMain::AddDocument(ZtPgControl* control) {
    control->SetZoom(m_NewZoom);
    m_Docs.add(control);
    // All documents sit in the same grid cell, and m_TabsChange keeps just the selected one
    // visible. The cast holds because the constructor gives m_DocArea a QGridLayout.
    static_cast<QGridLayout*>(m_DocArea->layout())->addWidget(control, 0, 0);
    // Only the selected document writes panel 1: a document that fills in the background
    // starts pages too, and its indicator would stand there until the next idle tick.
    connect(control, &ZtPgControl::statusText, this, [this, control](const QString& indicator) {
        if (control == Current()) m_Panel1->setText(indicator);
    });
    // Queued because m_BtnCloseClick may delete the very control that sends the signal.
    connect(
        control, &ZtPgControl::closeRequested, this, [this] { m_BtnCloseClick(); },
        Qt::QueuedConnection);
    connect(control, &ZtPgControl::findChanged, this, [this, control] {
        if (control == Current()) ShowFindStatus();
    });
    // A document in the background may send this too; UpdateButtons asks the current one, so the
    // state stays right.
    connect(control, &ZtPgControl::selectionChanged, this, [this] { UpdateButtons(); });
    // A document stopped at a bound says so on its tab.
    connect(control, &ZtPgControl::limitReached, this, [this, control](const QString& message) {
        // The index is looked up when the signal comes and not captured, since closing other tabs
        // shifts it.
        for (int i = 0; i < m_Docs.count(); ++i) {
            if (m_Docs[i] != control) continue;
            m_Tabs->setTabText(i, control->Title() + QStringLiteral(" (troncato)"));
            m_Tabs->setTabToolTip(i, message);
        }
    });
    {
        // The first addTab makes its tab current, and setCurrentIndex may change it again; each
        // would call m_TabsChange. Blocked, they leave it to the single call below, once the tab
        // is complete.
        const QSignalBlocker block(m_Tabs);
        m_Tabs->addTab(control->Title());
        m_Tabs->show();
        m_Tabs->setCurrentIndex(m_Tabs->count() - 1);
    }
    m_TabsChange();
}

// Hides the other documents, shows the selected one and applies its own zoom again, which sets the
// zoom list and the menu marks. ApplyZoom also stores that zoom in m_NewZoom, so the next document
// opened starts with the zoom of the tab last shown or changed.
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
        FindInCurrent();
    }
    UpdateButtons();
    UpdateTitle();
}

void TfrmViewerMain::UpdateTitle() {
    const ZtPgControl* doc = Current();
    const QString program = QString::fromLatin1(kTitle);
    setWindowTitle(doc ? doc->Title() + QStringLiteral(" - ") + program : program);
}

// Keeps four things in agreement: the document, the zoom list, the menu marks and m_NewZoom, which
// new documents start with and SaveState stores. A value missing from zoom_items would leave the
// list without a selection and no entry checked.
void TfrmViewerMain::ApplyZoom(ZoomValue zoom) {
    ZtPgControl* doc = Current();
    if (!doc) return;
    doc->SetZoom(zoom);
    m_CmbZoom->setCurrentIndex(ZoomIndex(zoom));
    for (QAction* action : m_ZoomGroup->actions())
        action->setChecked(action->data().toInt() == static_cast<int>(zoom));
    m_NewZoom = zoom;
}

void TfrmViewerMain::m_CmbZoomChange(int index) {
    ZtPgControl* doc = Current();
    // -1 or an index past the end has no entry, and so no zoom to apply.
    if (!doc || index < 0 || index >= m_CmbZoom->count()) return;
    // The entry's data holds the ZoomValue; the index is only its place in the list. The focus
    // then returns to the document, so keys reach it and not the list.
    ApplyZoom(static_cast<ZoomValue>(m_CmbZoom->itemData(index).toInt()));
    doc->setFocus();
}

void TfrmViewerMain::m_BtnZoomInClick() {
    // The next step is chosen from the view's m_factor, not from the ZoomValue last set, so it can
    // start from a fit zoom as well.
    if (ZtPgControl* doc = Current()) ApplyZoom(ZtZoomIn(doc->View().m_factor));
}

void TfrmViewerMain::m_BtnZoomOutClick() {
    if (ZtPgControl* doc = Current()) ApplyZoom(ZtZoomOut(doc->View().m_factor));
}

void TfrmViewerMain::GoPage(int kind) {
    if (ZtPgControl* doc = Current()) doc->GoPage(kind);
}

void TfrmViewerMain::GoToPageClick() {
    ZtPgControl* doc = Current();
    if (!doc || doc->Document().LineCount() == 0) return;
    // While a file is still read, any page may be asked for; the view waits for it.
    const ZtReadProgress progress = doc->Document().Progress();
    const int pages = progress.complete ? static_cast<int>(progress.pages) : 999999999;
    // TopPage counts from 0, the question and GoToPage from 1: a TopPage of 4 is offered as 5. An
    // answer of 0 or less leaves the view where it is.
    const int page = ZtUi().askPage(this, doc->TopPage() + 1, pages);
    if (page > 0) doc->GoToPage(page);
    doc->setFocus();
}

void TfrmViewerMain::m_BtnPrintClick() {
    if (ZtPgControl* doc = Current()) Guarded([&] { doc->Print(m_Printer); });
}

// WaitRead must come before the line and page counts are asked for, or a file still being read
// would give those of its first part. The dialog then settles the file and the range, and Guarded
// shows what ExportPdf throws.
void TfrmViewerMain::ExportClick() {
    ZtPgControl* doc = Current();
    if (!doc) return;
    doc->Document().WaitRead();  // the range is of the whole document
    if (doc->Document().LineCount() == 0) {
        ZtShowError(this, QStringLiteral("Niente da esportare"));
        return;
    }
    // The document's own name with ".pdf", beside it for a file, in the home folder otherwise.
    const QString path = QString::fromLocal8Bit(doc->Document().Path());
    // completeBaseName drops just the last suffix: /tmp/list.1.prn proposes /tmp/list.1.pdf. A
    // document without a path lends its title as the name, so the title "Stampa" proposes
    // Stampa.pdf in the home folder.
    const QFileInfo source(path.isEmpty() ? QDir::home().filePath(doc->Title()) : path);
    const QString proposed =
        source.dir().filePath(source.completeBaseName() + QStringLiteral(".pdf"));
    ZtExportDialog dialog(this, static_cast<int>(doc->Document().PageCount()), proposed);
    if (ZtUi().runDialog(dialog) != QDialog::Accepted) return;
    Guarded([&] { doc->ExportPdf(dialog.File(), dialog.First(), dialog.Last()); });
}

void TfrmViewerMain::OpenBtnClick() {
    const QString file = ZtUi().chooseFile(this);
    if (file.isEmpty()) return;
    // The chosen name is the value of "-f" whatever it holds; it is never read as options.
    OpenArguments({"-f", file.toLocal8Bit().toStdString()}, ZtParmsOrigin::outside);
}

// The document leaves m_Docs and is deleted before its tab goes. The tab bar's signals are blocked
// meanwhile, so m_TabsChange does not run while the two lists differ.
void TfrmViewerMain::m_BtnCloseClick() {
    const int k = m_Tabs->currentIndex();
    if (k < 0 || k >= m_Docs.count()) return;
    ZtPgControl* doc = m_Docs[k];
    m_Docs.remove(k);
    delete doc;
    {
        const QSignalBlocker block(m_Tabs);
        m_Tabs->removeTab(k);
        // The tab that followed moves into place k; when the last one was closed, the new last is
        // taken. Closing tab 2 of 0 to 2 leaves two, and min(2, 1) selects 1.
        if (m_Docs.count() > 0) m_Tabs->setCurrentIndex(std::min(k, m_Docs.count() - 1));
    }
    if (m_Docs.count() > 0)
        m_TabsChange();
    else
        m_Tabs->hide();
    UpdateButtons();
    UpdateTitle();
}

// Works out each state anew from m_Docs and Current instead of tracking changes, so it can be
// called after any of them and as often as needed.
void TfrmViewerMain::UpdateButtons() {
    const bool any = m_Docs.count() > 0;
    // The casts give the list one element type, as tool buttons and the combo box meet only in
    // QWidget.
    for (QWidget* w : {static_cast<QWidget*>(m_BtnFirst), static_cast<QWidget*>(m_BtnPrev),
                       static_cast<QWidget*>(m_BtnNext), static_cast<QWidget*>(m_BtnLast),
                       static_cast<QWidget*>(m_BtnClose), static_cast<QWidget*>(m_BtnPrint),
                       static_cast<QWidget*>(m_BtnMail), static_cast<QWidget*>(m_CmbZoom),
                       static_cast<QWidget*>(m_BtnZoomIn), static_cast<QWidget*>(m_BtnZoomOut)})
        w->setEnabled(any);
    OpenBtn->setEnabled(true);
    for (QAction* a : {m_ActPrint, m_ActExport, m_ActClose, m_ActZoomIn, m_ActZoomOut,
                       m_ActZoomReset, m_ActGoPage, m_ActFirst, m_ActPrev, m_ActNext, m_ActLast,
                       m_ActFind, m_ActFindNext, m_ActFindPrev})
        a->setEnabled(any);
    const ZtPgControl* doc = Current();
    m_ActCopy->setEnabled(doc && doc->HasSelection());
    m_ActDolmCodes->setEnabled(doc && doc->CanChangeCodes());
    m_ActDolmCodes->setChecked(doc && doc->Codes() == ZtCodes::dolm);
    // With the last document gone the bar is hidden directly; there is no document left whose
    // marks HideFindBar would have to clear.
    if (!any) {
        m_FindBar->hide();
        m_PanelFind->clear();
    }
    m_ZoomGroup->setEnabled(any);
    // No zoom applies without a document, but m_NewZoom keeps the last one for the next document
    // and for SaveState.
    if (!any) {
        for (QAction* action : m_ZoomGroup->actions()) action->setChecked(false);
        m_CmbZoom->setCurrentIndex(-1);
    }
}

void TfrmViewerMain::Idle() {
    if (ZtPgControl* doc = Current())
        doc->ShowPageNumber();
    else
        m_Panel1->clear();
}

void TfrmViewerMain::RestoreState() {
    // The first size: a good part of the screen, so a page shows at 100 % where it can.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Three quarters of the width and four fifths of the height, at least 800 by 600 but no more
    // than the screen has. 1920 by 1040 gives 1440 by 832; a width of 640 gives max(480, 800) =
    // 800, cut back to 640.
    const QSize first(std::min(area.width(), std::max(area.width() * 3 / 4, 800)),
                      std::min(area.height(), std::max(area.height() * 4 / 5, 600)));
    resize(first);
    move(area.center() - QPoint(first.width() / 2, first.height() / 2));
    // Without a path m_State stays null; SaveState and AddRecent test it and then write nothing,
    // and the recent files last only for this run.
    if (m_settings.statePath.empty()) return;
    m_State = std::make_unique<QSettings>(QString::fromLocal8Bit(m_settings.statePath),
                                          QSettings::IniFormat);
    const QByteArray geometry = m_State->value(QStringLiteral("window/geometry")).toByteArray();
    // Comes after the resize and move above, so a stored geometry wins over the first size.
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const int zoom = m_State->value(QStringLiteral("view/zoom"), zoomNone).toInt();
    // The number comes from a file and may be anything; one that is not in zoom_items leaves
    // m_NewZoom as it was.
    if (ZoomIndex(static_cast<ZoomValue>(zoom)) >= 0) m_NewZoom = static_cast<ZoomValue>(zoom);
    m_Recent = m_State->value(QStringLiteral("recent/files")).toStringList();
    if (m_Recent.size() > kRecentFiles)
        m_Recent.erase(m_Recent.begin() + kRecentFiles, m_Recent.end());
    FillRecentMenu();
}

void TfrmViewerMain::SaveState() {
    if (!m_State) return;
    m_State->setValue(QStringLiteral("window/geometry"), saveGeometry());
    m_State->setValue(QStringLiteral("view/zoom"), static_cast<int>(m_NewZoom));
    m_State->setValue(QStringLiteral("recent/files"), m_Recent);
    // Writes the file now instead of leaving it to QSettings' own time.
    m_State->sync();
}

void TfrmViewerMain::AddRecent(const QString& path) {
    // Removing the path before putting it in front keeps it in the list once: opening b with [a,
    // b] gives [b, a].
    m_Recent.removeAll(path);
    m_Recent.prepend(path);
    while (m_Recent.size() > kRecentFiles) m_Recent.removeLast();
    FillRecentMenu();
    // Stored at once, so the entry does not depend on how the program ends.
    if (m_State) {
        m_State->setValue(QStringLiteral("recent/files"), m_Recent);
        m_State->sync();
    }
}

// Rebuilds the whole menu from m_Recent, so it must run after each change of that list. With
// nothing to show the menu is disabled.
void TfrmViewerMain::FillRecentMenu() {
    m_MenuRecent->clear();
    for (int i = 0; i < m_Recent.size(); ++i) {
        const QString path = m_Recent[i];
        // The number becomes the access key, as in "&1 report.prn". The file name is inserted
        // last, so a "%1" within it is not taken as a place for the number.
        QAction* action = m_MenuRecent->addAction(
            QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()));
        action->setToolTip(path);
        action->setStatusTip(path);
        // The stored name is the value of "-f" whatever it holds.
        connect(action, &QAction::triggered, this, [this, path] {
            OpenArguments({"-f", path.toLocal8Bit().toStdString()}, ZtParmsOrigin::outside);
        });
    }
    m_MenuRecent->setEnabled(!m_Recent.isEmpty());
}

bool TfrmViewerMain::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        // The tip goes to panel 0. Returning true keeps it from QMainWindow, which would show it
        // as a status bar message over the panels; an empty tip clears the panel.
        m_Panel0->setText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void TfrmViewerMain::closeEvent(QCloseEvent* event) {
    // The destructor saves once more later; both write the full set of values, so the second
    // simply replaces the first.
    SaveState();
    QMainWindow::closeEvent(event);
}

bool TfrmViewerMain::eventFilter(QObject* watched, QEvent* event) {
    // Escape in the find bar closes it, and only it.
    if (watched == m_FindText && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Returning true uses the key up. Passed on, it could travel to keyPressEvent, which ends
        // the program.
        HideFindBar();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmViewerMain::keyPressEvent(QKeyEvent* event) {
    // An Escape that reaches the window itself (no document view has the focus) ends the program.
    if (event->key() == Qt::Key_Escape) {
        ZtUi().quit();
        return;
    }
    QMainWindow::keyPressEvent(event);
}
