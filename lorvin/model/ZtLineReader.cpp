/*
 * Splits a line into the pieces it shows and the codes that change its text state. ZtReadLine runs
 * a LineWalk, which hands plain stretches to the reader and passes escapes to ZtApplyEscape and
 * dolm's other control bytes to ZtApplyDolmControl. The PageRecord belongs to the caller and is
 * changed in place, so passing it on to the next line carries pitch and style over. ZtTextCells
 * counts columns for the walk, while ZtCellTwips and ZtFontTwips turn a state into sizes.
 */
#include "lorvin/model/ZtLineReader.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "dolm/base/mul_div.h"
#include "dolm/base/utf8.h"
#include "lorvin/model/ZtPgView.h"

namespace {

constexpr char kTab = 9, kCr = 13, kSi = 15, kDc2 = 18, kEsc = 27;

// The bytes a line's reading stops at, by codes: lorvin's TAB and ESC; dolm's also SI, DC2
// and CR.
constexpr std::array<bool, 256> stops(bool dolm) {
    std::array<bool, 256> table{};
    table[kTab] = table[static_cast<unsigned char>(kEsc)] = true;
    if (dolm) table[kSi] = table[kDc2] = table[kCr] = true;
    return table;
}
constexpr std::array<bool, 256> lorvin_stops = stops(false);
constexpr std::array<bool, 256> dolm_stops = stops(true);

constexpr std::string_view kSpaces = "        ";

// dolm's pitches as the viewer's pitch codes: 10, 12, 15, 17, 20 characters per inch are codes
// 2 to 6.
void SetPitch(PageRecord& state, int code) {
    state.pitchSet = 1;
    state.heightSet = 0;
    state.pitchCode = static_cast<std::uint8_t>(code);
}

// dolm's escapes: what the byte after ESC does.
std::size_t DolmEscape(std::string_view at, PageRecord& state, bool& unknown) {
    // A missing byte reads as LF, which matches no case below, so an ESC at the line's end is
    // unknown.
    const char c = at.size() > 1 ? at[1] : '\n';
    unknown = false;
    switch (c) {
        case ':':
        case 'M':
            SetPitch(state, 3);
            return 2;
        case 'P':
            SetPitch(state, 2);
            return 2;
        case 'g':
            SetPitch(state, 4);
            return 2;
        case 'Q':
            SetPitch(state, 5);
            return 2;
        case 'N':
            SetPitch(state, 6);
            return 2;
        case 'E':
        case 'F':
            state.boldOn = c == 'E';
            return 2;
        case '@':
            SetPitch(state, 2);
            state.boldOn = state.underlineOn = state.italicOn = 0;
            return 2;
        case 'B':
        case 'U':
        case 'I': {
            const char digit = at.size() > 2 ? at[2] : '\n';
            if (digit != '0' && digit != '1') {
                unknown = true;
                return 2;  // the byte after the switch's letter is read again
            }
            (c == 'B'   ? state.boldOn
             : c == 'U' ? state.underlineOn
                        : state.italicOn) = digit == '1';
            return 3;
        }
        default:
            unknown = true;
            return 1;  // the byte after ESC is read again
    }
}

// Reads one line; `reader` may be null, and stops being told once it says so.
class LineWalk {
  public:
    LineWalk(ZtCodes codes, std::string_view text, PageRecord& state, ZtLineReader* reader,
             const dolm::code_page& page)
        : m_codes(codes),
          m_page(page),
          m_stops(codes == ZtCodes::dolm ? dolm_stops : lorvin_stops),
          m_text(text),
          m_state(state),
          m_reader(reader) {}

    bool Run() {
        for (std::size_t i = 0; i < m_text.size();) {
            // Bytes from 128 up index the table through unsigned char; a negative char would point
            // before its start.
            std::size_t j = i;
            while (j < m_text.size() && !m_stops[static_cast<unsigned char>(m_text[j])]) ++j;
            if (j > i) Show(m_text.substr(i, j - i), false);
            if (j == m_text.size()) break;
            if (m_text[j] == kTab) {
                // The text before the TAB has gone through Show, so m_column is current: after
                // "ab" it is 2 and six spaces follow.
                Show(kSpaces.substr(0, static_cast<std::size_t>(ZtTabSpaces(m_column))), true);
                i = j + 1;
            } else if (m_text[j] == kEsc) {
                bool unknown = false;
                // The walk goes on by the length returned, which has to be at least 1 or the loop
                // would stay at this ESC.
                i = j + ZtApplyEscape(m_codes, m_text.substr(j), m_state, unknown);
                if (unknown) {
                    Show(m_codes == ZtCodes::dolm ? "???" : "?", false);
                } else {
                    Changed();
                }
            } else {
                if (ZtApplyDolmControl(m_text[j], m_state)) Changed();
                i = j + 1;  // CR shows nothing
            }
        }
        return m_shows;
    }

  private:
    void Show(std::string_view piece, bool tab) {
        m_shows = true;
        m_column += static_cast<int>(ZtTextCells(piece, m_page));
        if (m_reader && !m_reader->Shown(piece, tab)) m_reader = nullptr;
    }
    void Changed() {
        if (m_reader) m_reader->Changed();
    }

    const ZtCodes m_codes;
    const dolm::code_page& m_page;
    const std::array<bool, 256>& m_stops;
    const std::string_view m_text;
    PageRecord& m_state;
    ZtLineReader* m_reader;
    int m_column = 0;
    bool m_shows = false;
};

// Collects what a line shows.
class ShownCollector : public ZtLineReader {
  public:
    bool Shown(std::string_view piece, bool) override {
        text.append(piece);
        return true;
    }
    std::string text;
};

}  // namespace

std::size_t ZtApplyEscape(ZtCodes codes, std::string_view at, PageRecord& state, bool& unknown) {
    if (codes == ZtCodes::dolm) return DolmEscape(at, state, unknown);
    const ZtControlCode cc = ZtPgDocument::ParseControlCode(at);
    unknown = cc.code == ctlUnknown;
    ZtPgDocument::ApplyControlCode(state, cc.code, cc.value);
    return cc.length;
}

bool ZtApplyDolmControl(char byte, PageRecord& state) {
    if (byte == kSi) {
        // SI condenses 10 to 17 and 12 to 20 characters per inch; others stay.
        if (!state.pitchSet || (state.pitchCode != 2 && state.pitchCode != 3)) return false;
        // The condensed pitches lie three codes up: 2 becomes 5 and 3 becomes 6. A second SI finds
        // 5 or 6 and returns false above.
        SetPitch(state, state.pitchCode + 3);
        return true;
    }
    if (byte == kDc2) {
        // The pitch before an SI is not remembered: 12 condensed to 20 comes back as 10.
        SetPitch(state, 2);
        return true;
    }
    return false;
}

bool ZtReadLine(ZtCodes codes, std::string_view text, PageRecord& state, ZtLineReader* reader,
                const dolm::code_page& page) {
    return LineWalk(codes, text, state, reader, page).Run();
}

std::size_t ZtTextCells(std::string_view text, const dolm::code_page& page) {
    return page.utf8 ? dolm::utf8_cells(text) : text.size();
}

std::size_t ZtCellOffset(std::string_view text, const dolm::code_page& page, std::size_t cells) {
    if (!page.utf8) return std::min(cells, text.size());
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = begin + text.size();
    std::size_t counted = 0;
    const unsigned char* p = begin;
    while (p < end) {
        const dolm::utf8_char u = dolm::decode_utf8(p, end);
        const auto width = static_cast<std::size_t>(dolm::cell_width(u.c));
        // With cells 3 and two wide characters, the first brings counted to 2 and the second would
        // make 4, so the offset stays after the first.
        if (width > 0 && counted + width > cells) break;  // a mark goes with the one before
        counted += width;
        p += u.size;
    }
    return static_cast<std::size_t>(p - begin);
}

std::string ZtShownText(ZtCodes codes, std::string_view text, const dolm::code_page& page) {
    PageRecord state;
    ShownCollector collector;
    ZtReadLine(codes, text, state, &collector, page);
    return std::move(collector.text);
}

int ZtCellTwips(const PageRecord& state) {
    static constexpr int cells[] = {144, 120, 96, 84, 72};
    if (state.pitchSet && state.pitchCode >= 2 && state.pitchCode <= 6)
        return cells[state.pitchCode - 2];
    // A height of 200 gives cells of 120. The lower bound of 1 matters for a height of 1, where
    // 3/5 rounds to 0 and ZtColumnAt would divide by it.
    if (state.heightSet && state.heightTwips > 0) return std::max(1, state.heightTwips * 3 / 5);
    return 144;
}

int ZtFontTwips(ZtCodes codes, const PageRecord& state) {
    // A spacing of 240 gives 180; a spacing of zero or less still gives a height of 1.
    if (codes == ZtCodes::dolm) return std::max(1, dolm::mul_div(180, state.spacingTwips, 240));
    // Each height times 3/5 is the cell width in ZtCellTwips for the same pitch, such as 240 and
    // 144.
    static constexpr int heights[] = {240, 200, 160, 140, 120};
    if (state.pitchSet && state.pitchCode >= 2 && state.pitchCode <= 6)
        return heights[state.pitchCode - 2];
    if (state.heightSet && state.heightTwips > 0) return state.heightTwips;
    return 240;
}
