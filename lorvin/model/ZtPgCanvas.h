// How a document is drawn, apart from the device: the screen view and the printer walk the same
// lines in the same runs (ZtReadLine), with the text state replayed from the page start, and put
// every column in a cell of ZtCellTwips, so the screen, the printed page, the selection and the
// matches of a search agree on every column. The walks talk to a canvas interface; ZtPgControl
// implements it with QPainter on the screen and on a printer or PDF writer, the tests with a
// recorder. Every length here is in twips (1/1440 inch).
//
// Columns count character cells (ZtLineReader.h): in UTF-8 (code page 65001) a character takes
// one to four bytes and one cell, two for the wide ones, none for a combining mark, which joins
// the cell before it. Runs always end between characters, so a canvas decodes each run on its
// own.
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "dolm/base/code_page.h"
#include "lorvin/model/ZtCodes.h"
#include "lorvin/model/ZtPgDocument.h"

// A drawing surface in twips. Every operation is pure, so a canvas that forgets one does not
// compile.
class ZtPgCanvas {
  public:
    virtual ~ZtPgCanvas() = default;
    // The code page the document's bytes are read in.
    virtual const dolm::code_page& Page() const = 0;
    // Selects the font for a text state: "Courier New" of the height ZtFontTwips gives, bold,
    // underline and italic as the state says; runs are then drawn in cells of ZtCellTwips.
    virtual void SetFont(const PageRecord& state) = 0;
    // Draws a run at (x, y), each of its characters in its cells: on the screen y is the line's
    // top, on the printer its baseline.
    virtual void DrawText(int x, int y, std::string_view run) = 0;
};

class ZtScreenCanvas : public ZtPgCanvas {
  public:
    // The band between two pages: silver fill, outlined, from x 0 to x `right`, y to y + h.
    virtual void DrawBand(int y, int h, int right) = 0;
};

class ZtPrintCanvas : public ZtPgCanvas {
  public:
    // Ends the current sheet and starts the next one.
    virtual void NewSheet() = 0;
};

// Draws one line at y starting at x 0, as ZtReadLine reads it with `codes`: runs in the state's
// cells, a TAB's spaces as a run of their own, the font set again after every code. Once a run
// ends beyond x `right`, nothing more is drawn; the rest of the line is only measured, and its
// codes applied (the font is set once more at the end if they changed the state). Returns the
// line's width.
int ZtDrawLine(ZtPgCanvas& canvas, ZtCodes codes, std::string_view text, PageRecord& state, int y,
               int right = std::numeric_limits<int>::max());

// The width of a line read from `state` (which its codes change).
int ZtLineWidth(ZtCodes codes, std::string_view text, PageRecord& state,
                const dolm::code_page& page = dolm::windows_1252());

// Where a line's columns lie: the x of the left edge of `column` (a column past the line's end
// lies past its last cell, in cells of the state the line ends in), and the column whose cell
// holds x (the nearest edge when `edge`: where a selection starting at x begins).
int ZtColumnX(ZtCodes codes, std::string_view text, PageRecord state, int column,
              const dolm::code_page& page = dolm::windows_1252());
int ZtColumnAt(ZtCodes codes, std::string_view text, PageRecord state, int x, bool edge,
               const dolm::code_page& page = dolm::windows_1252());

// The text of a line as it is drawn: in UTF-8, the document's first line without the byte order
// mark it may start with. REQUIRES: line < doc.LineCount().
std::string ZtDrawnText(const ZtPgDocument& doc, std::size_t line, const dolm::code_page& page);

// A line a view shows: its index and text, the y of its top and its height (the spacing it is
// drawn at), the text state it starts in, and whether a band one line high lies right above it
// (it begins a page).
struct ZtShownLine {
    int line = 0;
    std::string text;
    int y = 0;
    int height = 0;
    bool bandAbove = false;
    PageRecord state;
};

// The lines a view shows from the line `top` (at y 0) down to `bottom` twips: a band one line
// high between pages, each line one spacing below the one before. At most `most` lines, which
// ends the walk when lines stack on one spot (a spacing of 0). REQUIRES: top indexes a line when
// the document has lines.
std::vector<ZtShownLine> ZtShownLines(const ZtPgDocument& doc, int top, int bottom, int most,
                                      const dolm::code_page& page = dolm::windows_1252());

// Paints the view's lines: each from its own state, bands to x `pageWidth`, nothing beyond x
// `right`. Returns the widest of the lines' widths.
int ZtPaintLines(ZtScreenCanvas& canvas, ZtCodes codes, const std::vector<ZtShownLine>& lines,
                 int pageWidth, int right = std::numeric_limits<int>::max());

// The room pages first..last take when printed: the widest line, and the deepest page from the
// top of the sheet to one spacing's quarter below its last baseline. Nothing for first > last.
struct ZtPrintExtent {
    int width = 0;
    int height = 0;
};
ZtPrintExtent ZtMeasurePages(const ZtPgDocument& doc, int first, int last,
                             const dolm::code_page& page = dolm::windows_1252());

// Prints pages first..last (1-based, inclusive; nothing when first > last), one sheet each: the
// text state of page first's record, carried on from page to page; first baseline one line
// spacing below the top. pageStarted(n) is called before page n is drawn.
// REQUIRES: 1 <= first and last <= number of pages when first <= last.
void ZtPrintDocument(ZtPrintCanvas& canvas, const ZtPgDocument& doc, int first, int last,
                     const std::function<void(int)>& pageStarted);
