// The print-stream interpreter: turns the bytes of a line-printer document (text with Epson-style
// control codes) into the calls of a document_printer.
#pragma once

#include <iosfwd>

#include "dolm/base/code_page.h"
#include "dolm/render/document_printer.h"

namespace dolm {

// Reads `in` through its buffer to the end and drives `sink`. Text runs go to the sink in the
// style in force; TAB pads to the next multiple of 8 columns; LF ends a line, FF a page; CR is
// ignored. SI condenses (10 to 17 cpi, 12 to 20), DC2 returns to 10 cpi. ESC : or M (12 cpi),
// P (10), g (15), Q (17), N (20) set the pitch; ESC @ resets the style; ESC E and F turn bold on
// and off; ESC B, U and I followed by '0' or '1' switch bold, underline and italic. Any other
// escape, or a switch without its digit, shows as "???" and the byte after ESC is read again.
//
// lines_per_page 0 means pages end only at form feeds. Each call starts from the default style
// on page 1. Memory stays constant whatever the input: a long run reaches the sink in pieces of
// the same style. Output follows the input as it arrives: the stream is read in blocks of what
// it holds, and the sink hears input_waits() before each wait for more. A stream without a
// buffer counts as empty. Sink and stream errors propagate unchanged.
//
// `page` is the document's code page. Columns (and so tab stops) count character cells: one
// per byte in the one-byte pages. In UTF-8 (65001) a character takes the cells utf8.h gives it,
// a byte order mark that starts the document is skipped, and each ill-formed part reaches the
// sink as U+FFFD (one cell), so every run is well-formed UTF-8 of whole characters. Control
// codes are ASCII bytes and keep their meaning between any characters.
void interpret(document_printer& sink, std::istream& in, unsigned lines_per_page,
               const code_page& page = windows_1252());

}  // namespace dolm
