#include "lorvin/model/ZtPgCanvas.h"

#include <algorithm>

#include "dolm/base/utf8.h"
#include "lorvin/model/ZtLineReader.h"

namespace {

// A run this long is drawn in parts, so a line without TABs or codes is not handed to the canvas
// whole when only its start can show. A file line is shorter, so drawn as one run.
constexpr std::size_t kRunPart = 1024;

// Where a part of `piece` that should hold `most` bytes ends: at `most` in the one-byte pages;
// in UTF-8 at the first character that starts at or after it, never before a mark that joins
// the character before it.
std::size_t PartEnd(std::string_view piece, std::size_t most, const dolm::code_page& page) {
    if (!page.utf8 || most >= piece.size()) return std::min(most, piece.size());
    const auto* const begin = reinterpret_cast<const unsigned char*>(piece.data());
    const unsigned char* const end = begin + piece.size();
    for (const unsigned char* p = begin; p < end;) {
        const dolm::utf8_char u = dolm::decode_utf8(p, end);
        const auto at = static_cast<std::size_t>(p - begin);
        if (at > 0 && at >= most && dolm::cell_width(u.c) > 0) return at;
        p += u.size;
    }
    return piece.size();
}

// Draws the runs of a line; once beyond `right`, only measures.
class DrawReader : public ZtLineReader {
  public:
    // canvas: null to measure only.
    DrawReader(ZtPgCanvas* canvas, const PageRecord& state, int y, int right,
               const dolm::code_page& page)
        : m_target(canvas),
          m_canvas(canvas),
          m_page(page),
          m_state(state),
          m_y(y),
          m_right(right) {}

    bool Shown(std::string_view piece, bool tab) override {
        if (tab) Flush();
        while (m_canvas && !piece.empty()) {
            // The run's cells are those of the state it began in: a code flushes it only after
            // changing the state.
            if (m_run.empty()) m_runCell = ZtCellTwips(m_state);
            const std::size_t take =
                PartEnd(piece, kRunPart - std::min(kRunPart, m_run.size()), m_page);
            m_run.append(piece.substr(0, take));
            piece.remove_prefix(take);
            if (m_run.size() >= kRunPart || (take == 0 && !piece.empty())) Flush();
        }
        // Beyond the window (or measuring only): the rest is counted, not drawn.
        m_x += static_cast<int>(ZtTextCells(piece, m_page)) * ZtCellTwips(m_state);
        if (tab) Flush();
        return true;
    }
    void Changed() override {
        Flush();
        if (m_canvas) {
            m_canvas->SetFont(m_state);
        } else {
            m_changedBeyond = true;
        }
    }
    // Draws what is left; returns the line's width.
    int End() {
        Flush();
        if (m_changedBeyond && m_target) m_target->SetFont(m_state);
        return m_x;
    }

  private:
    void Flush() {
        if (m_run.empty()) return;
        if (m_canvas) m_canvas->DrawText(m_x, m_y, m_run);
        m_x += static_cast<int>(ZtTextCells(m_run, m_page)) * m_runCell;
        m_run.clear();
        // Nothing right of the window is drawn: the rest of the line is only measured.
        if (m_x > m_right) m_canvas = nullptr;
    }

    ZtPgCanvas* const m_target;
    ZtPgCanvas* m_canvas;  // null once beyond `right`, or when only measuring
    const dolm::code_page& m_page;
    const PageRecord& m_state;
    int m_y;
    int m_right;
    int m_x = 0;
    std::string m_run;
    int m_runCell = 0;
    bool m_changedBeyond = false;
};

// Finds the cells of a line: the left edge of each column.
class CellReader : public ZtLineReader {
  public:
    CellReader(const PageRecord& state, const dolm::code_page& page)
        : m_state(state), m_page(page) {}
    bool Shown(std::string_view piece, bool) override {
        const int cell = ZtCellTwips(m_state);
        const std::size_t cells = ZtTextCells(piece, m_page);
        for (std::size_t i = 0; i < cells; ++i) {
            edges.push_back(m_x);
            m_x += cell;
        }
        return true;
    }
    // The edges, and where the line ends.
    std::vector<int> edges;
    int End() const { return m_x; }

  private:
    const PageRecord& m_state;
    const dolm::code_page& m_page;
    int m_x = 0;
};

}  // namespace

int ZtDrawLine(ZtPgCanvas& canvas, ZtCodes codes, std::string_view text, PageRecord& state, int y,
               int right) {
    DrawReader reader(&canvas, state, y, right, canvas.Page());
    ZtReadLine(codes, text, state, &reader, canvas.Page());
    return reader.End();
}

int ZtLineWidth(ZtCodes codes, std::string_view text, PageRecord& state,
                const dolm::code_page& page) {
    DrawReader reader(nullptr, state, 0, 0, page);
    ZtReadLine(codes, text, state, &reader, page);
    return reader.End();
}

int ZtColumnX(ZtCodes codes, std::string_view text, PageRecord state, int column,
              const dolm::code_page& page) {
    CellReader cells(state, page);
    ZtReadLine(codes, text, state, &cells, page);
    if (column < 0) return 0;
    if (column < static_cast<int>(cells.edges.size()))
        return cells.edges[static_cast<std::size_t>(column)];
    return cells.End() + (column - static_cast<int>(cells.edges.size())) * ZtCellTwips(state);
}

int ZtColumnAt(ZtCodes codes, std::string_view text, PageRecord state, int x, bool edge,
               const dolm::code_page& page) {
    CellReader cells(state, page);
    ZtReadLine(codes, text, state, &cells, page);
    if (x < 0) return 0;
    const std::vector<int>& edges = cells.edges;
    // The first column whose cell starts beyond x, less one: the cell that holds x.
    const auto after = std::upper_bound(edges.begin(), edges.end(), x);
    int column = static_cast<int>(after - edges.begin()) - 1;
    if (after == edges.end()) {
        // Past the last cell: columns in cells of the state the line ends in.
        const int cell = ZtCellTwips(state);
        const int beyond = x - cells.End();
        if (beyond >= 0) column = static_cast<int>(edges.size()) + beyond / cell;
        if (edge && beyond >= 0 && beyond % cell * 2 >= cell) ++column;
        return std::max(column, 0);
    }
    if (edge && column >= 0) {
        // The nearer edge of the cell that holds x.
        const int left = edges[static_cast<std::size_t>(column)];
        if ((x - left) * 2 >= *after - left) ++column;
    }
    return std::max(column, 0);
}

std::string ZtDrawnText(const ZtPgDocument& doc, std::size_t line, const dolm::code_page& page) {
    std::string text = doc.LineText(line);
    if (line == 0 && page.utf8 && text.starts_with(dolm::byte_order_mark))
        text.erase(0, dolm::byte_order_mark.size());
    return text;
}

std::vector<ZtShownLine> ZtShownLines(const ZtPgDocument& doc, int top, int bottom, int most,
                                      const dolm::code_page& pageCode) {
    std::vector<ZtShownLine> shown;
    const auto count = static_cast<int>(doc.LineCount());
    if (count == 0 || most <= 0) return shown;
    const ZtCodes codes = doc.Codes();
    int page = doc.LinePage(static_cast<std::size_t>(top));
    PageRecord state = doc.Page(static_cast<std::size_t>(page));
    for (int i = state.firstLine; i < top; ++i)
        ZtReadLine(codes, doc.LineText(static_cast<std::size_t>(i)), state, nullptr, pageCode);

    int y = 0;
    for (int i = top; i < count && static_cast<int>(shown.size()) < most; ++i) {
        ZtShownLine line;
        line.line = i;
        if (i > top) {
            y += state.spacingTwips;  // below the line before, at its spacing
            const int linePage = doc.LinePage(static_cast<std::size_t>(i));
            if (linePage != page) {
                page = linePage;
                line.bandAbove = true;
                y += state.spacingTwips;
            }
            if (y > bottom) break;
        }
        line.text = ZtDrawnText(doc, static_cast<std::size_t>(i), pageCode);
        line.y = y;
        line.height = state.spacingTwips;
        line.state = state;
        ZtReadLine(codes, line.text, state, nullptr, pageCode);
        shown.push_back(std::move(line));
    }
    return shown;
}

int ZtPaintLines(ZtScreenCanvas& canvas, ZtCodes codes, const std::vector<ZtShownLine>& lines,
                 int pageWidth, int right) {
    int widest = 0;
    for (const ZtShownLine& line : lines) {
        if (line.bandAbove) canvas.DrawBand(line.y - line.height, line.height, pageWidth);
        PageRecord state = line.state;
        canvas.SetFont(state);
        widest = std::max(widest, ZtDrawLine(canvas, codes, line.text, state, line.y, right));
    }
    return widest;
}

ZtPrintExtent ZtMeasurePages(const ZtPgDocument& doc, int first, int last,
                             const dolm::code_page& pageCode) {
    ZtPrintExtent extent;
    if (first > last) return extent;
    const ZtCodes codes = doc.Codes();
    PageRecord state = doc.Page(static_cast<std::size_t>(first - 1));
    for (int n = first; n <= last; ++n) {
        const PageRecord page = doc.Page(static_cast<std::size_t>(n - 1));
        int y = state.spacingTwips;  // the first baseline
        for (int i = page.firstLine; i < page.firstLine + page.lineCount; ++i) {
            extent.height = std::max(extent.height, y + std::max(state.spacingTwips, 0) / 4);
            extent.width =
                std::max(extent.width,
                         ZtLineWidth(codes, ZtDrawnText(doc, static_cast<std::size_t>(i), pageCode),
                                     state, pageCode));
            y += state.spacingTwips;
        }
    }
    return extent;
}

void ZtPrintDocument(ZtPrintCanvas& canvas, const ZtPgDocument& doc, int first, int last,
                     const std::function<void(int)>& pageStarted) {
    if (first > last) return;
    const ZtCodes codes = doc.Codes();
    PageRecord state = doc.Page(static_cast<std::size_t>(first - 1));
    for (int n = first; n <= last; ++n) {
        if (pageStarted) pageStarted(n);
        if (n > first) canvas.NewSheet();
        canvas.SetFont(state);
        const PageRecord page = doc.Page(static_cast<std::size_t>(n - 1));
        int y = state.spacingTwips;
        for (int i = page.firstLine; i < page.firstLine + page.lineCount; ++i) {
            ZtDrawLine(canvas, codes, ZtDrawnText(doc, static_cast<std::size_t>(i), canvas.Page()),
                       state, y);
            y += state.spacingTwips;
        }
    }
}
