// ZtPgControl: the widget that shows one viewer document page by page, with zoom and both
// scroll bars, prints it, and fills it from a document source.
//
// It owns its ZtPgDocument (lines, pages, parameters) and its ZtPgView (top line, horizontal
// position, zoom, bars); it paints, forwards scroll-bar actions and keys to the view, and tells
// the main window the page indicator through statusText. Escape asks the main window, through
// closeRequested (queued), to close the current document.
//
// A file document shows its first screen at once and is read further on the document's worker:
// while it reads, a timer brings the bars, the page count and the screen up to date, and the
// indicator tells how far the reading is. When the reading stops early, or the file changes
// while it is open, a message box says so.
//
// A connection document is filled by a worker (ZtPgThread) that connects and reads off the
// window's thread and hands what it reads to the control as a ZtSourceSink: connectionOpened
// once the option lines are in (the main window then adds the tab), connectionFailed when they
// cannot be read, limitReached when the document stops at a bound of ZtSettings.
//
// The control reads its document with the codes of the settings (ZtCodes) or those chosen for it
// (SetCodes), finds a text in it (ZtFinder: every match on the screen marked, the current one
// more strongly), and lets the mouse select text: lines from one column to another, or with Alt
// a rectangle of columns. Copy puts the selection on the clipboard as text in the viewer's code
// page.
//
// Thread-safety: user-interface thread only. The worker reaches the control only through a
// QPointer tested on this thread.
#pragma once

#include <QAbstractScrollArea>
#include <QFileSystemWatcher>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dolm/base/code_page.h"
#include "lorvin/model/ZtPgDocument.h"
#include "lorvin/model/ZtPgView.h"
#include "lorvin/model/ZtSettings.h"
#include "lorvin/model/ZtSourceSink.h"

class QPagedPaintDevice;
class QPrinter;
class ZtFinder;
struct ZtShownLine;

// A place in a document: a line and a column of what it shows.
struct ZtTextPos {
    int line = 0;
    int column = 0;
    auto operator<=>(const ZtTextPos&) const = default;
};

class ZtPgControl : public QAbstractScrollArea, private ZtPgDocumentListener, private ZtSourceSink {
    Q_OBJECT
  public:
    // settings: the bounds of the documents the control opens.
    explicit ZtPgControl(QWidget* parent = nullptr, const ZtSettings& settings = {});
    ~ZtPgControl() override;

    // Loads a file document with a copy of parms; returns once its first screen is read. False,
    // after the message box "Impossibile aprire <path>", when the file cannot be opened.
    bool OpenFile(const std::string& path, const ZtParms& parms);

    // Opens a connection document and returns at once: a worker connects, reads the parameter
    // line (and a second one when the first holds "-@") into a new set without INI section,
    // parsed as text from outside, then adds the following lines. Then connectionOpened; the
    // title is "-t" or the host. A source that cannot be reached, or that closes before its
    // option lines are in, leaves the document empty and Failure() telling why. A parameter
    // error or a receive error (also lines not in within the settings' bounds):
    // connectionFailed with the error's text, and nothing more comes.
    void OpenConnection(const std::string& host, int port);

    // Adds one received line (form feeds in it start pages). False once the document stopped at
    // a bound.
    bool AddText(std::string_view text);

    // Prints: "Niente da stampare" without lines; otherwise runs the print dialog on printer
    // (page range 1..pages) and prints the chosen pages as one job.
    void Print(QPrinter& printer);
    // Prints pages first..last (1-based) as one job titled "ZeRuve", without a dialog.
    // Throws std::runtime_error when the job cannot be started.
    void PrintPages(QPrinter& printer, int first, int last);
    // Writes pages first..last (1-based) into a PDF file, drawn as printing draws them; the file
    // is replaced only once it is complete. Throws std::runtime_error naming the file when it
    // cannot be written.
    void ExportPdf(const QString& file, int first, int last);

    // The codes the document is read with. Setting other ones reads it again: a file from the
    // file, a document from a source from the lines it received (false, nothing changed, when
    // it received more than it keeps for that: CanChangeCodes).
    ZtCodes Codes() const { return m_doc.Codes(); }
    bool SetCodes(ZtCodes codes);
    bool CanChangeCodes() const;

    // Find: starts a search for text (empty: none); FindNext/FindPrevious move to the next
    // (previous) match from the current one, or from the top of the view, across pages and
    // round the document's end. False when there is no match (yet).
    void Find(const QString& text, bool caseSensitive);
    bool FindNext();
    bool FindPrevious();
    const ZtFinder& Finder() const { return *m_finder; }
    // The match the view shows as the current one, from 0; -1 when none.
    int CurrentMatch() const { return m_currentMatch; }
    // "n di m" for the status bar, "Nessuna corrispondenza", or empty without a search.
    QString FindStatus() const;

    // The selection, from anchor to cursor; rectangle: the columns between theirs on every line
    // between theirs.
    bool HasSelection() const { return m_anchor != m_cursor; }
    void Select(ZtTextPos anchor, ZtTextPos cursor, bool rectangle);
    // The selected text as it shows (TABs as spaces, codes left out), lines joined by LF.
    QString SelectedText() const;
    // Puts the selected text on the clipboard (and the X11 selection). False without one.
    bool CopySelection();
    // The place under a point of the viewport (device pixels): the line there (the nearest one
    // shown), and the column whose nearer edge is nearest.
    ZtTextPos PlaceAt(QPoint point) const;

    ZoomValue Zoom() const { return m_view.Zoom; }
    // Sets the zoom mode, recomputes the factor for the current size, the bars, and repaints.
    void SetZoom(ZoomValue zoom);
    // 0 first, 1 previous, 2 next, 3 last page. False when the view does not move. A page the
    // reading of a file has not reached yet is waited for (the last page: the whole file).
    bool GoPage(int kind);
    // Moves the view to the first line of page n (from 1; cut to the pages there are). False
    // when the view does not move.
    bool GoToPage(int n);
    // Emits statusText("Pag. n/m") unless the document has no lines; while a file is still
    // read, m counts the pages so far and the text says how far the reading is. A connection
    // document that failed emits its failure.
    void ShowPageNumber();
    void UpdateScrollBars(int clientWidth, int clientHeight);

    QString Title() const;
    // The page of the line at the top of the view, from 0.
    int TopPage() const;
    // Why a connection document stayed empty (see OpenConnection); empty otherwise.
    const QString& Failure() const { return m_failure; }
    const ZtPgDocument& Document() const { return m_doc; }
    const ZtPgView& View() const { return m_view; }

  signals:
    // Text for panel 1 of the main window's status bar.
    void statusText(const QString& text);
    void closeRequested();
    // A connection document: its option lines are in and its lines follow.
    void connectionOpened();
    // A connection document: its option lines could not be read; `message` tells why.
    void connectionFailed(const QString& message);
    // The search went on, or moved to another match: FindStatus() has the text.
    void findChanged();
    // The selection changed.
    void selectionChanged();
    // The document stopped at a bound; `message` tells which.
    void limitReached(const QString& message);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void documentLineAdded(int line, int page) override;
    void documentPageStarted(int page) override;
    void SourceOpened(std::unique_ptr<ZtParms> parms, const std::string& failure) override;
    void SourceFailed(const std::string& message) override;
    bool SourceLines(const std::vector<std::string>& lines) override;
    // Runs `add` with the scroll bars, the repaint and the page indicator brought up to date
    // once at the end instead of after every line.
    template <typename F>
    bool Batched(F&& add);

    // The reading of a file document went on: bars, page count and screen follow it; at its end,
    // what stopped it early is told.
    void OnReadProgress();
    // The file of a file document changed on disk.
    void OnFileChanged();

    void OnVerticalAction(int action);
    void OnHorizontalAction(int action);
    void SyncBars();
    void VScroll(ZtScroll request, int thumb);
    void HScroll(ZtScroll request, int thumb);
    // Draws pages first..last on a paged device (a printer, a PDF writer).
    void DrawPages(QPagedPaintDevice& device, int first, int last);
    // The lines the view shows now, as the paint lays them out.
    std::vector<ZtShownLine> ShownLines() const;
    // Marks the selection and the matches on the shown lines, under the text.
    void PaintMarks(QPainter& painter, const std::vector<ZtShownLine>& lines) const;
    // The columns of the selection on a line: [first, last), last -1 for the whole line.
    bool SelectedColumns(int line, int& first, int& last) const;
    // Moves the view so that the match `index` shows, and makes it the current one.
    void ShowMatch(int index);
    // Scrolls while the mouse selects above or below the view.
    void DragScroll();
    // Twips to the viewport's pixels.
    double ScaleX() const;
    double ScaleY() const;

    ZtPgDocument m_doc;
    ZtPgView m_view;
    const dolm::code_page& m_codePage;  // LORVIN_CODEPAGE, read when the control is made
    ZtSettings m_settings;
    std::string m_host;  // a connection document's host, its title without "-t"
    QString m_failure;
    // A document from a source: the lines it received, to read them again with other codes, as
    // long as they take at most kKeptSourceBytes.
    static constexpr std::size_t kKeptSourceBytes = std::size_t{64} << 20;
    std::vector<std::string> m_received;
    std::size_t m_receivedBytes = 0;
    bool m_receivedAll = true;
    // Find and the selection.
    ZtFinder* m_finder;
    int m_currentMatch = -1;
    ZtTextPos m_anchor, m_cursor;
    bool m_rectangle = false;
    bool m_selecting = false;  // the left button is down
    QPoint m_dragPoint;
    QTimer m_dragTimer;
    // While a batch of lines is added: what the lines asked for, done once at its end.
    bool m_batching = false;
    bool m_batchRepaint = false;
    bool m_batchPage = false;
    // A file document: its reading, followed while it goes on, and its file, watched.
    QTimer m_reading;
    QFileSystemWatcher m_watcher;
    bool m_changeTold = false;
};
