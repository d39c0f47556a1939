#include "lorvin/model/ZtPgDocument.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

constexpr char esc = 27;
constexpr char form_feed = 12;
constexpr char shift_in = 15;
constexpr std::size_t read_chunk = 1 << 20;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

ZtPgDocument::ZtPgDocument(ZtPgDocumentListener* listener, ZtDocumentLimits limits)
    : m_listener(listener), m_limits(limits) {}

ZtPgDocument::~ZtPgDocument() = default;

ZtControlCode ZtPgDocument::ParseControlCode(std::string_view at) noexcept {
    if (at.size() < 2 || at[0] != esc) return {};
    // Two letters and exactly three digits, or nothing.
    const auto with_digits = [at](char second, int code) {
        if (at.size() < 6 || at[2] != second || !is_digit(at[3]) || !is_digit(at[4]) ||
            !is_digit(at[5]))
            return ZtControlCode{};
        return ZtControlCode{code, (at[3] - '0') * 100 + (at[4] - '0') * 10 + (at[5] - '0'), 6};
    };
    // Where two sequences match (ESC "P" and ESC "P" SI), the longer wins.
    const bool condensed = at.size() > 2 && at[2] == shift_in;
    switch (at[1]) {
        case '@':
            return {ctlReset, 0, 2};
        case 'P':
            return condensed ? ZtControlCode{ctlPitch17, 0, 3} : ZtControlCode{ctlPitch10, 0, 2};
        case 'M':
            return condensed ? ZtControlCode{ctlPitch20, 0, 3} : ZtControlCode{ctlPitch12, 0, 2};
        case 'g':
            return {ctlPitch15, 0, 2};
        case 'Q':
            return {ctlPitch17, 0, 2};
        case 'N':
            return {ctlPitch20, 0, 2};
        case 'E':
            return {ctlBoldOn, 0, 2};
        case 'F':
            return {ctlBoldOff, 0, 2};
        case 'f':
            return with_digits('s', ctlHeight);
        case 'i':
            return with_digits('l', ctlSpacing);
        default:
            return {};
    }
}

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
    Reset(std::make_unique<ZtParms>(parms));
    m_path = path;
    std::size_t slash = path.find_last_of("/\\");
    m_title = slash == std::string::npos ? path : path.substr(slash + 1);
    m_openError.clear();
    m_readError.clear();

    // A name with a NUL byte would open the file its first part names.
    std::error_code ec;
    std::FILE* file =
        path.find('\0') != std::string::npos || std::filesystem::is_directory(path, ec)
            ? nullptr
            : std::fopen(path.c_str(), "rb");
    if (!file) {
        m_openError = "Impossibile aprire " + path;
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> owner(file, &std::fclose);

    // A line past the bound ends the reading: the lines before it stay, ReadError() says why.
    const std::size_t line_limit = m_limits.maxLineBytes;
    const auto too_long = [&] {
        m_readError = "Riga troppo lunga in " + path + ": il documento si ferma alla riga " +
                      std::to_string(m_lines.size());
        return true;
    };
    ZtLineSplitter splitter(ZtLineRule::file);
    std::vector<char> chunk(read_chunk);
    std::string_view line;
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        splitter.Append(std::string_view(chunk.data(), got));
        for (ZtLineSplitter::Result r;
             (r = splitter.Next(line, line_limit)) != ZtLineSplitter::more;) {
            if (r == ZtLineSplitter::tooLong) return too_long();
            AddText(line);
        }
    }
    if (std::ferror(file) != 0) {
        m_readError = "Errore di lettura in " + path + ": il documento si ferma alla riga " +
                      std::to_string(m_lines.size());
        return true;
    }
    const ZtLineSplitter::Result last = splitter.Last(line, line_limit);
    if (last == ZtLineSplitter::tooLong) return too_long();
    if (last == ZtLineSplitter::gotLine) AddText(line);
    return true;
}

void ZtPgDocument::Reset(std::unique_ptr<ZtParms> parms) {
    m_path.clear();
    m_parms = std::move(parms);
    m_pages.clear();
    m_lines.clear();
    m_current = PageRecord{};
    m_heldBytes = 0;
    m_limitReached.clear();
}

bool ZtPgDocument::AddText(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    for (std::size_t ff; (ff = text.find(form_feed)) != std::string_view::npos;) {
        if (!AddLine(text.substr(0, ff)) || !NewPage()) return false;
        text.remove_prefix(ff + 1);
    }
    return AddLine(text);
}

bool ZtPgDocument::Fits(std::uint64_t bytes, bool page) {
    if (!m_limitReached.empty()) return false;
    if (page && m_limits.maxPages != 0 && m_pages.size() >= m_limits.maxPages) {
        m_limitReached =
            "Documento troncato: oltre " + std::to_string(m_limits.maxPages) + " pagine";
        return false;
    }
    if (m_limits.maxBytes != 0 &&
        bytes > m_limits.maxBytes - std::min(m_heldBytes, m_limits.maxBytes)) {
        m_limitReached = "Documento troncato: oltre " + std::to_string(m_limits.maxBytes) + " byte";
        return false;
    }
    m_heldBytes += bytes;
    return true;
}

bool ZtPgDocument::AddLine(std::string_view text) {
    if (m_pages.empty()) {
        const auto option = [this](const char* name, const char* def) {
            return ZtDecimal(m_parms ? *m_parms->value(name, def) : def);
        };
        m_linesPerPage = option("-r", "66");
        m_current = PageRecord{};
        ApplyControlCode(m_current, ctlReset, 0);
        ApplyControlCode(m_current, ctlSpacing, option("-il", "240"));
        if (!NewPage()) return false;
    }
    if (!Fits(text.size() + ZtDocumentLimits::kLineCost, false)) return false;
    const auto page = static_cast<std::int32_t>(m_pages.size() - 1);
    m_lines.push_back(LineRecord{std::string(text), page});

    for (std::size_t at; (at = text.find(esc)) != std::string_view::npos;) {
        ZtControlCode cc = ParseControlCode(text.substr(at));
        ApplyControlCode(m_current, cc.code, cc.value);
        text.remove_prefix(at + cc.length);
    }

    if (m_listener) m_listener->documentLineAdded(static_cast<int>(m_lines.size() - 1), page);

    ++m_current.lineCount;
    // A negative count from "-r" can never be reached: pages then end only at form feeds.
    if (++m_pages.back().lineCount == m_linesPerPage && m_linesPerPage > 0) return NewPage();
    return true;
}

bool ZtPgDocument::NewPage() {
    if (!Fits(ZtDocumentLimits::kPageCost, true)) return false;
    m_current.firstLine = static_cast<std::int32_t>(m_lines.size());
    m_current.lineCount = 0;
    m_pages.push_back(m_current);
    if (m_listener) m_listener->documentPageStarted(static_cast<int>(m_pages.size() - 1));
    return true;
}
