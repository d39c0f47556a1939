#include "lorvin/ui/ZtFinder.h"

#include <algorithm>

#include "dolm/base/utf8.h"
#include "lorvin/model/ZtLineReader.h"
#include "lorvin/model/ZtPgCanvas.h"
#include "lorvin/model/ZtPgDocument.h"
#include "lorvin/ui/ZtCodePage.h"

namespace {

// While the document may still grow, its new lines are looked for this often.
constexpr int kGrowthMs = 200;

// The cells of the characters [from, to) of a decoded line: one a byte in the one-byte pages; in
// UTF-8 one a character, except wide characters (two) and marks (none), as dolm/base counts them.
int Cells(const QString& text, qsizetype from, qsizetype to, const dolm::code_page& page) {
    if (!page.utf8) return static_cast<int>(to - from);
    int cells = 0;
    for (qsizetype i = from; i < to; ++i) {
        char32_t c = text[i].unicode();
        // A surrogate pair is read as one character and its second half skipped, so it is not
        // counted twice.
        if (text[i].isHighSurrogate() && i + 1 < to) c = QChar::surrogateToUcs4(text[i], text[++i]);
        cells += c < 0x80 ? 1 : dolm::cell_width(c);
    }
    return cells;
}

}  // namespace

ZtFinder::ZtFinder(const ZtPgDocument& doc, const dolm::code_page& page, QObject* parent)
    : QObject(parent), m_doc(doc), m_page(page) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ZtFinder::Slice);
}

void ZtFinder::Start(const QString& text, bool caseSensitive) {
    m_text = text;
    m_case = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    Restart();
}

void ZtFinder::Clear() {
    Start(QString(), CaseSensitive());
}

void ZtFinder::Restart() {
    m_matches.clear();
    m_count = 0;
    m_next = 0;
    m_done = m_text.isEmpty();
    m_timer.stop();
    if (!m_done) m_timer.start(0);
    emit progressed();
}

void ZtFinder::Grown() {
    // A pending timer will reach the new lines by itself; only a search that had come to its end
    // needs waking.
    if (m_text.isEmpty() || m_timer.isActive() || m_next >= m_doc.LineCount()) return;
    m_done = false;
    m_timer.start(0);
}

void ZtFinder::Slice() {
    QElapsedTimer clock;
    clock.start();
    const std::size_t lines = m_doc.LineCount();
    const ZtCodes codes = m_doc.Codes();
    const std::size_t before = m_count;
    while (m_next < lines && clock.elapsed() < kSliceMs) {
        const int line = static_cast<int>(m_next);
        const std::string bytes = ZtShownText(codes, ZtDrawnText(m_doc, m_next, m_page), m_page);
        const QString shown = ZtDecode(bytes, m_page);
        // The search goes on behind each match, so matches do not overlap: "aa" in "aaaa" is found
        // at 0 and 2.
        for (qsizetype at = shown.indexOf(m_text, 0, m_case); at >= 0;
             at = shown.indexOf(m_text, at + m_text.size(), m_case)) {
            ++m_count;
            if (m_matches.size() < kMaxMatches) {
                const int column = Cells(shown, 0, at, m_page);
                m_matches.push_back({line, column, Cells(shown, at, at + m_text.size(), m_page)});
            }
        }
        ++m_next;
    }
    // Lines left over are taken up once pending events are handled. The search ends only when the
    // document is complete and has not grown past the count taken above.
    if (m_next < lines) {
        m_timer.start(0);
    } else if (m_doc.Progress().complete && m_next >= m_doc.LineCount()) {
        m_done = true;
    } else {
        m_timer.start(kGrowthMs);  // lines still to come
    }
    if (m_count != before || m_done) emit progressed();
}

std::pair<std::size_t, std::size_t> ZtFinder::OnLines(int first, int last) const {
    const auto begin = std::lower_bound(m_matches.begin(), m_matches.end(), first,
                                        [](const ZtMatch& m, int l) { return m.line < l; });
    const auto end = std::upper_bound(begin, m_matches.end(), last,
                                      [](int l, const ZtMatch& m) { return l < m.line; });
    return {static_cast<std::size_t>(begin - m_matches.begin()),
            static_cast<std::size_t>(end - m_matches.begin())};
}
