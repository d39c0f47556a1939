/*
 * Shows a paged document in a scroll area, with selection, search, printing and PDF export. m_view
 * holds the scroll position and zoom and leads: input moves it first, and SyncBars then copies its
 * state to the Qt scroll bars. Lines come from a file, whose reading a timer polls, or from a
 * source through SourceOpened and then SourceLines; both end up in m_doc, which reports back
 * through the listener methods. Painting, hit testing and match display work in twips (1440 to the
 * inch) on lines laid out by ZtShownLines, so they agree on where a character is.
 */
#include "lorvin/ui/ZtPgControl.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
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

#include "lorvin/model/ZtLineReader.h"
#include "lorvin/model/ZtPgCanvas.h"
#include "lorvin/ui/ZtCodePage.h"
#include "lorvin/ui/ZtFinder.h"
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

// What both canvases share: logical units are twips; the font is "Courier New" of the height the
// document's codes give its text state, each column stretched to its cell.
class TwipsFont {
  public:
    TwipsFont(QPainter& painter, ZtCodes codes, const dolm::code_page& page)
        : m_painter(painter), m_codes(codes), m_font(BaseFont()), m_runs(page) {
        // Pixel sizes are twips here, as the painter is scaled to them: 240 is 12 points. Set
        // replaces it with the size of each state.
        m_font.setPixelSize(240);
    }
    const dolm::code_page& CodePage() const { return m_runs.Page(); }
    void Set(const PageRecord& s) {
        m_font.setPixelSize(ZtFontTwips(m_codes, s));
        m_font.setBold(s.boldOn != 0);
        m_font.setUnderline(s.underlineOn != 0);
        m_font.setItalic(s.italicOn != 0);
        // The painter gets the font before its metrics are read, as fontMetrics answers for the
        // painter's current font. DrawText uses the ascent, spacing and cell kept here, so a state
        // must be set before its text is drawn.
        m_painter.setFont(m_font);
        m_ascent = m_painter.fontMetrics().ascent();
        m_spacing = s.spacingTwips;
        m_cell = ZtCellTwips(s);
        m_runs.SetFont(m_font, m_spacing);
    }

  protected:
    QPainter& m_painter;
    ZtCodes m_codes;
    QFont m_font;
    ZtRunPainter m_runs;
    int m_ascent = 0;
    int m_spacing = 0;
    // A tenth of an inch, so ten characters to the inch, until Set gives the state's own cell.
    int m_cell = 144;
};

// Screen: the painter maps twips to the window's pixels at the zoom; a run's y is its line's top.
class ScreenCanvas : public ZtScreenCanvas, private TwipsFont {
  public:
    using TwipsFont::TwipsFont;
    const dolm::code_page& Page() const override { return CodePage(); }
    void SetFont(const PageRecord& s) override { Set(s); }
    // The line's cells span from its top to the next line's top.
    void DrawText(int x, int y, std::string_view run) override {
        // The run comes with the top of its line, but Draw wants a baseline, which lies one ascent
        // lower.
        m_runs.Draw(m_painter, x, y + m_ascent, y, run, m_cell);
    }
    void DrawBand(int y, int h, int right) override {
        // Saved and restored so that the grey brush does not stay on the painter for what is drawn
        // next.
        m_painter.save();
        m_painter.setBrush(QColor(192, 192, 192));
        m_painter.drawRect(0, y, right, h);
        m_painter.restore();
    }
};

// Printer: twips from the printable area's top-left corner, y downwards; a run's y is its
// baseline.
class PrinterCanvas : public ZtPrintCanvas, private TwipsFont {
  public:
    PrinterCanvas(QPainter& painter, QPagedPaintDevice& printer, ZtCodes codes,
                  const dolm::code_page& page)
        : TwipsFont(painter, codes, page), m_printer(printer) {}
    const dolm::code_page& Page() const override { return CodePage(); }
    void SetFont(const PageRecord& s) override { Set(s); }
    // Baselines lie one spacing apart; the line's cells sit on the baseline as the graphics
    // face's glyphs do, so they meet the cells of the lines above and below.
    void DrawText(int x, int y, std::string_view run) override {
        // The cell top is worked out upwards from the baseline: with a spacing of 240 and a share
        // of 0.8, the cells start 192 above the baseline and end 48 below it.
        m_runs.Draw(m_painter, x, y, y - m_spacing * m_runs.AscentShare(), run, m_cell);
    }
    void NewSheet() override {
        // Throws instead of going on, since the pages that follow would be drawn over the current
        // sheet.
        if (!m_printer.newPage()) throw std::runtime_error("Impossibile avviare una nuova pagina");
    }

  private:
    QPagedPaintDevice& m_printer;
};

}  // namespace

ZtPgControl::ZtPgControl(QWidget* parent, const ZtSettings& settings)
    : QAbstractScrollArea(parent),
      m_view(logicalDpiX(), logicalDpiY()),
      m_codePage(ZtViewerCodePage()),
      m_settings(settings) {
    // From here on the document calls this control back; the destructor takes the listener away
    // again.
    m_doc.setListener(this);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    // The page is white whatever colours the desktop theme has.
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
        // sliderPosition is where the thumb was dropped. The view may settle on another position,
        // so the bars are set from the view afterwards.
        VScroll(ZtScroll::Thumb, verticalScrollBar()->sliderPosition());
        SyncBars();
    });
    connect(horizontalScrollBar(), &QScrollBar::sliderReleased, this, [this] {
        HScroll(ZtScroll::Thumb, horizontalScrollBar()->sliderPosition());
        SyncBars();
    });
    // Runs only while a file is being read: OpenFile starts it, and OnReadProgress stops it when
    // the reading is complete.
    m_reading.setInterval(100);
    connect(&m_reading, &QTimer::timeout, this, &ZtPgControl::OnReadProgress);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ZtPgControl::OnFileChanged);

    m_doc.SetCodes(settings.codes);
    m_finder = new ZtFinder(m_doc, m_codePage, this);
    connect(m_finder, &ZtFinder::progressed, this, [this] {
        // Incremental: the first match at or below the top line shows as soon as it is found.
        if (m_currentMatch < 0 && !m_finder->Matches().empty()) {
            // FindNext sets the current match, so this jump happens once for a search; later finds
            // leave the view where it is.
            FindNext();
        } else {
            viewport()->update();
            emit findChanged();
        }
    });
    // Ticks while a selection is dragged outside the view, when a mouse held still sends no move
    // events.
    m_dragTimer.setInterval(50);
    connect(&m_dragTimer, &QTimer::timeout, this, &ZtPgControl::DragScroll);
    SyncBars();
}

ZtPgControl::~ZtPgControl() {
    // m_doc is a member and outlives this body; without this line it could call a control that is
    // already partly destroyed.
    m_doc.setListener(nullptr);
}

bool ZtPgControl::OpenFile(const std::string& path, const ZtParms& parms) {
    // The position and width of the previous document mean nothing in the next one, so the view
    // starts again at the top left.
    m_view.m_top = m_view.m_hpos = m_view.m_contentWidth = 0;
    m_doc.SetLimits(m_settings.fileDocument);
    if (!m_doc.OpenFile(path, parms)) {
        ZtShowError(this, QString::fromLocal8Bit(m_doc.OpenError()));
        return false;
    }
    // Each opening allows one message again about the file changing.
    m_changeTold = false;
    m_watcher.addPath(QString::fromLocal8Bit(path));
    UpdateScrollBars(viewport()->width(), viewport()->height());
    // A file already read whole is reported at once, without waiting for a tick; otherwise the
    // timer follows the reading.
    if (m_doc.Progress().complete) {
        OnReadProgress();
    } else {
        m_reading.start();
    }
    return true;
}

// Called on each tick of m_reading, and directly by OpenFile when the reading is already complete.
// The bars, the page and the status are refreshed on the last call too, so the final counts show
// before a read error is told.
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
    // Set before the message is shown: if another change arrives while the message is open, it
    // stays silent.
    m_changeTold = true;
    ZtShowError(this, QString::fromLocal8Bit(message));
}

void ZtPgControl::OpenConnection(const std::string& host, int port) {
    m_view.m_top = m_view.m_hpos = m_view.m_contentWidth = 0;
    // Kept for SourceOpened, which falls back to it when the parameters hold no title.
    m_host = host;
    m_doc.SetLimits(m_settings.sourceDocument);
    // An empty document with default parameters takes the place of the old one until the source
    // answers.
    m_doc.Reset(std::make_unique<ZtParms>());
    m_doc.SetTitle(host);
    auto* worker = new ZtPgThread(host, port, m_settings.source,
                                  m_settings.sourceDocument.maxLineBytes, this, this);
    worker->start();
}

void ZtPgControl::SourceOpened(std::unique_ptr<ZtParms> parms, const std::string& failure) {
    m_doc.Reset(std::move(parms));
    m_doc.SetTitle(m_doc.Parms()->value("-t").value_or(m_host));
    // The failure is kept, not shown at once: ShowPageNumber puts it in the status while there are
    // no lines, and CanChangeCodes refuses because of it. It is set before the signal, so
    // receivers find the state complete.
    m_failure = QString::fromLocal8Bit(failure);
    emit connectionOpened();
}

void ZtPgControl::SourceFailed(const std::string& message) {
    emit connectionFailed(QString::fromLocal8Bit(message));
}

bool ZtPgControl::SourceLines(const std::vector<std::string>& lines) {
    // Kept, while they are few enough, to read them again with other codes.
    for (const std::string& line : lines) {
        if (!m_receivedAll) break;
        // The 1 counts the line's end, so empty lines use up the allowance too: "abc" counts 4.
        // Once the total passes kKeptSourceBytes all kept lines are dropped, as a partial copy
        // could not rebuild the document, and later batches leave this loop at once.
        m_receivedBytes += line.size() + 1;
        if (m_receivedBytes > kKeptSourceBytes) {
            m_receivedAll = false;
            m_received = {};
        } else {
            m_received.push_back(line);
        }
    }
    // A refused line ends the batch, and the lines before it stay in the document. The limit
    // signal is sent only when the document names a limit; the caller learns of any refusal from
    // the false result.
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
    // While this is set, the listener methods only note what needs refreshing, so a batch of 1000
    // lines updates the bars once instead of 1000 times.
    m_batching = true;
    m_batchRepaint = m_batchPage = false;
    bool result = false;
    try {
        // An exception counts as a refusal: result stays false, and the refresh below still runs
        // for the lines that got in.
        result = add();
    } catch (const std::exception&) {
        // The document cannot take more (out of memory): it keeps what it has.
    }
    m_batching = false;
    UpdateScrollBars(viewport()->width(), viewport()->height());
    if (m_batchRepaint) viewport()->update();
    if (m_batchPage) ShowPageNumber();
    m_finder->Grown();
    return result;
}

bool ZtPgControl::CanChangeCodes() const {
    // A file can be read again from its path. A source is not asked again, so every line it sent
    // must still be kept, and it must have opened without a failure.
    return !m_doc.Path().empty() || (m_receivedAll && m_failure.isEmpty() && m_doc.Parms());
}

bool ZtPgControl::SetCodes(ZtCodes codes) {
    if (codes == m_doc.Codes()) return true;
    if (!CanChangeCodes()) return false;
    // Set before the document is filled again, so that the second reading uses the new codes.
    m_doc.SetCodes(codes);
    // These are copies, because reopening or resetting the document replaces what it holds.
    const ZtParms parms = *m_doc.Parms();
    const std::string title = m_doc.Title();
    if (!m_doc.Path().empty()) {
        const std::string path = m_doc.Path();
        OpenFile(path, parms);
    } else {
        m_view.m_top = m_view.m_hpos = m_view.m_contentWidth = 0;
        m_doc.Reset(std::make_unique<ZtParms>(parms));
        m_doc.SetTitle(title);
        // The kept lines go in again in the order they came, up to the first one the document
        // refuses.
        Batched([&] {
            for (const std::string& line : m_received)
                if (!m_doc.AddText(line)) return false;
            return true;
        });
    }
    // Positions count columns as shown under the old codes, so the selection and the current match
    // are dropped. The match index is cleared before Restart, which signals progressed at once;
    // with no current match, the first one found anew is jumped to.
    m_anchor = m_cursor = {};
    m_currentMatch = -1;
    m_finder->Restart();
    if (m_view.Zoom == zoomFitWidth || m_view.Zoom == zoomFitPage)
        m_view.SetZoom(m_view.Zoom, viewport()->width(), viewport()->height());
    UpdateScrollBars(viewport()->width(), viewport()->height());
    viewport()->update();
    ShowPageNumber();
    emit selectionChanged();
    return true;
}

// Adds outside Batched, so the bars, the page number and the repaint follow each line as the
// document reports it.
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
    // Preset to the whole document, so a dialog accepted unchanged prints every page.
    printer.setPrintRange(QPrinter::AllPages);
    printer.setFromTo(1, pages);
    if (ZtUi().runDialog(dialog) != QDialog::Accepted) return;
    // The first argument is true for every answer but an explicit page range.
    const ZtPageRange range = ZtPrintRange(printer.printRange() != QPrinter::PageRange,
                                           printer.fromPage(), printer.toPage(), pages);
    PrintPages(printer, range.first, range.last);
}

void ZtPgControl::PrintPages(QPrinter& printer, int first, int last) {
    printer.setDocName(QStringLiteral("ZeRuve"));
    DrawPages(printer, first, last);
}

namespace {

// The factor that fits a printed extent into a sheet's printable area (twips): 1 when it fits,
// less when it is wider or deeper.
double FitFactor(const ZtPrintExtent& extent, double width, double height) {
    // The smaller ratio wins, so that both sides fit: 14400 by 12000 on 10800 by 15000 gives 10800
    // / 14400 = 0.75. It starts at 1 and only falls, so small pages are not enlarged.
    double fit = 1.0;
    if (extent.width > width) fit = std::min(fit, width / extent.width);
    if (extent.height > height) fit = std::min(fit, height / extent.height);
    return fit;
}

}  // namespace

void ZtPgControl::ExportPdf(const QString& file, int first, int last) {
    const std::string name = file.toLocal8Bit().toStdString();
    // QSaveFile writes to a temporary file and replaces the target on commit; if anything throws
    // before that, an existing file stays as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error("Impossibile scrivere " + name);
    {
        // The writer lives in a block of its own so that it is done with the file before the
        // commit.
        QPdfWriter pdf(&out);
        pdf.setTitle(Title());
        pdf.setCreator(QStringLiteral("lorvin"));
        // A4 with 10 mm margins, turned when the pages are wider than deep and show larger so.
        const QMarginsF margins(10, 10, 10, 10);
        // Measured over all the exported pages, as one orientation serves them all.
        const ZtPrintExtent extent = ZtMeasurePages(m_doc, first, last, m_codePage);
        const QPageLayout portrait(QPageSize(QPageSize::A4), QPageLayout::Portrait, margins,
                                   QPageLayout::Millimeter);
        const auto fitOn = [&](const QPageLayout& layout) {
            const QRectF area = layout.paintRect(QPageLayout::Inch);
            return FitFactor(extent, area.width() * 1440, area.height() * 1440);
        };
        QPageLayout layout = portrait;
        layout.setOrientation(QPageLayout::Landscape);
        // Portrait stays unless landscape is strictly better. A4 less the margins is about 10772
        // by 15704 twips: an extent of 14000 by 9000 fits portrait at 0.77 and landscape at 1, so
        // it is turned. One of 10000 by 9000 fits both at 1 and stays upright.
        if (extent.width <= extent.height || fitOn(layout) <= fitOn(portrait)) layout = portrait;
        pdf.setPageLayout(layout);
        DrawPages(pdf, first, last);
    }
    if (!out.commit()) throw std::runtime_error("Impossibile scrivere " + name);
}

void ZtPgControl::DrawPages(QPagedPaintDevice& device, int first, int last) {
    // Pages wider or deeper than the sheet's printable area are drawn smaller, never cut.
    const double dpiX = device.logicalDpiX(), dpiY = device.logicalDpiY();
    // The device's pixels become twips: 4500 pixels at 600 dpi are 10800. One factor serves the
    // whole range, so the text does not change size from page to page.
    const double fit = FitFactor(ZtMeasurePages(m_doc, first, last, m_codePage),
                                 device.width() * 1440 / dpiX, device.height() * 1440 / dpiY);
    QPainter painter;
    if (!painter.begin(&device)) throw std::runtime_error("Impossibile avviare la stampa");
    // From twips to device pixels, reduced by the fit: at 600 dpi and a fit of 0.75 a twip is
    // 0.3125 pixel, and 14400 twips fill 4500 pixels.
    painter.scale(dpiX / 1440.0 * fit, dpiY / 1440.0 * fit);
    PrinterCanvas canvas(painter, device, m_doc.Codes(), m_codePage);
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
    // Pages count from 0 here. An empty document has no line to ask about and gives 0.
    if (m_doc.LineCount() == 0) return 0;
    return m_doc.LinePage(static_cast<std::size_t>(m_view.m_top));
}

bool ZtPgControl::GoPage(int kind) {
    // Waits only for what the move needs: the next page and its first line, or the end.
    if (kind == goLast) m_doc.WaitRead();
    // The waits come before the counts are handed to the view, so that the move sees the page it
    // needs. If no next page comes, the view decides on the counts as they are.
    const auto next = static_cast<std::size_t>(TopPage() + 1);
    if (kind == goNext && m_doc.LineCount() > 0 && m_doc.WaitForPage(next))
        m_doc.WaitForLine(static_cast<std::size_t>(m_doc.Page(next).firstLine));
    const bool moved = m_view.GoPage(
        kind, static_cast<int>(m_doc.LineCount()), TopPage(), static_cast<int>(m_doc.PageCount()),
        [this](int p) { return m_doc.Page(static_cast<std::size_t>(p)).firstLine; });
    if (moved) {
        // The view has a new top line; the bar's position is worked out from it before SyncBars
        // copies it.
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
    // n counts from 1 and is held to the pages there are: with 12 pages, 0 gives index 0 and 99
    // gives index 11.
    const auto page = static_cast<std::size_t>(std::clamp(n, 1, pages) - 1);
    m_doc.WaitForLine(static_cast<std::size_t>(m_doc.Page(page).firstLine));
    const int lines = static_cast<int>(m_doc.LineCount());
    if (lines == 0) return false;
    // Held to the last line there is, in case the page's first line has not arrived.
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
    // Without lines there is no page to name, so only a failure of the source is shown.
    if (progress.lines == 0) {
        if (!m_failure.isEmpty()) emit statusText(m_failure);
        return;
    }
    QString text = QStringLiteral("Pag. %1/%2").arg(TopPage() + 1).arg(progress.pages);
    // Only a reading under way with a known size gets a percentage: 512 of 2048 bytes show 25%.
    // The size test also keeps the division from a zero.
    if (!progress.complete && progress.size > 0)
        text += QStringLiteral(" (lettura %1%)").arg(progress.bytes * 100 / progress.size);
    emit statusText(text);
}

void ZtPgControl::UpdateScrollBars(int clientWidth, int clientHeight) {
    // A true result asks for a repaint; the bars are brought into line in either case.
    if (m_view.UpdateScrollBars(clientWidth, clientHeight, static_cast<int>(m_doc.LineCount())))
        viewport()->update();
    SyncBars();
}

QString ZtPgControl::Title() const {
    return QString::fromLocal8Bit(m_doc.Title());
}

void ZtPgControl::SyncBars() {
    QScrollBar* h = horizontalScrollBar();
    // The range goes first, since setValue is held to it. Setting a value does not emit
    // actionTriggered, and scrollContentsBy does nothing, so this starts no further scrolling.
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
    // Only the view moves here; the callers bring the bar into line afterwards.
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
    // Qt emits actionTriggered after moving the slider position by its own step but before taking
    // it as the value, so setting the position here puts the view's answer in place of that step.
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
            // Returning true afterwards keeps the event from the bar.
            wheelEvent(wheel);
            return true;
        }
        if (watched == horizontalScrollBar()) {
            const QPoint delta = wheel->angleDelta();
            // A sideways turn comes first, else the ordinary one is used. A notch is 120 units, so
            // 240 makes 2 notches and 6 steps back.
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
    // There is nothing to draw, or a scale of 0 that the lines below would divide by.
    if (m_doc.LineCount() == 0 || scale <= 0) return;
    // Twips to the window's pixels at the zoom.
    const double sx = scale * m_view.m_logPixelsX / 1440, sy = scale * m_view.m_logPixelsY / 1440;
    painter.scale(sx, sy);
    // Comes after the scale, so m_hpos is taken in twips.
    painter.translate(-m_view.m_hpos, 0);
    const int right = m_view.m_hpos + static_cast<int>(viewport()->width() / sx) + 1;
    // A line a pixel at the most: lines that stack on one spot (a spacing of 0) end the walk.
    const std::vector<ZtShownLine> lines =
        ZtShownLines(m_doc, m_view.m_top, static_cast<int>(viewport()->height() / sy),
                     viewport()->height() + 1, m_codePage);
    // The marks are drawn first so that they lie under the text.
    PaintMarks(painter, lines);
    ScreenCanvas canvas(painter, m_doc.Codes(), m_codePage);
    const int widest = ZtPaintLines(canvas, m_doc.Codes(), lines, m_view.PageWidth(), right);
    // A line wider than the page seen so far widens it: the bars (and a width fit) follow.
    if (widest > m_view.m_contentWidth) {
        m_view.m_contentWidth = widest;
        // Left until the event loop runs again, because changing the zoom or the bars inside a
        // paint event could resize the viewport midway. The width only grows here, so this repeats
        // only when a still wider line comes into view. With this as its context, the call is
        // dropped if the control is gone by then.
        QTimer::singleShot(0, this, [this] {
            if (m_view.Zoom == zoomFitWidth || m_view.Zoom == zoomFitPage)
                m_view.SetZoom(m_view.Zoom, viewport()->width(), viewport()->height());
            UpdateScrollBars(viewport()->width(), viewport()->height());
            viewport()->update();
        });
    }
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
            // Taken here because QWidget's own event handling would use these keys to move the
            // focus. keyPressEvent does nothing with them, but they count as handled.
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
            // Returns straight after the signal, as its receiver may close the view.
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
            // The event stays accepted, so the key does not go on to the parent widget.
            return;  // other keys do nothing
    }
    // VScroll has moved the top line, and the bar's position must follow it before SyncBars copies
    // it.
    if (vertical) m_view.VBar.pos = m_view.VPosition(static_cast<int>(m_doc.LineCount()));
    SyncBars();
}

void ZtPgControl::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton || m_doc.LineCount() == 0) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Shift extends the selection; Alt selects a rectangle of columns.
    const ZtTextPos at = PlaceAt(event->position().toPoint());
    const bool extend = (event->modifiers() & Qt::ShiftModifier) != 0;
    // A plain click puts both ends in one place, which leaves nothing selected; Shift keeps the
    // old anchor and moves the other end only.
    Select(extend ? m_anchor : at, at, (event->modifiers() & Qt::AltModifier) != 0);
    m_selecting = true;
    m_dragPoint = event->position().toPoint();
}

void ZtPgControl::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting) return;
    m_dragPoint = event->position().toPoint();
    // Once Alt has been down during a drag, the selection stays a rectangle until the next press.
    m_rectangle = m_rectangle || (event->modifiers() & Qt::AltModifier) != 0;
    Select(m_anchor, PlaceAt(m_dragPoint), m_rectangle);
    // Above or below the view, the view scrolls while the button is down.
    const bool outside = m_dragPoint.y() < 0 || m_dragPoint.y() >= viewport()->height();
    // A running timer is left alone, as starting it again on every move would keep putting off its
    // tick.
    if (outside && !m_dragTimer.isActive()) m_dragTimer.start();
    if (!outside) m_dragTimer.stop();
}

void ZtPgControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_selecting = false;
        m_dragTimer.stop();
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void ZtPgControl::DragScroll() {
    if (!m_selecting) {
        m_dragTimer.stop();
        return;
    }
    VScroll(m_dragPoint.y() < 0 ? ZtScroll::LineBack : ZtScroll::LineForward, 0);
    m_view.VBar.pos = m_view.VPosition(static_cast<int>(m_doc.LineCount()));
    SyncBars();
    // The mouse has not moved, but the lines under it have, so the same point gives a new end.
    Select(m_anchor, PlaceAt(m_dragPoint), m_rectangle);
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
        // Remembers over the whole batch whether any line fell on the page at the top.
        m_batchRepaint = m_batchRepaint || page == TopPage();
        return;
    }
    // The line count has grown, so the bars are updated even when the new line is out of view.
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

double ZtPgControl::ScaleX() const {
    return m_view.PaintScale() * m_view.m_logPixelsX / 1440;
}

double ZtPgControl::ScaleY() const {
    return m_view.PaintScale() * m_view.m_logPixelsY / 1440;
}

std::vector<ZtShownLine> ZtPgControl::ShownLines() const {
    // An empty document or a scale of 0 gives no lines, which also keeps PlaceAt from dividing by
    // that scale.
    if (m_doc.LineCount() == 0 || ScaleY() <= 0) return {};
    return ZtShownLines(m_doc, m_view.m_top, static_cast<int>(viewport()->height() / ScaleY()),
                        viewport()->height() + 1, m_codePage);
}

ZtTextPos ZtPgControl::PlaceAt(QPoint point) const {
    const std::vector<ZtShownLine> lines = ShownLines();
    if (lines.empty()) return {};
    const int y = static_cast<int>(point.y() / ScaleY());
    // The line whose rows hold y; above the first, the first; below the last, the line after
    // it (the view is about to scroll there) when there is one.
    const ZtShownLine* line = &lines.front();
    // The last line that begins at or above y wins. A band above a line belongs to it: a line at
    // 480, 240 high, with a band takes y from 240 on.
    for (const ZtShownLine& l : lines)
        if (y >= l.y - (l.bandAbove ? l.height : 0)) line = &l;
    // Only a point below the viewport itself gives the next line; blank space under the last line
    // stays with that line.
    if (y >= line->y + line->height && line == &lines.back() &&
        line->line + 1 < static_cast<int>(m_doc.LineCount()) && point.y() >= viewport()->height())
        return {line->line + 1, 0};
    const int x = static_cast<int>(point.x() / ScaleX()) + m_view.m_hpos;
    return {line->line, ZtColumnAt(m_doc.Codes(), line->text, line->state, x, true, m_codePage)};
}

void ZtPgControl::Select(ZtTextPos anchor, ZtTextPos cursor, bool rectangle) {
    // Mouse moves within one cell change nothing, so they neither repaint nor signal.
    if (anchor == m_anchor && cursor == m_cursor && rectangle == m_rectangle) return;
    m_anchor = anchor;
    m_cursor = cursor;
    m_rectangle = rectangle;
    viewport()->update();
    emit selectionChanged();
}

bool ZtPgControl::SelectedColumns(int line, int& first, int& last) const {
    if (!HasSelection()) return false;
    const ZtTextPos from = std::min(m_anchor, m_cursor), to = std::max(m_anchor, m_cursor);
    if (line < from.line || line > to.line) return false;
    if (m_rectangle) {
        first = std::min(m_anchor.column, m_cursor.column);
        last = std::max(m_anchor.column, m_cursor.column);
        return first < last;
    }
    first = line == from.line ? from.column : 0;
    last = line == to.line ? to.column : -1;
    return last < 0 || first < last;
}

QString ZtPgControl::SelectedText() const {
    QString text;
    if (!HasSelection()) return text;
    const int from = std::min(m_anchor.line, m_cursor.line);
    const int to = std::max(m_anchor.line, m_cursor.line);
    for (int line = from; line <= to && line < static_cast<int>(m_doc.LineCount()); ++line) {
        // Each line adds its break even when none of its text is selected, so the copy keeps the
        // line structure of the selection.
        if (line > from) text += QLatin1Char('\n');
        int first = 0, last = 0;
        if (!SelectedColumns(line, first, last)) continue;
        const std::string shown =
            ZtShownText(m_doc.Codes(),
                        ZtDrawnText(m_doc, static_cast<std::size_t>(line), m_codePage), m_codePage);
        // Columns are cells; the bytes of the cells first..last.
        const auto begin = ZtCellOffset(shown, m_codePage, static_cast<std::size_t>(first));
        const auto end = last < 0 ? shown.size()
                                  : ZtCellOffset(shown, m_codePage, static_cast<std::size_t>(last));
        // Columns that cover no bytes of the line add nothing.
        if (begin < end)
            text += ZtDecode(std::string_view(shown).substr(begin, end - begin), m_codePage);
    }
    return text;
}

bool ZtPgControl::CopySelection() {
    if (!HasSelection()) return false;
    const QString text = SelectedText();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text);
    // On X11 this second clipboard is the one the middle mouse button pastes from.
    if (clipboard->supportsSelection()) clipboard->setText(text, QClipboard::Selection);
    return true;
}

void ZtPgControl::PaintMarks(QPainter& painter, const std::vector<ZtShownLine>& lines) const {
    if (lines.empty()) return;
    const ZtCodes codes = m_doc.Codes();
    // Takes a last of -1 as SelectedColumns gives it: a line of 10 cells selected to its end is
    // filled up to column 11, and an empty line still shows one cell.
    const auto mark = [&](const ZtShownLine& line, int first, int last, const QColor& color) {
        const int left = ZtColumnX(codes, line.text, line.state, first, m_codePage);
        // A line selected to its end shows one cell more: its line end.
        const int right =
            last < 0 ? ZtColumnX(codes, line.text, line.state,
                                 static_cast<int>(ZtTextCells(
                                     ZtShownText(codes, line.text, m_codePage), m_codePage)) +
                                     1,
                                 m_codePage)
                     : ZtColumnX(codes, line.text, line.state, last, m_codePage);
        painter.fillRect(QRect(left, line.y, right - left, line.height), color);
    };
    const QColor selection = palette().color(QPalette::Active, QPalette::Highlight).lighter(150);
    const auto [begin, end] = m_finder->OnLines(lines.front().line, lines.back().line);
    // Lines and matches both run in line order, so one index passes through the matches once for
    // the whole view. Matches are filled after the selection and cover it where they meet.
    std::size_t match = begin;
    for (const ZtShownLine& line : lines) {
        int first = 0, last = 0;
        if (SelectedColumns(line.line, first, last)) mark(line, first, last, selection);
        for (; match < end && m_finder->Matches()[match].line == line.line; ++match) {
            const ZtMatch& m = m_finder->Matches()[match];
            const bool current = static_cast<int>(match) == m_currentMatch;
            mark(line, m.column, m.column + m.length,
                 current ? QColor(255, 150, 50) : QColor(255, 240, 120));
        }
    }
}

void ZtPgControl::Find(const QString& text, bool caseSensitive) {
    // Cleared before Start, which signals progressed at once: the handler jumps to the first find
    // only while there is no current match.
    m_currentMatch = -1;
    m_finder->Start(text, caseSensitive);
    viewport()->update();
    emit findChanged();
}

bool ZtPgControl::FindNext() {
    const std::vector<ZtMatch>& matches = m_finder->Matches();
    if (matches.empty()) return false;
    int next = 0;
    if (m_currentMatch >= 0) {
        // Wraps round the matches kept so far: with 5 of them, index 4 goes on to 0.
        next = (m_currentMatch + 1) % static_cast<int>(matches.size());
    } else {
        // The first match from the top of the view on, else the first of all.
        const auto at = std::lower_bound(matches.begin(), matches.end(), m_view.m_top,
                                         [](const ZtMatch& m, int l) { return m.line < l; });
        next = at == matches.end() ? 0 : static_cast<int>(at - matches.begin());
    }
    ShowMatch(next);
    return true;
}

bool ZtPgControl::FindPrevious() {
    const std::vector<ZtMatch>& matches = m_finder->Matches();
    if (matches.empty()) return false;
    const int count = static_cast<int>(matches.size());
    int previous = count - 1;
    if (m_currentMatch >= 0) {
        // Adding count first keeps the value from going negative: with 5 matches, index 0 goes
        // back to 4.
        previous = (m_currentMatch + count - 1) % count;
    } else {
        // The last match above the top of the view, else the last of all.
        const auto at = std::lower_bound(matches.begin(), matches.end(), m_view.m_top,
                                         [](const ZtMatch& m, int l) { return m.line < l; });
        if (at != matches.begin()) previous = static_cast<int>(at - matches.begin()) - 1;
    }
    ShowMatch(previous);
    return true;
}

QString ZtPgControl::FindStatus() const {
    if (m_finder->Text().isEmpty()) return QString();
    // A count of 0 is final only once the whole document is searched; until then the status says
    // that the search goes on.
    if (m_finder->Count() == 0)
        return m_finder->Done() ? QStringLiteral("Nessuna corrispondenza")
                                : QStringLiteral("Ricerca in corso...");
    // Shown from 1, with 0 while no match is current. The total counts matches beyond kMaxMatches
    // too, so it can be higher than the last number that stepping reaches.
    QString text = QStringLiteral("%1 di %2")
                       .arg(m_currentMatch < 0 ? 0 : m_currentMatch + 1)
                       .arg(m_finder->Count());
    if (!m_finder->Done()) text += QStringLiteral(" (ricerca in corso)");
    return text;
}

void ZtPgControl::ShowMatch(int index) {
    // index must lie within Matches(); both callers return early when there are none.
    const ZtMatch m = m_finder->Matches()[static_cast<std::size_t>(index)];
    m_currentMatch = index;
    // The match's line: where it is when it shows whole, else a few lines below the top.
    std::vector<ZtShownLine> lines = ShownLines();
    const auto shows = [&] {
        return !lines.empty() && m.line >= lines.front().line &&
               m.line < lines.back().line;  // the last line may show only in part
    };
    if (!shows()) {
        // A few lines above it, within its page.
        const auto page =
            static_cast<std::size_t>(m_doc.LinePage(static_cast<std::size_t>(m.line)));
        m_view.m_top = std::max(m_doc.Page(page).firstLine, m.line - 3);
        m_view.VBar.pos = m_view.VPosition(static_cast<int>(m_doc.LineCount()));
        // Laid out again from the new top, since the sideways step below looks for the match's
        // line among these.
        lines = ShownLines();
    }
    // Across, the match in view.
    for (const ZtShownLine& line : lines) {
        if (line.line != m.line) continue;
        const int left = ZtColumnX(m_doc.Codes(), line.text, line.state, m.column, m_codePage);
        const int right =
            ZtColumnX(m_doc.Codes(), line.text, line.state, m.column + m.length, m_codePage);
        const int visible = m_view.VisibleWidth(viewport()->width());
        // A match not wholly in view is put a quarter of the visible width from the left: at 8000
        // with 6000 visible, the view goes to 6500. Near the start of a line the result is held at
        // 0.
        if (left < m_view.m_hpos || right > m_view.m_hpos + visible)
            HScroll(ZtScroll::Thumb, std::max(0, left - visible / 4));
    }
    SyncBars();
    viewport()->update();
    ShowPageNumber();
    emit findChanged();
}
