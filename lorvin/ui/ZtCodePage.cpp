/*
 * Turns runs of bytes into text through a code page and paints them on a grid of equal cells.
 * SetFont must come before drawing, since it supplies the line height and, for UTF-8, the face
 * that is asked which characters it has. Draw fits the text face to the cell width, then
 * DrawInFace takes one of two paths: a single-byte page is decoded byte for byte, while UTF-8 goes
 * through LayOut, which sorts characters into plain text and pieces drawn apart. Both paths leave
 * blanks where separate pieces go and paint those pieces over them. The last UTF-8 layout is kept
 * in the painter until the run or the font changes.
 */
#include "lorvin/ui/ZtCodePage.h"

#include <cstdlib>

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "dolm/base/utf8.h"
#include "lorvin/ui/ZtUi.h"

namespace {

// The graphics face is measured at this size and drawn scaled to each cell.
constexpr int kGraphicsPixels = 256;

bool PageHasCells(const dolm::code_page& page) {
    for (char32_t c : page.characters)
        if (dolm::fills_cell(c)) return true;
    return false;
}

QFont GraphicsFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setPixelSize(kGraphicsPixels);
    return font;
}

}  // namespace

// An unset variable is looked up as an empty one. The lookup can throw on a setting it does not
// accept, which ZtCheckCodePage turns into a message.
const dolm::code_page& ZtViewerCodePage() {
    const char* value = std::getenv("LORVIN_CODEPAGE");
    return dolm::code_page_setting("LORVIN_CODEPAGE", value != nullptr ? value : "");
}

bool ZtCheckCodePage(QWidget* parent) {
    try {
        // Called only for the exception it may raise; the page itself is not needed here.
        ZtViewerCodePage();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ZtShowError(parent, QString::fromLocal8Bit(e.what()));
        return false;
    }
}

namespace {

void AppendCharacter(QString& text, char32_t c) {
    if (QChar::requiresSurrogates(c)) {
        text += QChar(QChar::highSurrogate(c));
        text += QChar(QChar::lowSurrogate(c));
    } else {
        text += QChar(static_cast<char16_t>(c));
    }
}

QString DecodeUtf8(std::string_view run) {
    QString text;
    // The byte count is enough room for valid UTF-8: one to three bytes give one UTF-16 unit, four
    // bytes give two.
    text.reserve(static_cast<qsizetype>(run.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(run.data());
    const unsigned char* const end = p + run.size();
    while (p < end) {
        const dolm::utf8_char u = dolm::decode_utf8(p, end);
        AppendCharacter(text, u.c);
        p += u.size;
    }
    return text;
}

}  // namespace

// On a single-byte page, character i of the result comes from byte i, so positions in the text and
// in the run are interchangeable. A byte whose page entry is 0 keeps its own value: 0x07 becomes
// U+0007.
QString ZtDecode(std::string_view run, const dolm::code_page& page) {
    if (page.utf8) return DecodeUtf8(run);
    QString text(static_cast<qsizetype>(run.size()), Qt::Uninitialized);
    for (std::size_t i = 0; i < run.size(); ++i) {
        const auto b = static_cast<unsigned char>(run[i]);
        const char32_t c = page.characters[b];
        // Every character of the pages lies in the basic plane.
        text[static_cast<qsizetype>(i)] = QChar(static_cast<char16_t>(c != 0 ? c : b));
    }
    return text;
}

ZtRunPainter::ZtRunPainter(const dolm::code_page& page)
    : m_page(page),
      m_pageHasCells(PageHasCells(page)),
      m_graphics(GraphicsFont()),
      m_second(m_graphics) {
    // m_second starts as a copy of m_graphics, so m_graphics has to be declared first in the
    // class. Only the graphics face stays unhinted, being scaled from its large size.
    m_second.setHintingPreference(QFont::PreferDefaultHinting);
    if (page.utf8) m_secondFace = QRawFont::fromFont(m_second);
}

void ZtRunPainter::SetFont(const QFont& text, int lineHeight) {
    m_graphics.setBold(text.bold());
    m_lineHeight = lineHeight;
    // Which characters the text face has may change with the face.
    m_laidOut = false;
    // The text font must be sized in pixels: pixelSize() is -1 for a font sized in points, and the
    // clamp would then give a second face one pixel high.
    m_second.setPixelSize(std::max(1, text.pixelSize()));
    m_second.setBold(text.bold());
    // The raw face is only asked which characters it has, so a change of size alone does not
    // rebuild it.
    if (m_page.utf8 && (!m_textFace.isValid() || text.bold() != m_textBold)) {
        m_textFace = QRawFont::fromFont(text);
        m_textBold = text.bold();
    }
}

// The part of a line's height above the baseline in the graphics face. DrawFilling puts its
// baseline at this same share of the line height; 0.8 stands in when the metrics are empty.
double ZtRunPainter::AscentShare() const {
    const QFontMetricsF g(m_graphics);
    const double full = g.ascent() + g.descent();
    return full > 0 ? g.ascent() / full : 0.8;
}

namespace {

// The run as the text face draws it: cells as blanks.
QString WithoutCells(QString text, bool* any = nullptr) {
    // The flag is only ever set, so the caller must start it at false.
    for (QChar& c : text) {
        if (dolm::fills_cell(c.unicode())) {
            c = QLatin1Char(' ');
            if (any != nullptr) *any = true;
        }
    }
    return text;
}

}  // namespace

// Ends a cluster: adds it to the shown text, or records it apart and adds one blank per cell. The
// shown text thus keeps one character per cell, and cell counts the columns used. A two-cell
// character at cell 5 is recorded as cell 5, width 2, adds two blanks and moves cell to 7.
void ZtRunPainter::Place(Layout& out, int& cell, const Cluster& cluster) const {
    if (cluster.text.isEmpty()) return;
    if (cluster.cells == 1 && !cluster.fills) {
        // A character with its marks is often one character of the text face once composed.
        const QString text =
            cluster.marks ? cluster.text.normalized(QString::NormalizationForm_C) : cluster.text;
        const char32_t first = text.at(0).isHighSurrogate() && text.size() > 1
                                   ? QChar::surrogateToUcs4(text.at(0), text.at(1))
                                   : text.at(0).unicode();
        const qsizetype one = QChar::requiresSurrogates(first) ? 2 : 1;
        // Only a single code point may stay in the shown text, or later columns would shift. An
        // "e" with U+0301 composes to U+00E9 and passes if the face has it; a pair with no
        // composed form goes apart.
        if (text.size() == one && (first < 0x80 || m_textFace.supportsCharacter(first))) {
            out.shown += text;
            ++cell;
            return;
        }
    }
    Apart* last = out.apart.empty() ? nullptr : &out.apart.back();
    // Fillers merge only when adjacent: at cells 4, 5 and 6 they become one entry of three cells,
    // drawn in one call.
    if (cluster.fills && !cluster.marks && last != nullptr && last->fills &&
        last->cell + last->cells == cell) {
        last->text += cluster.text;  // one stretch of cell-filling characters
        last->cells += cluster.cells;
    } else {
        out.apart.push_back(
            {cell, cluster.cells, cluster.text, cluster.fills, FromSecondFace(cluster.text)});
    }
    out.shown += QString(cluster.cells, QLatin1Char(' '));
    cell += cluster.cells;
}

// The second face is chosen only if it has the whole cluster and the text face lacks part of it;
// otherwise the text face's font is kept.
bool ZtRunPainter::FromSecondFace(const QString& text) const {
    bool textHas = true, secondHas = true;
    for (const char32_t c : text.toUcs4()) {
        textHas = textHas && m_textFace.supportsCharacter(c);
        secondHas = secondHas && m_secondFace.supportsCharacter(c);
    }
    return !textHas && secondHas;
}

// The returned reference is to the painter's single kept layout, so the next call with another run
// overwrites it. Runs are compared by content, not by address.
const ZtRunPainter::Layout& ZtRunPainter::LayOut(std::string_view run) const {
    if (m_laidOut && run == m_laidOutRun) return m_layout;
    m_laidOut = true;
    m_laidOutRun.assign(run);
    Layout& out = m_layout;
    out.shown = QString();
    out.shown.reserve(static_cast<qsizetype>(run.size()));
    out.apart.clear();
    int cell = 0;
    Cluster cluster;
    const auto* p = reinterpret_cast<const unsigned char*>(run.data());
    const unsigned char* const end = p + run.size();
    while (p < end) {
        // A following byte of 0x80 or above may begin a mark, so such a character takes the slower
        // path and waits in the cluster.
        if (*p < 0x80 && (p + 1 == end || p[1] < 0x80)) {
            // An ASCII character no mark follows: the text face's, as it is.
            Place(out, cell, cluster);
            cluster = Cluster();
            out.shown += QLatin1Char(static_cast<char>(*p++));
            ++cell;
            continue;
        }
        const dolm::utf8_char u = dolm::decode_utf8(p, end);
        p += u.size;
        const int cells = dolm::cell_width(u.c);
        if (cells == 0) {
            AppendCharacter(cluster.text, u.c);  // a mark joins the character before it
            cluster.marks = true;
            continue;
        }
        Place(out, cell, cluster);
        cluster = Cluster();
        AppendCharacter(cluster.text, u.c);
        cluster.cells = cells;
        cluster.fills = dolm::fills_cell(u.c);
    }
    // The last cluster has no following character to push it out.
    Place(out, cell, cluster);
    return out;
}

// Stretches the text to fill exactly width by the line height. With ascent 240, descent 60 and a
// line height of 30, sy is 0.1 and the baseline falls 24 below cellTop. Three cells 36 wide with
// an advance of 150 scale across by 36 / 450 = 0.08.
void ZtRunPainter::DrawFilling(QPainter& painter, double left, double width, double cellTop,
                               const QString& cells, int count) const {
    const QFontMetricsF g(m_graphics);
    const double advance = g.horizontalAdvance(QChar(0x2500));
    const double full = g.ascent() + g.descent();
    if (advance <= 0 || full <= 0 || m_lineHeight <= 0 || count <= 0) return;
    const double sy = m_lineHeight / full;
    painter.save();
    painter.setFont(m_graphics);
    painter.translate(left, cellTop + g.ascent() * sy);
    painter.scale(width / (advance * count), sy);
    painter.drawText(QPointF(0, 0), cells);
    painter.restore();
}

void ZtRunPainter::Draw(QPainter& painter, int x, int baseline, double cellTop,
                        std::string_view run, int cell) const {
    // The layout's cell is one advance of the text face: the face is stretched (or squeezed) to
    // it, so every column lands where the layout puts it, on the screen and on paper alike.
    const double advance =
        QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(QLatin1Char(' '));
    painter.save();
    painter.translate(x, baseline);
    // Only the width is scaled: a cell of 9 over an advance of 8 gives 1.125. Heights stay in the
    // caller's units, so cellTop needs only the shift by baseline.
    if (advance > 0 && cell > 0) painter.scale(cell / advance, 1.0);
    DrawInFace(painter, QFontMetrics(painter.font(), painter.device()), 0, 0, cellTop - baseline,
               run);
    painter.restore();
}

void ZtRunPainter::DrawInFace(QPainter& painter, const QFontMetrics& metrics, int x, int baseline,
                              double cellTop, std::string_view run) const {
    if (m_page.utf8) {
        DrawUtf8(painter, x, baseline, cellTop, run);
        return;
    }
    const QString text = ZtDecode(run, m_page);
    if (!m_pageHasCells) {
        painter.drawText(x, baseline, text);
        return;
    }
    // The text face draws everything but the cells (blanks there, of the same advance in a
    // fixed-pitch face); each stretch of cells is then drawn over its blanks.
    bool any = false;
    const QString shown = WithoutCells(text, &any);
    painter.drawText(x, baseline, shown);
    if (!any) return;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        if (!dolm::fills_cell(text[i].unicode())) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < size && dolm::fills_cell(text[end].unicode())) ++end;
        // Offsets are measured on the blanked text, which is what was drawn. For two letters, two
        // fillers and a letter, i is 2 and end is 4: the stretch starts after the letters and
        // spans two blanks.
        DrawFilling(painter, x + metrics.horizontalAdvance(shown.left(i)),
                    metrics.horizontalAdvance(shown.mid(i, end - i)), cellTop, text.mid(i, end - i),
                    static_cast<int>(end - i));
        i = end;
    }
}

void ZtRunPainter::DrawUtf8(QPainter& painter, int x, int baseline, double cellTop,
                            std::string_view run) const {
    const Layout& layout = LayOut(run);
    painter.drawText(x, baseline, layout.shown);
    if (layout.apart.empty()) return;
    // Cells one advance of the text face apart, as the text face draws its run.
    const double cell = QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(' ');
    for (const Apart& a : layout.apart) {
        const double left = x + a.cell * cell;
        if (a.fills) {
            DrawFilling(painter, left, a.cells * cell, cellTop, a.text, a.cells);
        } else if (a.cells == 0) {
            // Marks at the start of a run stand over the cell before it.
            DrawApart(painter, a, std::max(0.0, left - cell), cell, baseline);
        } else {
            DrawApart(painter, a, left, a.cells * cell, baseline);
        }
    }
}

// Text narrower than its cells is centred: 14 in 20 starts 3 in. Wider text is squeezed: 25 in 20
// is scaled by 0.8, so it cannot run into the next column.
void ZtRunPainter::DrawApart(QPainter& painter, const Apart& a, double left, double width,
                             int baseline) const {
    // Restores the font as well as the transform, since the next piece is measured with the
    // painter's font.
    painter.save();
    if (a.second) painter.setFont(m_second);
    const double natural =
        QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(a.text);
    if (natural <= width) {
        painter.drawText(QPointF(left + (width - natural) / 2, baseline), a.text);
    } else {
        // Narrowed into its cells.
        painter.translate(left, baseline);
        painter.scale(width / natural, 1);
        painter.drawText(QPointF(0, 0), a.text);
    }
    painter.restore();
}
