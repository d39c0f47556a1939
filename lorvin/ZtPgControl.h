// ZtPgControl: the widget that shows one viewer document page by page, with zoom and both
// scroll bars, prints it, and fills it from a document source.
//
// It owns its ZtPgDocument (lines, pages, parameters) and its ZtPgView (top line, horizontal
// position, zoom, bars); it paints, forwards scroll-bar actions and keys to the view, and tells
// the main window the page indicator through statusText. Escape asks the main window, through
// closeRequested (queued), to close the current document.
//
// Thread-safety: user-interface thread only. A connection's worker (ZtPgThread) reaches the
// control only through a QPointer tested on this thread.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <memory>
#include <string>
#include <string_view>

#include "dolm/base/code_page.h"
#include "lorvin/ZtPgDocument.h"
#include "lorvin/ZtPgView.h"

class QPrinter;

class ZtPgControl : public QAbstractScrollArea, private ZtPgDocumentListener {
    Q_OBJECT
  public:
    explicit ZtPgControl(QWidget* parent = nullptr);
    ~ZtPgControl() override;

    // Loads a file document with a copy of parms. False, after the message box
    // "Impossibile aprire <path>", when the file cannot be opened.
    bool OpenFile(const std::string& path, const ZtParms& parms);

    // Opens a connection document: connects, reads the parameter line (and a second one when
    // the first holds "-@") into a new set without INI section, parsed as text from the network,
    // then hands the socket to a worker that adds the following lines. The title is "-t" or
    // the host. Always true: an unreachable source leaves the document empty. Throws
    // ZtParmsError or std::runtime_error (a receive error, also no parameter line within
    // ParmsTimeoutMs) for the caller to show; no worker is started then.
    bool OpenConnection(const std::string& host, int port);
    // How long the user-interface thread waits for each parameter line (tests shorten it).
    static inline int ParmsTimeoutMs = 30000;

    // Adds one received line (form feeds in it start pages).
    void AddText(std::string_view text);

    // Prints: "Niente da stampare" without lines; otherwise runs the print dialog on printer
    // (page range 1..pages) and prints the chosen pages as one job.
    void Print(QPrinter& printer);
    // Prints pages first..last (1-based) as one job titled "ZeRuve", without a dialog.
    // Throws std::runtime_error when the job cannot be started.
    void PrintPages(QPrinter& printer, int first, int last);

    ZoomValue Zoom() const { return m_view.Zoom; }
    // Sets the zoom mode, recomputes the factor for the current size, the bars, and repaints.
    void SetZoom(ZoomValue zoom);
    // 0 first, 1 previous, 2 next, 3 last page. False when the view does not move.
    bool GoPage(int kind);
    // Emits statusText("Pag. n/m") unless the document has no lines.
    void ShowPageNumber();
    void UpdateScrollBars(int clientWidth, int clientHeight);

    QString Title() const;
    const ZtPgDocument& Document() const { return m_doc; }
    const ZtPgView& View() const { return m_view; }

  signals:
    // Text for panel 1 of the main window's status bar.
    void statusText(const QString& text);
    void closeRequested();

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void documentLineAdded(int line, int page) override;
    void documentPageStarted(int page) override;

    void OnVerticalAction(int action);
    void OnHorizontalAction(int action);
    void SyncBars();
    void VScroll(ZtScroll request, int thumb);
    void HScroll(ZtScroll request, int thumb);
    int TopPage() const;

    ZtPgDocument m_doc;
    ZtPgView m_view;
    const dolm::code_page& m_codePage;  // LORVIN_CODEPAGE, read when the control is made
};
