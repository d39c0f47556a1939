#include "lorvin/ui/ZtCodePage.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cstdio>
#include <stdexcept>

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

const dolm::code_page& ZtViewerCodePage() {
    return dolm::code_page_from_environment("LORVIN_CODEPAGE");
}

bool ZtCheckCodePage(QWidget* parent) {
    try {
        ZtViewerCodePage();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ZtShowError(parent, QString::fromLocal8Bit(e.what()));
        return false;
    }
}

QString ZtDecode(std::string_view run, const dolm::code_page& page) {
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
    : m_page(page), m_pageHasCells(PageHasCells(page)), m_graphics(GraphicsFont()) {}

void ZtRunPainter::SetFont(const QFont& text, int lineHeight) {
    m_graphics.setBold(text.bold());
    m_lineHeight = lineHeight;
}

double ZtRunPainter::AscentShare() const {
    const QFontMetricsF g(m_graphics);
    const double full = g.ascent() + g.descent();
    return full > 0 ? g.ascent() / full : 0.8;
}

namespace {

// The run as the text face draws it: cells as blanks.
QString WithoutCells(QString text, bool* any = nullptr) {
    for (QChar& c : text) {
        if (dolm::fills_cell(c.unicode())) {
            c = QLatin1Char(' ');
            if (any != nullptr) *any = true;
        }
    }
    return text;
}

}  // namespace

int ZtRunPainter::Width(const QFontMetrics& metrics, std::string_view run) const {
    const QString text = ZtDecode(run, m_page);
    return metrics.horizontalAdvance(m_pageHasCells ? WithoutCells(text) : text);
}

void ZtRunPainter::Draw(QPainter& painter, const QFontMetrics& metrics, int x, int baseline,
                        double cellTop, std::string_view run) const {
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
    if (!any || m_lineHeight <= 0) return;

    const QFontMetricsF g(m_graphics);
    const double advance = g.horizontalAdvance(QChar(0x2500));
    const double full = g.ascent() + g.descent();
    if (advance <= 0 || full <= 0) return;
    const double sy = m_lineHeight / full;
    painter.save();
    painter.setFont(m_graphics);
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        if (!dolm::fills_cell(text[i].unicode())) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < size && dolm::fills_cell(text[end].unicode())) ++end;
        const int left = x + metrics.horizontalAdvance(shown.left(i));
        const int width = metrics.horizontalAdvance(shown.mid(i, end - i));
        const QString cells = text.mid(i, end - i);
        painter.save();
        painter.translate(left, cellTop + g.ascent() * sy);
        painter.scale(width / (advance * static_cast<double>(end - i)), sy);
        painter.drawText(QPointF(0, 0), cells);
        painter.restore();
        i = end;
    }
    painter.restore();
}
