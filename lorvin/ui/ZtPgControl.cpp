#include "lorvin/ui/ZtPgControl.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "lorvin/model/ZtPgCanvas.h"
#include "lorvin/ui/ZtCodePage.h"
#include "lorvin/ui/ZtPgThread.h"
#include "lorvin/ui/ZtUi.h"

namespace {

// "Courier New" (fontconfig gives Liberation Mono, its metric twin), falling back to any
// fixed-pitch face.
QFont BaseFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

// Screen: logical units are screen pixels at 100 %; a run's y is its top.
class ScreenCanvas : public ZtScreenCanvas {
  public:
    ScreenCanvas(QPainter& painter, int logPixelsY, const dolm::code_page& page)
        : m_painter(painter),
          m_logPixelsY(logPixelsY),
          m_font(BaseFont()),
          m_metrics(m_font),
          m_runs(page) {
        m_font.setPixelSize(dolm::mul_div(12, logPixelsY, 72));
    }
    const dolm::code_page& Page() const override { return m_runs.Page(); }
    void SetFont(const PageRecord& s) override {
        const int points = ZtScreenFontPoints(s.pitchSet, s.pitchCode, s.heightSet, s.heightTwips);
        if (points > 0) m_font.setPixelSize(std::max(1, dolm::mul_div(points, m_logPixelsY, 72)));
        m_font.setBold(s.boldOn != 0);
        m_painter.setFont(m_font);
        m_metrics = m_painter.fontMetrics();
        m_runs.SetFont(m_font, dolm::mul_div(s.spacingTwips, m_logPixelsY, 1440));
    }
    int TextWidth(std::string_view run) override { return m_runs.Width(m_metrics, run); }
    // The line's cells span from its top to the next line's top.
    void DrawText(int x, int y, std::string_view run) override {
        m_runs.Draw(m_painter, m_metrics, x, y + m_metrics.ascent(), y, run);
    }
    void DrawBand(int y, int h, int right) override {
        m_painter.save();
        m_painter.setBrush(QColor(192, 192, 192));
        m_painter.drawRect(0, y, right, h);
        m_painter.restore();
    }

  private:
    QPainter& m_painter;
    int m_logPixelsY;
    QFont m_font;
    QFontMetrics m_metrics;
    ZtRunPainter m_runs;
};

// Printer: logical units are twips from the printable area's top-left corner, y downwards;
// a run's y is its baseline.
class PrinterCanvas : public ZtPrintCanvas {
  public:
    PrinterCanvas(QPainter& painter, QPagedPaintDevice& printer, const dolm::code_page& page)
        : m_painter(painter),
          m_printer(printer),
          m_font(BaseFont()),
          m_metrics(m_font),
          m_runs(page) {
        m_font.setPixelSize(240);
    }
    const dolm::code_page& Page() const override { return m_runs.Page(); }
    void SetFont(const PageRecord& s) override {
        const int twips = ZtPrinterFontTwips(s.pitchSet, s.pitchCode, s.heightSet, s.heightTwips);
        if (twips > 0) m_font.setPixelSize(twips);
        m_font.setBold(s.boldOn != 0);
        m_painter.setFont(m_font);
        m_metrics = m_painter.fontMetrics();
        m_spacing = s.spacingTwips;
        m_runs.SetFont(m_font, m_spacing);
    }
    int TextWidth(std::string_view run) override { return m_runs.Width(m_metrics, run); }
    // Baselines lie one spacing apart; the line's cells sit on the baseline as the graphics
    // face's glyphs do, so they meet the cells of the lines above and below.
    void DrawText(int x, int y, std::string_view run) override {
        m_runs.Draw(m_painter, m_metrics, x, y, y - m_spacing * m_runs.AscentShare(), run);
    }
    void NewSheet() override {
        if (!m_printer.newPage()) throw std::runtime_error("Impossibile avviare una nuova pagina");
    }

  private:
    QPainter& m_painter;
    QPagedPaintDevice& m_printer;
    QFont m_font;
    QFontMetrics m_metrics;
    ZtRunPainter m_runs;
    int m_spacing = 0;
};

}  // namespace

ZtPgControl::ZtPgControl(QWidget* parent, const ZtSettings& settings)
    : QAbstractScrollArea(parent),
      m_view(logicalDpiX(), logicalDpiY()),
      m_codePage(ZtViewerCodePage()),
      m_settings(settings) {
    m_doc.setListener(this);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, Qt::white);
    viewport()->setPalette(palette);

    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(ZtPgView::kLineStep);
    verticalScrollBar()->installEventFilter(this);
    horizontalScrollBar()->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            &ZtPgControl::OnVerticalAction);
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            &ZtPgControl::OnHorizontalAction);
    // The view moves when the thumb is released, not while it is dragged.
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, [this] {
        VScroll(ZtScroll::Thumb, verticalScrollBar()->sliderPosition());
        SyncBars();
    });
    connect(horizontalScrollBar(), &QScrollBar::sliderReleased, this, [this] {
        HScroll(ZtScroll::Thumb, horizontalScrollBar()->sliderPosition());
        SyncBars();
    });
    m_reading.setInterval(100);
    connect(&m_reading, &QTimer::timeout, this, &ZtPgControl::OnReadProgress);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ZtPgControl::OnFileChanged);
    SyncBars();
}

ZtPgControl::~ZtPgControl() {
    m_doc.setListener(nullptr);
}

bool ZtPgControl::OpenFile(const std::string& path, const ZtParms& parms) {
    m_view.m_top = 0;
    m_doc.SetLimits(m_settings.fileDocument);
    if (!m_doc.OpenFile(path, parms)) {
        ZtShowError(this, QString::fromLocal8Bit(m_doc.OpenError()));
        return false;
    }
    m_changeTold = false;
    m_watcher.addPath(QString::fromLocal8Bit(path));
    UpdateScrollBars(viewport()->width(), viewport()->height());
    if (m_doc.Progress().complete) {
        OnReadProgress();
    } else {
        m_reading.start();
    }
    return true;
}

void ZtPgControl::OnReadProgress() {
    const ZtReadProgress progress = m_doc.Progress();
    UpdateScrollBars(viewport()->width(), viewport()->height());
    viewport()->update();
    ShowPageNumber();
    if (!progress.complete) return;
    m_reading.stop();
    // The document keeps what was read; the user learns it is not the whole file.
    if (!m_doc.ReadError().empty()) ZtShowError(this, QString::fromLocal8Bit(m_doc.ReadError()));
}

void ZtPgControl::OnFileChanged() {
    const std::string message = m_doc.FileChanged();
    if (message.empty() || m_changeTold) return;
    m_changeTold = true;
    ZtShowError(this, QString::fromLocal8Bit(message));
}

void ZtPgControl::OpenConnection(const std::string& host, int port) {
    m_view.m_top = 0;
    m_host = host;
    m_doc.SetLimits(m_settings.sourceDocument);
    m_doc.Reset(std::make_unique<ZtParms>());
    m_doc.SetTitle(host);
    auto* worker = new ZtPgThread(host, port, m_settings.source,
                                  m_settings.sourceDocument.maxLineBytes, this, this);
    worker->start();
}

void ZtPgControl::SourceOpened(std::unique_ptr<ZtParms> parms, const std::string& failure) {
    m_doc.Reset(std::move(parms));
    m_doc.SetTitle(m_doc.Parms()->value("-t").value_or(m_host));
    m_failure = QString::fromLocal8Bit(failure);
    emit connectionOpened();
}

void ZtPgControl::SourceFailed(const std::string& message) {
    emit connectionFailed(QString::fromLocal8Bit(message));
}

bool ZtPgControl::SourceLines(const std::vector<std::string>& lines) {
    const bool more = Batched([&] {
        for (const std::string& line : lines)
            if (!m_doc.AddText(line)) return false;
        return true;
    });
    if (!more && !m_doc.LimitReached().empty())
        emit limitReached(QString::fromLocal8Bit(m_doc.LimitReached()));
    return more;
}

template <typename F>
bool ZtPgControl::Batched(F&& add) {
    m_batching = true;
    m_batchRepaint = m_batchPage = false;
    bool result = false;
    try {
        result = add();
    } catch (const std::exception&) {
        // The document cannot take more (out of memory): it keeps what it has.
    }
    m_batching = false;
    UpdateScrollBars(viewport()->width(), viewport()->height());
    if (m_batchRepaint) viewport()->update();
    if (m_batchPage) ShowPageNumber();
    return result;
}

bool ZtPgControl::AddText(std::string_view text) {
    return m_doc.AddText(text);
}

void ZtPgControl::Print(QPrinter& printer) {
    // The page range needs every page: a file still being read is read to its end first.
    m_doc.WaitRead();
    if (m_doc.LineCount() == 0) {
        ZtShowError(this, QStringLiteral("Niente da stampare"));
        return;
    }
    const int pages = static_cast<int>(m_doc.PageCount());
    QPrintDialog dialog(&printer, this);
    // The range, and the dialog's own entry for printing into a PDF file.
    dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintToFile);
    dialog.setMinMax(1, pages);
    printer.setPrintRange(QPrinter::AllPages);
    printer.setFromTo(1, pages);
    if (ZtUi().runDialog(dialog) != QDialog::Accepted) return;
    const ZtPageRange range = ZtPrintRange(printer.printRange() != QPrinter::PageRange,
                                           printer.fromPage(), printer.toPage(), pages);
    PrintPages(printer, range.first, range.last);
}

void ZtPgControl::PrintPages(QPrinter& printer, int first, int last) {
    printer.setDocName(QStringLiteral("ZeRuve"));
    DrawPages(printer, first, last);
}

void ZtPgControl::ExportPdf(const QString& file, int first, int last) {
    const std::string name = file.toLocal8Bit().toStdString();
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error("Impossibile scrivere " + name);
    {
        QPdfWriter pdf(&out);
        pdf.setTitle(Title());
        pdf.setCreator(QStringLiteral("lorvin"));
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
        DrawPages(pdf, first, last);
    }
    if (!out.commit()) throw std::runtime_error("Impossibile scrivere " + name);
}

void ZtPgControl::DrawPages(QPagedPaintDevice& device, int first, int last) {
    QPainter painter;
    if (!painter.begin(&device)) throw std::runtime_error("Impossibile avviare la stampa");
    painter.scale(device.logicalDpiX() / 1440.0, device.logicalDpiY() / 1440.0);
    PrinterCanvas canvas(painter, device, m_codePage);
    ZtPrintDocument(canvas, m_doc, first, last,
                    [this](int n) { emit statusText(QStringLiteral("Pag. %1").arg(n)); });
    painter.end();
}

void ZtPgControl::SetZoom(ZoomValue zoom) {
    m_view.SetZoom(zoom, viewport()->width(), viewport()->height());
    UpdateScrollBars(viewport()->width(), viewport()->height());
    viewport()->update();
}

int ZtPgControl::TopPage() const {
    if (m_doc.LineCount() == 0) return 0;
    return m_doc.LinePage(static_cast<std::size_t>(m_view.m_top));
}

bool ZtPgControl::GoPage(int kind) {
    // Waits only for what the move needs: the next page and its first line, or the end.
    if (kind == goLast) m_doc.WaitRead();
    const auto next = static_cast<std::size_t>(TopPage() + 1);
    if (kind == goNext && m_doc.LineCount() > 0 && m_doc.WaitForPage(next))
        m_doc.WaitForLine(static_cast<std::size_t>(m_doc.Page(next).firstLine));
    const bool moved = m_view.GoPage(
        kind, static_cast<int>(m_doc.LineCount()), TopPage(), static_cast<int>(m_doc.PageCount()),
        [this](int p) { return m_doc.Page(static_cast<std::size_t>(p)).firstLine; });
    if (moved) {
        m_view.VBar.pos = m_view.VPosition(static_cast<int>(m_doc.LineCount()));
        SyncBars();
        viewport()->update();
    }
    return moved;
}

bool ZtPgControl::GoToPage(int n) {
    // A page the reading of a file has not reached yet is waited for, as GoPage does.
    if (n > 0) m_doc.WaitForPage(static_cast<std::size_t>(n - 1));
    const auto pages = static_cast<int>(m_doc.PageCount());
    if (pages == 0) return false;
    const auto page = static_cast<std::size_t>(std::clamp(n, 1, pages) - 1);
    m_doc.WaitForLine(static_cast<std::size_t>(m_doc.Page(page).firstLine));
    const int lines = static_cast<int>(m_doc.LineCount());
    if (lines == 0) return false;
    const int target = std::min(m_doc.Page(page).firstLine, lines - 1);
    if (target == m_view.m_top) return false;
    m_view.m_top = target;
    m_view.VBar.pos = m_view.VPosition(lines);
    SyncBars();
    viewport()->update();
    ShowPageNumber();
    return true;
}

void ZtPgControl::ShowPageNumber() {
    const ZtReadProgress progress = m_doc.Progress();
    if (progress.lines == 0) {
        if (!m_failure.isEmpty()) emit statusText(m_failure);
        return;
    }
    QString text = QStringLiteral("Pag. %1/%2").arg(TopPage() + 1).arg(progress.pages);
    if (!progress.complete && progress.size > 0)
        text += QStringLiteral(" (lettura %1%)").arg(progress.bytes * 100 / progress.size);
    emit statusText(text);
}

void ZtPgControl::UpdateScrollBars(int clientWidth, int clientHeight) {
    if (m_view.UpdateScrollBars(clientWidth, clientHeight, static_cast<int>(m_doc.LineCount())))
        viewport()->update();
    SyncBars();
}

QString ZtPgControl::Title() const {
    return QString::fromLocal8Bit(m_doc.Title());
}

void ZtPgControl::SyncBars() {
    QScrollBar* h = horizontalScrollBar();
    h->setRange(m_view.HBar.min, m_view.HBar.thumbMax());
    h->setPageStep(m_view.HBar.page);
    h->setValue(m_view.HBar.pos);
    QScrollBar* v = verticalScrollBar();
    v->setRange(m_view.VBar.min, m_view.VBar.thumbMax());
    v->setPageStep(m_view.VBar.page);
    v->setValue(m_view.VBar.pos);
}

void ZtPgControl::VScroll(ZtScroll request, int thumb) {
    // A move past the lines a file's reading has reached waits for them; the end, for the
    // whole file.
    if (request == ZtScroll::ToEnd) m_doc.WaitRead();
    if (request == ZtScroll::LineForward || request == ZtScroll::PageForward) {
        const int ahead = request == ZtScroll::LineForward ? 1 : m_view.VBar.page;
        m_doc.WaitForLine(static_cast<std::size_t>(m_view.m_top + ahead));
    }
    if (m_view.VScroll(request, thumb, static_cast<int>(m_doc.LineCount()))) viewport()->update();
}

void ZtPgControl::HScroll(ZtScroll request, int thumb) {
    if (m_view.HScroll(request, thumb, viewport()->width())) viewport()->update();
}

namespace {

ZtScroll FromAction(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            return ZtScroll::LineForward;
        case QAbstractSlider::SliderSingleStepSub:
            return ZtScroll::LineBack;
        case QAbstractSlider::SliderPageStepAdd:
            return ZtScroll::PageForward;
        case QAbstractSlider::SliderPageStepSub:
            return ZtScroll::PageBack;
        case QAbstractSlider::SliderToMinimum:
            return ZtScroll::ToStart;
        case QAbstractSlider::SliderToMaximum:
            return ZtScroll::ToEnd;
        default:
            return ZtScroll::Other;
    }
}

}  // namespace

void ZtPgControl::OnVerticalAction(int action) {
    QScrollBar* bar = verticalScrollBar();
    if (action == QAbstractSlider::SliderMove) return;  // thumb tracking: the view waits
    VScroll(FromAction(action), 0);
    bar->setSliderPosition(std::min(m_view.VBar.pos, bar->maximum()));
}

void ZtPgControl::OnHorizontalAction(int action) {
    QScrollBar* bar = horizontalScrollBar();
    if (action == QAbstractSlider::SliderMove) return;
    HScroll(FromAction(action), 0);
    bar->setSliderPosition(std::min(m_view.HBar.pos, bar->maximum()));
}

bool ZtPgControl::eventFilter(QObject* watched, QEvent* event) {
    // The wheel turned over a bar scrolls the view, as over the page; left to the bar, it would
    // move the thumb alone and leave the view behind.
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (watched == verticalScrollBar()) {
            wheelEvent(wheel);
            return true;
        }
        if (watched == horizontalScrollBar()) {
            const QPoint delta = wheel->angleDelta();
            const int notches = (delta.x() != 0 ? delta.x() : delta.y()) / 120;
            for (int i = 0; i < std::abs(notches) * 3; ++i)
                HScroll(notches > 0 ? ZtScroll::LineBack : ZtScroll::LineForward, 0);
            SyncBars();
            return true;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void ZtPgControl::scrollContentsBy(int, int) {
    // The bars follow the view; the view changes only through OnVerticalAction and friends.
}

void ZtPgControl::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const double scale = m_view.PaintScale();
    if (m_doc.LineCount() == 0 || scale <= 0) return;
    painter.scale(scale, scale);
    const int left = dolm::mul_div(m_view.m_hpos, m_view.m_logPixelsX, 1440);
    painter.translate(-left, 0);
    ScreenCanvas canvas(painter, m_view.m_logPixelsY, m_codePage);
    ZtPaintDocument(canvas, m_doc, m_view.m_top, scale, viewport()->height(), m_view.m_logPixelsY,
                    left + static_cast<int>(viewport()->width() / scale) + 1);
}

void ZtPgControl::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A fit is a fit for the window as it is now.
    if (m_view.Zoom == zoomFitWidth || m_view.Zoom == zoomFitPage)
        m_view.SetZoom(m_view.Zoom, viewport()->width(), viewport()->height());
    UpdateScrollBars(viewport()->width(), viewport()->height());
}

bool ZtPgControl::event(QEvent* event) {
    // The view keeps TAB and Shift+TAB (as it does the arrow keys) instead of moving the focus.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void ZtPgControl::keyPressEvent(QKeyEvent* event) {
    bool vertical = true;
    switch (event->key()) {
        case Qt::Key_Escape:
            emit closeRequested();
            return;
        case Qt::Key_PageUp:
            VScroll(ZtScroll::PageBack, 0);
            break;
        case Qt::Key_PageDown:
            VScroll(ZtScroll::PageForward, 0);
            break;
        case Qt::Key_End:
            VScroll(ZtScroll::ToEnd, 0);
            break;
        case Qt::Key_Home:
            VScroll(ZtScroll::ToStart, 0);
            break;
        case Qt::Key_Up:
            VScroll(ZtScroll::LineBack, 0);
            break;
        case Qt::Key_Down:
            VScroll(ZtScroll::LineForward, 0);
            break;
        case Qt::Key_Left:
            HScroll(ZtScroll::LineBack, 0);
            vertical = false;
            break;
        case Qt::Key_Right:
            HScroll(ZtScroll::LineForward, 0);
            vertical = false;
            break;
        default:
            return;  // other keys do nothing
    }
    if (vertical) m_view.VBar.pos = m_view.VPosition(static_cast<int>(m_doc.LineCount()));
    SyncBars();
}

void ZtPgControl::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    QAbstractScrollArea::mousePressEvent(event);
}

void ZtPgControl::wheelEvent(QWheelEvent* event) {
    // Three lines per notch, like the arrow keys.
    const int notches = event->angleDelta().y() / 120;
    for (int i = 0; i < std::abs(notches) * 3; ++i)
        VScroll(notches > 0 ? ZtScroll::LineBack : ZtScroll::LineForward, 0);
    SyncBars();
    event->accept();
}

void ZtPgControl::documentLineAdded(int, int page) {
    if (m_batching) {
        m_batchRepaint = m_batchRepaint || page == TopPage();
        return;
    }
    UpdateScrollBars(viewport()->width(), viewport()->height());
    if (page == TopPage()) viewport()->update();
}

void ZtPgControl::documentPageStarted(int) {
    if (m_batching) {
        m_batchPage = true;
        return;
    }
    ShowPageNumber();
}
