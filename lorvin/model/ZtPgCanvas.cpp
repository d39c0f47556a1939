#include "lorvin/model/ZtPgCanvas.h"

#include "dolm/base/utf8.h"
#include "lorvin/model/ZtPgView.h"

namespace {

constexpr char kEsc = 27;
constexpr char kTab = 9;
// A run this long is drawn and measured in parts, so a line without TABs or sequences is not
// measured whole when only its start can show. A file line is shorter, so drawn as one run.
constexpr std::size_t kRunPart = 1024;

// The bytes and cells of the character at text[i]. REQUIRES: i < text.size().
struct Character {
    std::size_t size;
    int cells;
};
Character CharacterAt(std::string_view text, std::size_t i, const dolm::code_page& page) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
    if (!page.utf8 || *p < 0x80) return {1, 1};
    const dolm::utf8_char u = dolm::decode_utf8(p, p + (text.size() - i));
    return {u.size, dolm::cell_width(u.c)};
}

}  // namespace

std::size_t ZtTextCells(std::string_view text, const dolm::code_page& page) {
    return page.utf8 ? dolm::utf8_cells(text) : text.size();
}

std::string ZtShownLine(const ZtPgDocument& doc, std::size_t line, const dolm::code_page& page) {
    std::string text = doc.LineText(line);
    if (line == 0 && page.utf8 && text.starts_with(dolm::byte_order_mark))
        text.erase(0, dolm::byte_order_mark.size());
    return text;
}

void ZtDrawLine(ZtPgCanvas& canvas, std::string_view text, PageRecord& state, int y, int right) {
    const dolm::code_page& page = canvas.Page();
    int x = 0;
    int column = 0;
    std::string run;
    auto flush = [&] {
        if (run.empty()) return;
        const int width = canvas.TextWidth(run);
        canvas.DrawText(x, y, run);
        x += width;
        run.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        if (x > right) {
            // Nothing more of the line shows; its sequences still set the state (and the font)
            // the next line starts with.
            const PageRecord before = state;
            ZtReplayLine(text.substr(i), state);
            if (!(state == before)) canvas.SetFont(state);
            return;
        }
        const char b = text[i];
        if (b == kTab) {
            flush();
            const int n = ZtTabSpaces(column);
            run.assign(static_cast<std::size_t>(n), ' ');
            column += n;
            flush();
            ++i;
        } else if (b == kEsc) {
            const ZtControlCode cc = ZtPgDocument::ParseControlCode(text.substr(i));
            if (cc.code == ctlUnknown) {
                run += '?';
                ++column;
                ++i;
            } else {
                flush();
                ZtPgDocument::ApplyControlCode(state, cc.code, cc.value);
                canvas.SetFont(state);
                i += cc.length;
            }
        } else {
            const Character c = CharacterAt(text, i, page);
            run.append(text.substr(i, c.size));
            column += c.cells;
            i += c.size;
            // A long run is drawn in parts, cut between characters, never before a mark that
            // joins the character before it.
            if (run.size() >= kRunPart &&
                (i == text.size() || CharacterAt(text, i, page).cells > 0))
                flush();
        }
    }
    flush();
}

void ZtReplayLine(std::string_view text, PageRecord& state) {
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != kEsc) {
            ++i;
            continue;
        }
        const ZtControlCode cc = ZtPgDocument::ParseControlCode(text.substr(i));
        if (cc.code != ctlUnknown) ZtPgDocument::ApplyControlCode(state, cc.code, cc.value);
        i += cc.length;
    }
}

void ZtPaintDocument(ZtScreenCanvas& canvas, const ZtPgDocument& doc, int top, double scale,
                     int clientHeight, int ppi, int right) {
    const auto count = static_cast<int>(doc.LineCount());
    if (count == 0 || scale <= 0) return;
    int page = doc.LinePage(static_cast<std::size_t>(top));
    PageRecord state = doc.Page(static_cast<std::size_t>(page));
    for (int i = state.firstLine; i < top; ++i)
        ZtReplayLine(doc.LineText(static_cast<std::size_t>(i)), state);
    canvas.SetFont(state);

    // While the spacing is at least one logical unit, every line lies below the one before, so
    // the window's height ends the walk before this count does; a spacing of 0 ("-il" that is
    // not a number, ESC "il000") would otherwise walk the rest of the document on every paint.
    const double rows = clientHeight / scale + 1;
    int drawn = 0;
    int y = 0;
    ZtDrawLine(canvas, ZtShownLine(doc, static_cast<std::size_t>(top), canvas.Page()), state, y,
               right);
    for (int i = top + 1; i < count && ++drawn <= rows; ++i) {
        const int h = dolm::mul_div(state.spacingTwips, ppi, 1440);
        const int linePage = doc.LinePage(static_cast<std::size_t>(i));
        if (linePage != page) {
            page = linePage;
            y += h;
            canvas.DrawBand(y, h, ZtPgView::kPageWidth);
        }
        y += h;
        if (y * scale > clientHeight) break;
        ZtDrawLine(canvas, ZtShownLine(doc, static_cast<std::size_t>(i), canvas.Page()), state, y,
                   right);
    }
}

void ZtPrintDocument(ZtPrintCanvas& canvas, const ZtPgDocument& doc, int first, int last,
                     const std::function<void(int)>& pageStarted) {
    if (first > last) return;
    PageRecord state = doc.Page(static_cast<std::size_t>(first - 1));
    for (int n = first; n <= last; ++n) {
        if (pageStarted) pageStarted(n);
        if (n > first) canvas.NewSheet();
        canvas.SetFont(state);
        const PageRecord page = doc.Page(static_cast<std::size_t>(n - 1));
        int y = state.spacingTwips;
        for (int i = page.firstLine; i < page.firstLine + page.lineCount; ++i) {
            ZtDrawLine(canvas, ZtShownLine(doc, static_cast<std::size_t>(i), canvas.Page()), state,
                       y);
            y += state.spacingTwips;
        }
    }
}
