/*
 * Works out what part of a paginated document a window shows: the zoom factor, the two scroll
 * positions and their bars. SetZoom sets m_factor, VisibleWidth turns it into twips of page, and
 * HScroll and UpdateScrollBars limit m_hpos by that width. In a fit mode, a new window size
 * therefore needs SetZoom first, then UpdateScrollBars.
 */
#include "lorvin/model/ZtPgView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>

// Must stay in rising order of per cent, because ZtZoomIn and ZtZoomOut take the first step that
// matches; the enum's own numbers do not follow it.
const ZoomValue ZtZoomSteps[9] = {zoom25,  zoom50,  zoom75,  zoomNone, zoom125,
                                  zoom150, zoom200, zoom300, zoom400};

int ZtZoomPercent(ZoomValue z) {
    switch (z) {
        case zoomNone:
            return 100;
        case zoom75:
            return 75;
        case zoom50:
            return 50;
        case zoom25:
            return 25;
        case zoom125:
            return 125;
        case zoom150:
            return 150;
        case zoom200:
            return 200;
        case zoom300:
            return 300;
        case zoom400:
            return 400;
        case zoomFitWidth:
        case zoomFitPage:
            break;
    }
    return 0;
}

void ZtPgView::SetZoom(ZoomValue zoom, int clientWidth, int clientHeight) {
    Zoom = zoom;
    // 800 pixels at 96 per inch are 12000 twips, so a page 16838 wide gets about 0.713.
    // PageWidth() counts the widest line, so a fit is out of date once that line grows.
    const double fitWidth =
        static_cast<double>(dolm::mul_div(clientWidth, 1440, m_logPixelsX)) / PageWidth();
    if (zoom == zoomFitWidth) {
        m_factor = fitWidth;
    } else if (zoom == zoomFitPage) {
        const double fitHeight =
            static_cast<double>(dolm::mul_div(clientHeight, 1440, m_logPixelsY)) / m_pageHeight;
        m_factor = std::min(fitHeight, fitWidth);
    } else {
        m_factor = ZtZoomPercent(zoom) / 100.0;
    }
}

// A fit is cut, not rounded, to whole per cents (0.7127 paints at 0.71), so the page is not
// painted larger than the fit.
double ZtPgView::PaintScale() const {
    if (Zoom == zoomFitWidth || Zoom == zoomFitPage)
        return static_cast<int>(100 * m_factor) / 100.0;
    return m_factor;
}

int ZtPgView::VisibleWidth(int clientWidth) const {
    // What a client width shows: rounded, so a fitted page is seen whole.
    const double twips = dolm::mul_div(clientWidth, 1440, m_logPixelsX);
    // A fit to a window of zero width gives factor 0; the page width stands in, which avoids the
    // division and leaves nothing to scroll.
    return m_factor > 0 ? static_cast<int>(std::lround(twips / m_factor)) : PageWidth();
}

bool ZtPgView::UpdateScrollBars(int clientWidth, int clientHeight, int lineCount) {
    (void)clientHeight;  // the vertical bar is proportional to the document, not the window
    const int oldTop = m_top, oldHpos = m_hpos;

    // A bar of n + 1 units shows n units of page at a time, so a page as wide as the view leaves
    // the thumb no room.
    const int width = PageWidth();
    // With 10000 of 16838 twips visible, the bar's page is 10001 and thumbMax() 6838, the limit
    // HScroll clamps to. With the whole page visible thumbMax() is 0, which sends m_hpos back to
    // 0.
    HBar = ZtScrollBar{0, width, std::clamp(VisibleWidth(clientWidth) + 1, 1, width + 1), m_hpos};
    if (m_hpos > HBar.thumbMax()) HScroll(ZtScroll::Thumb, HBar.thumbMax(), clientWidth);
    HBar.pos = m_hpos;

    VBar = ZtScrollBar{0, kVRange, kVPage, VPosition(lineCount)};
    if (VBar.pos > kVRange - kVPage + 1) VScroll(ZtScroll::Thumb, kVRange - kVPage + 1, lineCount);
    return m_top != oldTop || m_hpos != oldHpos;
}

int ZtPgView::VPosition(int lineCount) const {
    return lineCount > 0 ? dolm::mul_div(m_top, kVRange, lineCount) : 0;
}

bool ZtPgView::VScroll(ZtScroll request, int thumb, int lineCount) {
    int top = m_top;
    switch (request) {
        case ZtScroll::LineBack:
            top = m_top - 1;
            break;
        case ZtScroll::LineForward:
            top = m_top + 1;
            break;
        case ZtScroll::PageBack:
            top = m_top - VBar.page;
            break;
        case ZtScroll::PageForward:
            top = m_top + VBar.page;
            break;
        case ZtScroll::Thumb:
            top = dolm::mul_div(thumb, lineCount, kVRange);
            break;
        case ZtScroll::ToStart:
            top = 0;
            break;
        case ZtScroll::ToEnd:
            top = lineCount - 1;
            break;
        case ZtScroll::Other:
            return false;
    }
    // The inner max keeps the bounds in order for an empty document, as std::clamp requires; the
    // -1 of ToEnd then becomes 0.
    top = std::clamp(top, 0, std::max(0, lineCount - 1));
    if (top == m_top) return false;
    m_top = top;
    VBar.pos = VPosition(lineCount);
    return true;
}

bool ZtPgView::HScroll(ZtScroll request, int thumb, int clientWidth) {
    const int page = VisibleWidth(clientWidth);
    int pos = m_hpos;
    switch (request) {
        case ZtScroll::LineBack:
            pos = m_hpos - kLineStep;
            break;
        case ZtScroll::LineForward:
            pos = m_hpos + kLineStep;
            break;
        case ZtScroll::PageBack:
            pos = m_hpos - page;
            break;
        case ZtScroll::PageForward:
            pos = m_hpos + page;
            break;
        case ZtScroll::Thumb:
            pos = thumb;
            break;
        case ZtScroll::ToStart:
            pos = 0;
            break;
        case ZtScroll::ToEnd:
            pos = PageWidth();
            break;
        case ZtScroll::Other:
            return false;
    }
    pos = std::clamp(pos, 0, std::max(0, PageWidth() - VisibleWidth(clientWidth)));
    if (pos == m_hpos) return false;
    m_hpos = pos;
    HBar.pos = pos;
    return true;
}

// goPrevious goes to the start of the page before, even from the middle of a page. VBar.pos is not
// changed here; UpdateScrollBars brings it up to date.
bool ZtPgView::GoPage(int kind, int lineCount, int topPage, int pageCount,
                      const std::function<int(int)>& firstLine) {
    if (lineCount <= 0 || pageCount <= 0) return false;
    int target = m_top;
    switch (kind) {
        case goFirst:
            target = 0;
            break;
        case goPrevious:
            if (topPage > 0) target = firstLine(topPage - 1);
            break;
        case goNext:
            if (topPage < pageCount - 1) target = firstLine(topPage + 1);
            break;
        case goLast:
            target = firstLine(pageCount - 1);
            break;
        default:
            return false;
    }
    // A page can be opened before its first line arrives; its first line then equals lineCount and
    // it cannot be shown yet.
    if (target == m_top || target < 0 || target >= lineCount) return false;
    m_top = target;
    return true;
}

int ZtTabSpaces(int column) {
    return 8 - column % 8;
}

// A fit of 0.748 lies within half a per cent of 75, so the next step is 100. ZtZoomOut keeps the
// same margin on the other side: 0.753 goes to 50.
ZoomValue ZtZoomIn(double factor) {
    // A factor a hair below a step (a fit) counts as that step.
    for (ZoomValue z : ZtZoomSteps)
        if (ZtZoomPercent(z) > factor * 100 + 0.5) return z;
    return zoom400;
}

ZoomValue ZtZoomOut(double factor) {
    for (auto z = std::rbegin(ZtZoomSteps); z != std::rend(ZtZoomSteps); ++z)
        if (ZtZoomPercent(*z) < factor * 100 - 0.5) return *z;
    return zoom25;
}

ZtPageRange ZtPrintRange(bool allPages, int fromPage, int toPage, int pageCount) {
    if (allPages) return {1, pageCount};
    // Of 10 pages, a request for 3 to 12 gives 3 to 10, and 12 to 15 gives 12 to 10, which is
    // empty.
    return {std::max(fromPage, 1), std::min(toPage, pageCount)};
}
