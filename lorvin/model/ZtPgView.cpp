#include "lorvin/model/ZtPgView.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

void ZtPgView::SetZoom(ZoomValue zoom, int clientWidth, int clientHeight) {
    Zoom = zoom;
    const double fitWidth =
        static_cast<double>(dolm::mul_div(clientWidth, 1440, m_logPixelsX)) / m_pageWidth;
    switch (zoom) {
        case zoomNone:
            m_factor = 1.0;
            break;
        case zoom75:
            m_factor = 0.75;
            break;
        case zoom50:
            m_factor = 0.5;
            break;
        case zoom25:
            m_factor = 0.25;
            break;
        case zoomFitWidth:
            m_factor = fitWidth;
            break;
        case zoomFitPage: {
            const double fitHeight =
                static_cast<double>(dolm::mul_div(clientHeight, 1440, m_logPixelsY)) / m_pageHeight;
            m_factor = std::min(fitHeight, fitWidth);
            break;
        }
    }
}

double ZtPgView::PaintScale() const {
    switch (Zoom) {
        case zoomNone:
            return 1.0;
        case zoom75:
            return 0.75;
        case zoom50:
            return 0.5;
        case zoom25:
            return 0.25;
        case zoomFitWidth:
        case zoomFitPage:
            return static_cast<int>(100 * m_factor) / 100.0;
    }
    return 1.0;
}

bool ZtPgView::UpdateScrollBars(int clientWidth, int clientHeight, int lineCount) {
    (void)clientHeight;  // the vertical bar is proportional to the document, not the window
    const int oldTop = m_top, oldHpos = m_hpos;

    const int visible =
        m_factor > 0 ? static_cast<int>(dolm::mul_div(clientWidth, 1440, m_logPixelsX) / m_factor)
                     : m_pageWidth + 1;
    HBar = ZtScrollBar{0, m_pageWidth, std::max(1, std::min(m_pageWidth + 1, visible)), m_hpos};
    if (m_hpos > m_pageWidth - HBar.page + 1)
        HScroll(ZtScroll::Thumb, HBar.thumbMax(), clientWidth);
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
    top = std::clamp(top, 0, std::max(0, lineCount - 1));
    if (top == m_top) return false;
    m_top = top;
    VBar.pos = VPosition(lineCount);
    return true;
}

bool ZtPgView::HScroll(ZtScroll request, int thumb, int clientWidth) {
    const int page = dolm::mul_div(clientWidth, 1440, m_logPixelsX);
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
            pos = m_pageWidth - 1;
            break;
        case ZtScroll::Other:
            return false;
    }
    pos = std::clamp(pos, 0, m_pageWidth - 1);
    if (pos == m_hpos) return false;
    m_hpos = pos;
    HBar.pos = pos;
    return true;
}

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
    if (target == m_top || target < 0 || target >= lineCount) return false;
    m_top = target;
    return true;
}

int ZtScreenFontPoints(bool pitchSet, int pitchCode, bool heightSet, int heightTwips) {
    if (pitchSet) {
        static constexpr int points[] = {12, 10, 8, 7, 6};
        return pitchCode >= 2 && pitchCode <= 6 ? points[pitchCode - 2] : 12;
    }
    if (heightSet) return heightTwips / 20;
    return 0;
}

int ZtPrinterFontTwips(bool pitchSet, int pitchCode, bool heightSet, int heightTwips) {
    if (pitchSet) {
        static constexpr int twips[] = {240, 200, 160, 140, 120};
        return pitchCode >= 2 && pitchCode <= 6 ? twips[pitchCode - 2] : 240;
    }
    if (heightSet) return heightTwips;
    return 0;
}

int ZtTabSpaces(int column) {
    return 8 - column % 8;
}

ZoomValue ZtZoomIn(ZoomValue z) {
    switch (z) {
        case zoomNone:
            return zoomNone;
        case zoom75:
            return zoomNone;
        case zoom50:
            return zoom75;
        case zoom25:
            return zoom50;
        case zoomFitWidth:
        case zoomFitPage:
            return zoomNone;
    }
    return z;
}

ZoomValue ZtZoomOut(ZoomValue z) {
    switch (z) {
        case zoomNone:
            return zoom75;
        case zoom75:
            return zoom50;
        case zoom50:
            return zoom25;
        case zoom25:
            return zoom25;
        case zoomFitWidth:
        case zoomFitPage:
            return zoom50;
    }
    return z;
}

ZtPageRange ZtPrintRange(bool allPages, int fromPage, int toPage, int pageCount) {
    if (allPages) return {1, pageCount};
    return {std::max(fromPage, 1), std::min(toPage, pageCount)};
}
