// How a document is drawn, apart from the device: the screen view and the printer walk the same
// lines in the same runs (a run ends at a TAB, at a recognised ESC and at the line's end), with
// the text state replayed from the page start. The walks talk to a canvas interface; ZtPgControl
// implements it with QPainter on the screen and on a QPrinter, and the tests with a recorder.
//
// Positions count character cells. In the single-byte code pages a byte is a character and a
// cell. In UTF-8 (code page 65001) a character takes one to four bytes and one cell, two for the
// wide ones, none for a combining mark, which joins the cell before it; an ill-formed part is one
// U+FFFD of one cell (dolm/base/utf8.h, as dolm reads documents). Runs always end between
// characters, so a canvas decodes each run on its own.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "dolm/base/code_page.h"
#include "lorvin/model/ZtPgDocument.h"

// A drawing surface in logical units. Every operation is pure, so a canvas that forgets one
// does not compile.
class ZtPgCanvas {
  public:
    virtual ~ZtPgCanvas() = default;
    // The code page the document's bytes are read in.
    virtual const dolm::code_page& Page() const = 0;
    // Selects the font for a text state ("Courier New", size by pitch code or height, bold).
    virtual void SetFont(const PageRecord& state) = 0;
    // Width of a run with the current font.
    virtual int TextWidth(std::string_view run) = 0;
    // Draws a run at (x, y): on the screen y is the run's top, on the printer its baseline.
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

// The cells `text` takes in `page` (control sequences not read: every byte of them counts).
std::size_t ZtTextCells(std::string_view text, const dolm::code_page& page);

// The text of a line as it is drawn: in UTF-8, the document's first line without the byte order
// mark it may start with. REQUIRES: line < doc.LineCount().
std::string ZtShownLine(const ZtPgDocument& doc, std::size_t line, const dolm::code_page& page);

// Draws one line at y starting at x 0: runs, TABs to the next multiple of 8 columns, known ESC
// sequences applied to `state` (and the font set again), an unknown ESC drawn as "?". Once a
// run ends beyond x `right`, the rest of the line is not drawn, only its sequences applied.
void ZtDrawLine(ZtPgCanvas& canvas, std::string_view text, PageRecord& state, int y,
                int right = std::numeric_limits<int>::max());

// Applies the known sequences of a line to `state` without drawing.
void ZtReplayLine(std::string_view text, PageRecord& state);

// Paints the view: the line `top` at y 0 and the lines after it, with a band one line high
// between pages, until a line's y times `scale` lies below clientHeight (device pixels), or
// once more lines were drawn than the window has logical rows (only a spacing below one logical
// unit gets there: such lines stack on one spot instead of moving down).
// ppi: the canvas's logical units per inch (line spacing twips -> logical units).
// REQUIRES: top indexes a line when the document has lines.
// right: the logical x of the window's right edge; nothing beyond it is drawn.
void ZtPaintDocument(ZtScreenCanvas& canvas, const ZtPgDocument& doc, int top, double scale,
                     int clientHeight, int ppi, int right = std::numeric_limits<int>::max());

// Prints pages first..last (1-based, inclusive; nothing when first > last) in twips, one sheet
// each: the text state of page first's record, carried on from page to page; first baseline
// one line spacing below the top. pageStarted(n) is called before page n is drawn.
// REQUIRES: 1 <= first and last <= number of pages when first <= last.
void ZtPrintDocument(ZtPrintCanvas& canvas, const ZtPgDocument& doc, int first, int last,
                     const std::function<void(int)>& pageStarted);
