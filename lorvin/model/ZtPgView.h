// The page view's arithmetic, free of widgets: zoom factors, the two scroll bars, scrolling
// requests, page navigation targets, the tab rule, the zoom buttons' steps and the print range
// (the fonts and cells of a text state: ZtLineReader.h). ZtPgControl keeps one ZtPgView per
// document and only paints and forwards input; everything here is tested without a display.
//
// Units: m_hpos, page sizes and spacings are twips (1/1440 inch); client sizes are device pixels
// of the screen; m_logPixelsX/Y are the screen's pixels per inch.
#pragma once

#include <functional>

#include "dolm/base/mul_div.h"

// The zoom modes: fixed factors from 25 % to 400 %, and the two fits.
enum ZoomValue {
    zoomNone = 0,  // 100 %
    zoom75 = 1,
    zoom50 = 2,
    zoom25 = 3,
    zoomFitWidth = 4,  // the page's width fits the window
    zoomFitPage = 5,   // the whole page fits the window
    zoom125 = 6,
    zoom150 = 7,
    zoom200 = 8,
    zoom300 = 9,
    zoom400 = 10,
};

// The factor of a fixed mode in per cent (25..400); 0 for the fits.
int ZtZoomPercent(ZoomValue z);
// The fixed modes, smallest first.
extern const ZoomValue ZtZoomSteps[9];

// One scroll request, from a scroll bar or a key.
enum class ZtScroll { LineBack, LineForward, PageBack, PageForward, Thumb, ToStart, ToEnd, Other };

// A scroll bar as the view sees it: range min..max with a page (visible part) of `page`;
// the thumb's highest position is max - page + 1.
struct ZtScrollBar {
    int min = 0;
    int max = 0;
    int page = 1;
    int pos = 0;
    int thumbMax() const { return max - page + 1 < min ? min : max - page + 1; }
};

// GoPage kinds.
enum ZtGoPage { goFirst = 0, goPrevious = 1, goNext = 2, goLast = 3 };

class ZtPgView {
  public:
    static constexpr int kPageWidth = 16838;  // 297 mm in twips
    static constexpr int kPageHeight = 16838;
    static constexpr int kLineStep = 240;  // horizontal line step, twips
    static constexpr int kVRange = 1000;   // the vertical bar is proportional: 0..1000
    static constexpr int kVPage = 10;

    // REQUIRES: logPixelsX, logPixelsY > 0.
    ZtPgView(int logPixelsX, int logPixelsY) : m_logPixelsX(logPixelsX), m_logPixelsY(logPixelsY) {}

    int m_top = 0;   // index of the line shown at the top of the view
    int m_hpos = 0;  // horizontal position, twips
    int m_pageWidth = kPageWidth;
    int m_pageHeight = kPageHeight;
    int m_logPixelsX;
    int m_logPixelsY;
    ZoomValue Zoom = zoomNone;
    double m_factor = 1.0;
    // The widest line of the document in twips; the page is as wide as it when that is wider
    // than m_pageWidth.
    int m_contentWidth = 0;
    ZtScrollBar HBar;
    ZtScrollBar VBar{0, kVRange, kVPage, 0};

    // Stores the mode and computes its factor for the client size of this moment.
    void SetZoom(ZoomValue zoom, int clientWidth, int clientHeight);

    // Canvas scale from logical units (screen pixels at 100 %) to device pixels: 1, 0.75, 0.5,
    // 0.25, or trunc(100 * m_factor) / 100 for the fit modes.
    double PaintScale() const;

    // The page's width in twips: m_pageWidth, or the widest line when it is wider.
    int PageWidth() const { return m_contentWidth > m_pageWidth ? m_contentWidth : m_pageWidth; }
    // Twips of the page a client width shows at the current factor.
    int VisibleWidth(int clientWidth) const;

    // Recomputes both bars for a client size. The horizontal bar runs from 0 to the page width,
    // its page the visible width: it has room to move exactly when the page is wider than the
    // view. Moves m_hpos when it lies beyond the thumb's end, and m_top when the vertical
    // position lies beyond 991. Returns true when m_top or m_hpos changed.
    bool UpdateScrollBars(int clientWidth, int clientHeight, int lineCount);

    // MulDiv(m_top, 1000, lineCount), 0 without lines.
    int VPosition(int lineCount) const;

    // Apply a request; `thumb` is used by ZtScroll::Thumb. Return true when the position changed
    // (the caller repaints); the bar's pos follows. The horizontal position stays between 0 and
    // the page width less the visible width.
    bool VScroll(ZtScroll request, int thumb, int lineCount);
    bool HScroll(ZtScroll request, int thumb, int clientWidth);

    // Moves m_top to the first line of a page. topPage is the page of the line at m_top;
    // firstLine(p) gives the first line of page p. Returns false (and keeps m_top) when there
    // are no lines or the target is m_top, negative or not below lineCount.
    bool GoPage(int kind, int lineCount, int topPage, int pageCount,
                const std::function<int(int)>& firstLine);
};

// Spaces a TAB draws after `column` characters: 8 - column % 8.
int ZtTabSpaces(int column);

// The zoom buttons: the next fixed factor above (below) `factor`, the current one; the largest
// (smallest) stays.
ZoomValue ZtZoomIn(double factor);
ZoomValue ZtZoomOut(double factor);

// The pages to print, 1-based and inclusive: 1..pageCount for all pages, else the dialog's
// range cut to 1..pageCount. first > last means nothing to print.
struct ZtPageRange {
    int first;
    int last;
};
ZtPageRange ZtPrintRange(bool allPages, int fromPage, int toPage, int pageCount);
