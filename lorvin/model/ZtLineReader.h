// Reading one line of a document with its control codes (ZtCodes): what the line shows, cell by
// cell, and how its codes change the text state. The drawing, the printing, the measuring, find
// and copy all read lines through here, so they agree on every column.
//
// lorvin's codes: ESC sequences as ZtPgDocument::ParseControlCode has them; an unknown ESC shows
// as "?" and the bytes after it as text.
// dolm's codes, as dolm's interpreter reads them: ESC ":" or "M" (12 characters per inch), "P"
// (10), "g" (15), "Q" (17), "N" (20); SI condenses 10 to 17 and 12 to 20, DC2 returns to 10;
// ESC "E" and "F" bold on and off; ESC "B", "U" and "I" with "0" or "1" switch bold, underline
// and italic; ESC "@" resets the style (the spacing stays); CR shows nothing. Any other escape,
// or a switch without its digit, shows as "???" and the byte after ESC is read again as text
// (after a switch, the byte after its letter). A line's end reads as the byte after an ESC or a
// switch that ends it.
//
// Both: a TAB shows as spaces up to the next multiple of 8 columns; the text between codes is
// text. Columns count character cells: in the one-byte code pages a byte is one; in UTF-8 a
// character is one, two when wide, none when it is a mark that joins the one before it, an
// ill-formed part one (dolm/base/utf8.h, as dolm counts them). Plain C++, no Qt.
#pragma once

#include <string>
#include <string_view>

#include "dolm/base/code_page.h"
#include "lorvin/model/ZtCodes.h"
#include "lorvin/model/ZtPgDocument.h"

// Told what a line shows, in order.
class ZtLineReader {
  public:
    virtual ~ZtLineReader() = default;
    // Bytes shown in the current state: a piece of the line's text (whole characters), the
    // spaces of a TAB (tab true), or the mark of an unknown escape. Pieces between two codes make
    // one run. False: nothing more of the line is wanted; the rest of its codes are applied without
    // further calls.
    virtual bool Shown(std::string_view piece, bool tab) = 0;
    // A code was applied to the state (the state may be as it was).
    virtual void Changed() {}
};

// Reads `text` as `codes` says, applying its codes to `state`; tells `reader` (may be null) what
// shows. True when the line shows anything; with dolm's codes a piece of a line that shows
// nothing before a form feed is no line.
bool ZtReadLine(ZtCodes codes, std::string_view text, PageRecord& state, ZtLineReader* reader,
                const dolm::code_page& page = dolm::windows_1252());

// The cells `text` takes in `page`.
std::size_t ZtTextCells(std::string_view text, const dolm::code_page& page);

// Where the first `cells` cells of `text` end, in bytes: never inside a character, and past the
// marks that join the last character counted; the size of `text` when it holds fewer.
std::size_t ZtCellOffset(std::string_view text, const dolm::code_page& page, std::size_t cells);

// The code at `at` (an ESC, REQUIRES: at starts with it), applied to `state`: the bytes it takes
// (1 for an unknown ESC, whose next byte is read again; with dolm's codes 2 for a switch without
// its digit), and whether it shows a mark ("?" or "???"). A line's end (the end of `at`) reads
// as a byte that starts no sequence.
std::size_t ZtApplyEscape(ZtCodes codes, std::string_view at, PageRecord& state, bool& unknown);

// dolm's SI and DC2, applied to `state`; false for any other byte, and for an SI that leaves the
// pitch as it is.
bool ZtApplyDolmControl(char byte, PageRecord& state);

// What a line shows: TABs as spaces, unknown escapes as their marks, codes left out. The text
// state plays no part in it.
std::string ZtShownText(ZtCodes codes, std::string_view text,
                        const dolm::code_page& page = dolm::windows_1252());

// The width of one column in a text state, in twips: 144, 120, 96, 84 or 72 by the pitch (that
// is 1440 divided by the characters per inch, as dolm's cells are), 3/5 of the character height
// when the size is set by height, else 144.
int ZtCellTwips(const PageRecord& state);

// The character height of a text state in twips: with lorvin's codes 240, 200, 160, 140 or 120
// by the pitch, or the height the state sets; with dolm's codes three quarters of the line
// spacing (what dolm prints at a line height), whatever the pitch, the cells setting the width.
int ZtFontTwips(ZtCodes codes, const PageRecord& state);
