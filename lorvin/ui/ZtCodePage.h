// The viewer's code page (LORVIN_CODEPAGE) and the drawing of a run in it.
//
// Document bytes are characters of one code page: Windows-1252 unless LORVIN_CODEPAGE names
// 437, 850, 852, 858 or 866. Box-drawing pieces, blocks and shades fill their whole cell (one
// character's advance of the current face wide, one line spacing high), so frames join across
// cells and lines; they come from DejaVu Sans Mono stretched to that cell. Every other
// character is drawn in the text face as before.
#pragma once

#include <QFont>
#include <QString>
#include <string_view>

#include "dolm/base/code_page.h"

class QFontMetrics;
class QPainter;
class QWidget;

// The page LORVIN_CODEPAGE names (Windows-1252 when unset or empty). Throws std::runtime_error
// with a one-line text for any other value.
const dolm::code_page& ZtViewerCodePage();

// False, after the message box with the error, when LORVIN_CODEPAGE names no known page; the
// viewer then ends before it opens anything.
bool ZtCheckCodePage(QWidget* parent);

// The characters of a run. A byte the page leaves undefined stands for itself (a C1 control in
// Windows-1252, which draws nothing), as the viewer always read them.
QString ZtDecode(std::string_view run, const dolm::code_page& page);

// Draws runs of one line in the current text face, the cell-filling characters stretched to
// their cells.
class ZtRunPainter {
  public:
    explicit ZtRunPainter(const dolm::code_page& page);

    // The text face and line spacing (logical units) that runs are drawn with from now on.
    void SetFont(const QFont& text, int lineHeight);

    // Draws `run` with its baseline at `baseline`, from x. The cells of the line span from
    // `cellTop` to `cellTop` + the line height. `metrics` are those of the text face.
    void Draw(QPainter& painter, const QFontMetrics& metrics, int x, int baseline, double cellTop,
              std::string_view run) const;

    // Width of `run` in the text face; each cell is one advance of it.
    int Width(const QFontMetrics& metrics, std::string_view run) const;

    // Where a cell starts above the baseline when cells are laid out like the glyphs of the
    // graphics face (its ascent and descent fill the line): a fraction of the line height.
    double AscentShare() const;

  private:
    const dolm::code_page& m_page;
    bool m_pageHasCells;
    QFont m_graphics;
    int m_lineHeight = 0;
};
