/*
 * Splits text into lines and pages and tracks the print state that escape sequences set. Text from
 * a file or a caller goes through AddText, which cuts it at form feeds, and AddLine, which stores
 * each piece and applies its control codes to m_current. NewPage copies m_current into the page
 * list, so a page record holds the state in force at its first line, and drawing can start at any
 * page without replaying the earlier ones. The parameters must be in place before the first line,
 * because the page length and line spacing are read then.
 */
#include "lorvin/ZtPgDocument.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

constexpr char esc = 27;
constexpr char form_feed = 12;
constexpr char shift_in = 15;
constexpr std::size_t read_chunk = 1 << 20;

struct Sequence {
    std::string_view bytes;  // after ESC
    int code;
    bool digits;  // three decimal digits follow
};

// In table order; the longest match wins.
constexpr Sequence sequences[] = {
    {"@", ctlReset, false},   {"P", ctlPitch10, false},     {"M", ctlPitch12, false},
    {"g", ctlPitch15, false}, {"P\x0f", ctlPitch17, false}, {"M\x0f", ctlPitch20, false},
    {"Q", ctlPitch17, false}, {"N", ctlPitch20, false},     {"E", ctlBoldOn, false},
    {"F", ctlBoldOff, false}, {"fs", ctlHeight, true},      {"il", ctlSpacing, true},
};
// Ties entry 4 to its SI byte, so a row inserted above it stops the build until the index is
// adapted.
static_assert(sequences[4].bytes[1] == shift_in);

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

ZtPgDocument::ZtPgDocument(ZtPgDocumentListener* listener) : m_listener(listener) {}

ZtPgDocument::~ZtPgDocument() = default;

// Tries the whole table and keeps the longest match: ESC P SI has length 3 and beats ESC P with 2.
// ESC fs123 gives value 123 and length 6; without three digits the entry does not match. When
// nothing matches, the default result is returned, and its length must be at least 1 or the loop
// in AddLine would never advance.
ZtControlCode ZtPgDocument::ParseControlCode(std::string_view at) noexcept {
    ZtControlCode best;
    if (at.empty() || at.front() != esc) return best;
    std::string_view after = at.substr(1);
    for (const Sequence& s : sequences) {
        if (after.empty() || after.front() != s.bytes.front() ||
            after.substr(0, s.bytes.size()) != s.bytes) {
            continue;
        }
        std::size_t length = 1 + s.bytes.size();
        int value = 0;
        if (s.digits) {
            std::string_view digits = after.substr(s.bytes.size(), 3);
            if (digits.size() != 3 || !is_digit(digits[0]) || !is_digit(digits[1]) ||
                !is_digit(digits[2])) {
                continue;
            }
            value = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
            length += 3;
        }
        if (length > best.length) best = ZtControlCode{s.code, value, length};
    }
    return best;
}

// Pitch and height exclude each other: setting one clears the other's flag, while bold and spacing
// stay as they are. A reset in the text puts the spacing at 240 twips, whatever "-il" gave at the
// start.
void ZtPgDocument::ApplyControlCode(PageRecord& record, int code, int value) noexcept {
    switch (code) {
        case ctlReset:
            record.boldOn = 0;
            record.pitchSet = 1;
            record.pitchCode = 2;
            record.heightSet = 0;
            record.spacingTwips = 240;
            break;
        case ctlPitch10:
        case ctlPitch12:
        case ctlPitch15:
        case ctlPitch17:
        case ctlPitch20:
            record.pitchSet = 1;
            record.pitchCode = static_cast<std::uint8_t>(code);
            record.heightSet = 0;
            break;
        case ctlBoldOn:
            record.boldOn = 1;
            break;
        case ctlBoldOff:
            record.boldOn = 0;
            break;
        case ctlHeight:
            record.pitchSet = 0;
            record.heightSet = 1;
            record.heightTwips = value;
            break;
        case ctlSpacing:
            record.spacingTwips = value;
            break;
        default:
            break;
    }
}

bool ZtPgDocument::OpenFile(const std::string& path, const ZtParms& parms) {
    m_path = path;
    m_parms = std::make_unique<ZtParms>(parms);
    m_pages.clear();
    m_lines.clear();
    m_current = PageRecord{};
    std::size_t slash = path.find_last_of("/\\");
    m_title = slash == std::string::npos ? path : path.substr(slash + 1);
    m_openError.clear();
    m_readError.clear();

    std::error_code ec;
    // On Linux fopen can open a directory for reading and only the read fails, so directories are
    // refused here. The error_code overload keeps a bad path from throwing.
    std::FILE* file =
        std::filesystem::is_directory(path, ec) ? nullptr : std::fopen(path.c_str(), "rb");
    if (!file) {
        m_openError = "Impossibile aprire " + path;
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> owner(file, &std::fclose);

    // Lines are cut from a chunk in place; only a line that spans two chunks is copied.
    // A line past the bound ends the reading: the lines before it stay, ReadError() says why.
    const std::size_t line_limit = MaxLineBytes;
    // Returns true because the file did open; a false result is kept for a file that cannot be
    // opened.
    const auto too_long = [&] {
        m_readError = "Riga troppo lunga in " + path + ": il documento si ferma alla riga " +
                      std::to_string(m_lines.size());
        return true;
    };
    std::vector<char> chunk(read_chunk);
    std::string partial;
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        std::string_view rest(chunk.data(), got);
        while (!rest.empty()) {
            std::size_t lf = rest.find('\n');
            if (lf == std::string_view::npos) {
                partial.append(rest);
                // One byte more than the limit may still be the CR of a CR LF.
                if (partial.size() > line_limit + 1) return too_long();
                break;
            }
            std::string_view line = rest.substr(0, lf);
            if (!partial.empty()) {
                partial.append(line);
                // line now points into partial, so partial may be cleared only after AddText has
                // copied the text.
                line = partial;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.size() > line_limit) return too_long();
            AddText(line);
            partial.clear();
            rest.remove_prefix(lf + 1);
        }
    }
    // Checked before the leftover is added, so a line cut short by a read error is not shown as a
    // whole one.
    if (std::ferror(file) != 0) {
        m_readError = "Errore di lettura in " + path + ": il documento si ferma alla riga " +
                      std::to_string(m_lines.size());
        return true;
    }
    if (partial.size() > line_limit) return too_long();
    // A file ending in LF leaves nothing here and gets no extra empty line.
    if (!partial.empty()) AddText(partial);
    return true;
}

// Emptying the page list also makes the next line read "-r" and "-il" from the new parameters.
void ZtPgDocument::Reset(std::unique_ptr<ZtParms> parms) {
    m_path.clear();
    m_parms = std::move(parms);
    m_pages.clear();
    m_lines.clear();
    m_current = PageRecord{};
}

// Anything from the first NUL on is dropped. Each form feed ends a line as well as a page: "a",
// form feed, "b" gives two lines on two pages, and an empty text still adds one empty line.
void ZtPgDocument::AddText(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    for (std::size_t ff; (ff = text.find(form_feed)) != std::string_view::npos;) {
        AddLine(text.substr(0, ff));
        NewPage();
        text.remove_prefix(ff + 1);
    }
    AddLine(text);
}

void ZtPgDocument::AddLine(std::string_view text) {
    if (m_pages.empty()) {
        const auto option = [this](const char* name, const char* def) {
            return ZtDecimal(m_parms ? *m_parms->value(name, def) : def);
        };
        m_linesPerPage = option("-r", "66");
        m_current = PageRecord{};
        // The reset must come first, since it would overwrite the spacing from "-il".
        ApplyControlCode(m_current, ctlReset, 0);
        ApplyControlCode(m_current, ctlSpacing, option("-il", "240"));
        NewPage();
    }
    const auto page = static_cast<std::int32_t>(m_pages.size() - 1);
    // Stored with its escape sequences, before the loop below consumes the view.
    m_lines.push_back(LineRecord{std::string(text), page});

    for (std::size_t at; (at = text.find(esc)) != std::string_view::npos;) {
        ZtControlCode cc = ParseControlCode(text.substr(at));
        ApplyControlCode(m_current, cc.code, cc.value);
        text.remove_prefix(at + cc.length);
    }

    // The listener runs before the page's line count includes this line, but after the line is
    // stored and its codes are applied.
    if (m_listener) m_listener->documentLineAdded(static_cast<int>(m_lines.size() - 1), page);

    ++m_current.lineCount;
    // A negative count from "-r" can never be reached: pages then end only at form feeds.
    if (++m_pages.back().lineCount == m_linesPerPage && m_linesPerPage > 0) NewPage();
}

// The state carries over from the page before; only the first line and the count start afresh.
// With 66 lines a page, the 66th line opens the second page at once, with firstLine 66, before any
// line for it arrives.
void ZtPgDocument::NewPage() {
    m_current.firstLine = static_cast<std::int32_t>(m_lines.size());
    m_current.lineCount = 0;
    m_pages.push_back(m_current);
    if (m_listener) m_listener->documentPageStarted(static_cast<int>(m_pages.size() - 1));
}
