// The viewer's code page (LORVIN_CODEPAGE) and the drawing of a run in it.
//
// Document bytes are characters of one code page: Windows-1252 unless LORVIN_CODEPAGE names
// 437, 850, 852, 858 or 866, or UTF-8 (65001), read as dolm reads it (dolm/base/utf8.h).
// Box-drawing pieces, blocks and shades fill their whole cell (one character's advance of the
// current face wide, one line spacing high), so frames join across cells and lines; they come
// from DejaVu Sans Mono stretched to that cell. Every other character is drawn in the text face
// as before.
//
// In UTF-8 every character keeps to its cells, so columns line up whatever the script: one cell
// is one advance of the text face, two for a wide character. The text face draws what it has;
// a character it lacks comes from DejaVu Sans Mono, or else from the face Qt falls back to,
// centred in its cells and narrowed when wider than them. A combining mark is drawn with the
// character before it, in its cell (composed with it where the text face has the result).
#pragma once

#include <QFont>
#include <QRawFont>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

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
// Windows-1252, which draws nothing), as the viewer always read them. In UTF-8 each ill-formed
// part is one U+FFFD.
QString ZtDecode(std::string_view run, const dolm::code_page& page);

// Draws runs of one line in the current text face, each character in a cell of the width the
// document's layout gives it (the face's advance stretched to it), the cell-filling characters
// stretched to their whole cells.
class ZtRunPainter {
  public:
    explicit ZtRunPainter(const dolm::code_page& page);

    const dolm::code_page& Page() const { return m_page; }

    // The text face and line spacing (logical units) that runs are drawn with from now on.
    void SetFont(const QFont& text, int lineHeight);

    // Draws `run` with its baseline at `baseline`, from x, each character `cell` wide, in the
    // painter's font (the text face). The cells of the line span from `cellTop` to `cellTop` +
    // the line height.
    void Draw(QPainter& painter, int x, int baseline, double cellTop, std::string_view run,
              int cell) const;

    // Where a cell starts above the baseline when cells are laid out like the glyphs of the
    // graphics face (its ascent and descent fill the line): a fraction of the line height.
    double AscentShare() const;

  private:
    // A UTF-8 character the text face does not draw in its cells (with the marks that join it),
    // or a stretch of cell-filling characters: drawn over the blanks that stand for it.
    struct Apart {
        int cell;      // its first cell in the run
        int cells;     // 0 for a mark at the start of a run, else the cells it takes
        QString text;  // its characters
        bool fills;    // cell-filling characters, stretched to their cells
        // Drawn in DejaVu Sans Mono, which has the marks and many symbols the text face lacks;
        // otherwise in the text face, or the face Qt falls back to from it.
        bool second;
    };
    // A UTF-8 run laid out in cells: what the text face draws (one character a cell, blanks
    // where the pieces apart go), and the pieces apart.
    struct Layout {
        QString shown;
        std::vector<Apart> apart;
    };
    // The layout of `run`; the last one is kept, as a run is measured and then drawn.
    const Layout& LayOut(std::string_view run) const;
    // One character and the marks that join it (or marks alone, at the start of a run).
    struct Cluster {
        QString text;
        int cells = 0;
        bool marks = false;
        bool fills = false;
    };
    // Places a cluster at `cell` in the layout, and moves `cell` on.
    void Place(Layout& out, int& cell, const Cluster& cluster) const;
    // Whether the second face draws `text`: it has every character of it, the text face not.
    bool FromSecondFace(const QString& text) const;
    void DrawApart(QPainter& painter, const Apart& a, double left, double width,
                   int baseline) const;
    // Draws `run` in the text face's own advances (Draw stretches them to the layout's cells).
    void DrawInFace(QPainter& painter, const QFontMetrics& metrics, int x, int baseline,
                    double cellTop, std::string_view run) const;
    void DrawUtf8(QPainter& painter, int x, int baseline, double cellTop,
                  std::string_view run) const;
    // Draws a stretch of cell-filling characters over `count` cells from `left`, `width` wide.
    void DrawFilling(QPainter& painter, double left, double width, double cellTop,
                     const QString& cells, int count) const;

    const dolm::code_page& m_page;
    bool m_pageHasCells;
    QFont m_graphics;
    int m_lineHeight = 0;
    QFont m_second;  // DejaVu Sans Mono at the text face's size
    // UTF-8: the text face and the second face themselves, without the faces Qt falls back to,
    // to ask which characters they have.
    QRawFont m_textFace;
    bool m_textBold = false;
    QRawFont m_secondFace;
    mutable bool m_laidOut = false;
    mutable std::string m_laidOutRun;
    mutable Layout m_layout;
};
