#include "lorvin/model/ZtPgDocument.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "lorvin/model/ZtLineReader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char esc = 27;
constexpr char form_feed = 12;
constexpr char shift_in = 15;

// A file is read in blocks of this size.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;
// OpenFile returns once this many lines are read (or this many bytes, or the whole file): a
// screen's worth at any zoom, so the first screen never waits for the worker.
constexpr std::size_t kFirstScreenLines = 1000;
constexpr std::uint64_t kFirstScreenBytes = std::uint64_t{8} << 20;
// The longest control sequence: ESC, two letters, three digits.
constexpr std::size_t kLongestSequence = 6;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The bytes a file's reading stops at: line ends, form feeds, NULs and ESCs.
constexpr std::array<bool, 256> special_bytes = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {'\n', '\f', '\0', '\x1b'}) table[c] = true;
    return table;
}();

// With dolm's codes: line ends, form feeds, ESC, SI, DC2 and CR (a NUL is text); the bytes between
// two of them are text, which makes the piece of line they are on a line.
constexpr std::array<bool, 256> dolm_special_bytes = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {'\n', '\f', '\x1b', '\x0f', '\x12', '\r'}) table[c] = true;
    return table;
}();

const char* find_dolm_special(const char* p, const char* end) {
    while (p < end && !dolm_special_bytes[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// The first LF, form feed, NUL or ESC in [p, end), or end. Text is passed over 16 bytes at a
// time.
const char* find_special(const char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto is = [bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(is('\n'), is('\f')), _mm_or_si128(is('\0'), is(esc)));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0)
            return p + std::countr_zero(mask);
    }
#endif
    while (p < end && !special_bytes[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

}  // namespace

// Where the reading of a file stands between two blocks.
struct ZtPgDocument::FileScan {
    std::uint64_t next = 0;           // where the next block starts
    std::uint64_t lineStart = 0;      // the current line's first byte
    std::uint64_t fileLineStart = 0;  // the current file line's first byte
    bool skipping = false;            // past a NUL: the rest of the file line is no text
    bool full = false;                // a bound stopped the document: the rest is only measured
    bool shows = false;               // dolm: the current piece of line shows something
    char before = 0;                  // the byte before `next`
    PageRecord lineState;             // m_current when the current line began
    // The tables when the current file line began.
    std::size_t lines = 0;
    std::size_t pages = 0;
    std::int32_t lastPageLines = 0;
    PageRecord current;
    std::int32_t linesPerPage = 66;
    std::uint64_t heldBytes = 0;
    std::string limitReached;
};

ZtPgDocument::ZtPgDocument(ZtPgDocumentListener* listener, ZtDocumentLimits limits)
    : m_listener(listener), m_limits(limits) {}

ZtPgDocument::~ZtPgDocument() {
    CloseFile();
}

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
    m_file = ZtFileLines::Open(path);
    if (!m_file) {
        m_openError = "Impossibile aprire " + path;
        return false;
    }
    m_scan = std::make_unique<FileScan>();
    m_complete = false;
    ReadFile(true);
    if (!m_complete) m_worker = std::thread([this] { ReadFile(false); });
    return true;
}

void ZtPgDocument::ReadFile(bool firstScreen) {
    try {
        std::vector<char> block(kReadBlock);
        for (;;) {
            if (m_stop) return;
            // Only what the file held when it was opened is read; a file that has grown or
            // changed since is told by FileChanged(), one that has shrunk stops the reading.
            const std::uint64_t offset = m_scan->next;
            const auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(block.size(), m_file->Size() - offset));
            const std::size_t got = m_file->Read(offset, block.data(), want);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (got < want) {
                    const std::string where =
                        ": il documento si ferma alla riga " + std::to_string(m_fileLines);
                    StopReading(m_file->Changed()
                                    ? "Il file " + m_path + " è cambiato durante la lettura" + where
                                    : "Errore di lettura in " + m_path + where,
                                true);
                } else {
                    m_scan->next = ScanBlock(block.data(), got, offset);
                    m_bytesRead = m_scan->next;
                }
            }
            m_grown.notify_all();
            if (m_complete) return;
            if (firstScreen &&
                (m_fileLines >= kFirstScreenLines || m_bytesRead >= kFirstScreenBytes))
                return;
        }
    } catch (const std::exception&) {
        // No memory for more lines: the document keeps what it has.
        {
            std::lock_guard<std::mutex> lock(m_lock);
            StopReading("Errore di lettura in " + m_path + ": il documento si ferma alla riga " +
                            std::to_string(m_fileLines),
                        true);
        }
        m_grown.notify_all();
    }
}

std::uint64_t ZtPgDocument::ScanBlock(const char* block, std::size_t size, std::uint64_t offset) {
    FileScan& s = *m_scan;
    const bool dolm = m_codes == ZtCodes::dolm;
    const auto find = dolm ? find_dolm_special : find_special;
    const char* const end = block + size;
    const bool last = offset + size >= m_file->Size();
    const auto at = [&](const char* p) { return offset + static_cast<std::uint64_t>(p - block); };
    if (size > 0 && !m_started) {
        if (dolm) {
            StartReading();
        } else if (!StartFirstPage()) {
            s.full = s.skipping = true;
        }
        s.lineState = m_current;
    }
    for (const char* p = block;;) {
        const char* const stop = find(p, end);
        if (stop != p) s.shows = true;  // text (dolm's reading only looks at this)
        p = stop;
        if (p == end) break;
        const char c = *p;
        if (c == '\n') {
            if (!EndFileLine(at(p), (p > block ? p[-1] : s.before) == '\r')) return at(end);
            ++p;
        } else if (s.skipping) {
            ++p;  // the rest of a line cut at a NUL, or of a document at a bound
        } else if (c == esc) {
            // A sequence the block cuts short is read again with the next block.
            if (static_cast<std::size_t>(end - p) < kLongestSequence && !last) {
                s.before = p[-1];
                return at(p);
            }
            bool unknown = false;
            p += ZtApplyEscape(
                m_codes, std::string_view(p, std::min<std::size_t>(end - p, kLongestSequence)),
                m_current, unknown);
            s.shows = s.shows || unknown;
        } else if (dolm && c != form_feed) {
            ZtApplyDolmControl(c, m_current);  // SI, DC2; a CR shows nothing
            ++p;
        } else {
            // A form feed ends the line and the page; a NUL ends the line's text.
            if (!ScanFormFeed(at(p) - s.lineStart, c == form_feed)) s.full = true;
            s.skipping = s.full || c != form_feed;
            s.lineStart = at(p) + 1;
            s.lineState = m_current;
            s.shows = false;
            ++p;
        }
    }
    if (last) {
        // A last line without its LF; with dolm's codes only one that shows something.
        if (s.fileLineStart < m_file->Size())
            EndFileLine(m_file->Size(), false, !dolm || (s.shows && !s.skipping));
        StopReading("", false);
    } else if (at(end) - s.fileLineStart > m_limits.maxLineBytes + 1) {
        // Too long already, whatever comes (one byte more may be the CR of a CR LF).
        EndFileLine(at(end), false);
    }
    if (size > 0) s.before = end[-1];
    return at(end);
}

bool ZtPgDocument::ScanFormFeed(std::size_t length, bool formFeed) {
    FileScan& s = *m_scan;
    if (m_codes != ZtCodes::dolm) {
        return AddFileLine(s.lineStart, length) && (!formFeed || NewPage());
    }
    // dolm: the piece before the form feed is a line if it shows something; the form feed ends
    // the page, an empty one if none is open.
    if (s.shows && !AddFileLine(s.lineStart, length)) return false;
    if (!OpenPage()) return false;
    ClosePage();
    return true;
}

bool ZtPgDocument::EndFileLine(std::uint64_t end, bool crBeforeEnd, bool addLine) {
    FileScan& s = *m_scan;
    const std::uint64_t kept = end - s.fileLineStart - (crBeforeEnd ? 1 : 0);
    if (kept > m_limits.maxLineBytes) {
        StopReading("Riga troppo lunga in " + m_path + ": il documento si ferma alla riga " +
                        std::to_string(s.lines),
                    true);
        return false;
    }
    if (!s.skipping && addLine &&
        !AddFileLine(s.lineStart, end - s.lineStart - (crBeforeEnd && end > s.lineStart ? 1 : 0)))
        s.full = true;
    s.shows = false;
    // The file line is in: what the other thread may see, and where a too long line goes back to.
    m_fileLines = m_file->Count();
    m_filePages = m_pages.size();
    s.fileLineStart = s.lineStart = end + 1;
    s.skipping = s.full;
    s.lineState = m_current;
    s.lines = m_fileLines;
    s.pages = m_filePages;
    s.lastPageLines = m_pages.empty() ? 0 : m_pages.back().lineCount;
    s.current = m_current;
    s.linesPerPage = m_linesPerPage;
    s.heldBytes = m_heldBytes;
    s.limitReached = m_limitReached;
    return true;
}

void ZtPgDocument::StopReading(const std::string& error, bool dropFileLine) {
    if (m_complete) return;
    if (dropFileLine) {
        // None of the file line being read stays: the tables go back to where they were
        // before it, as when lines were added whole.
        const FileScan& s = *m_scan;
        m_file->Truncate(s.lines);
        m_pages.resize(s.pages);
        if (!m_pages.empty()) m_pages.back().lineCount = s.lastPageLines;
        m_current = s.current;
        m_linesPerPage = s.linesPerPage;
        m_heldBytes = s.heldBytes;
        m_limitReached = s.limitReached;
    }
    m_readError = error;
    m_fileLines = m_file->Count();
    m_filePages = m_pages.size();
    m_complete = true;
}

void ZtPgDocument::CloseFile() {
    m_stop = true;
    if (m_worker.joinable()) m_worker.join();
    m_stop = false;
    m_file.reset();
    m_scan.reset();
    m_complete = true;
    m_fileLines = m_filePages = 0;
    m_bytesRead = 0;
}

void ZtPgDocument::Reset(std::unique_ptr<ZtParms> parms) {
    CloseFile();
    m_path.clear();
    m_parms = std::move(parms);
    m_pages.clear();
    m_lines.clear();
    m_current = PageRecord{};
    m_heldBytes = 0;
    m_limitReached.clear();
    m_started = m_pageOpen = false;
}

bool ZtPgDocument::AddText(std::string_view text) {
    if (m_codes == ZtCodes::dolm) return AddDolmText(text);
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

bool ZtPgDocument::AddDolmText(std::string_view text) {
    if (!m_started) StartReading();
    for (std::size_t ff; (ff = text.find(form_feed)) != std::string_view::npos;) {
        const std::string_view piece = text.substr(0, ff);
        PageRecord probe = m_current;
        if (ZtReadLine(m_codes, piece, probe, nullptr)) {
            if (!AddLine(piece)) return false;
        } else {
            m_current = probe;  // no line, but its codes count
        }
        if (!OpenPage()) return false;
        ClosePage();
        text.remove_prefix(ff + 1);
    }
    return AddLine(text);  // the line's end makes a line
}

void ZtPgDocument::StartReading() {
    const auto option = [this](const char* name, const char* def) {
        return ZtDecimal(m_parms ? *m_parms->value(name, def) : def);
    };
    m_linesPerPage = option("-r", "66");
    m_current = PageRecord{};
    ApplyControlCode(m_current, ctlReset, 0);
    ApplyControlCode(m_current, ctlSpacing, option("-il", "240"));
    m_started = true;
}

bool ZtPgDocument::StartFirstPage() {
    StartReading();
    return NewPage();
}

bool ZtPgDocument::OpenPage() {
    if (m_pageOpen) return true;
    if (!NewPage()) return false;
    m_pageOpen = true;
    return true;
}

void ZtPgDocument::ClosePage() {
    m_pageOpen = false;
}

bool ZtPgDocument::AddFileLine(std::uint64_t start, std::size_t length) {
    const bool dolm = m_codes == ZtCodes::dolm;
    if (!Fits(length + ZtDocumentLimits::kLineCost, false) || (dolm && !OpenPage())) {
        m_current =
            m_scan->lineState;  // as AddLine, which applies no sequence of a line it refuses
        return false;
    }
    m_file->Push(start);
    return LineCounted();
}

bool ZtPgDocument::LineCounted() {
    ++m_current.lineCount;
    // A negative count from "-r" can never be reached: pages then end only at form feeds.
    if (++m_pages.back().lineCount != m_linesPerPage || m_linesPerPage <= 0) return true;
    if (m_codes != ZtCodes::dolm) return NewPage();
    ClosePage();
    return true;
}

bool ZtPgDocument::AddLine(std::string_view text) {
    if (m_codes == ZtCodes::dolm) {
        if (!m_started) StartReading();
    } else if (m_pages.empty() && !StartFirstPage()) {
        return false;
    }
    if (!Fits(text.size() + ZtDocumentLimits::kLineCost, false)) return false;
    if (m_codes == ZtCodes::dolm && !OpenPage()) return false;
    const auto page = static_cast<std::int32_t>(m_pages.size() - 1);
    m_lines.push_back(LineRecord{std::string(text), page});
    ZtReadLine(m_codes, text, m_current, nullptr);
    if (m_listener) m_listener->documentLineAdded(static_cast<int>(m_lines.size() - 1), page);
    return LineCounted();
}

bool ZtPgDocument::NewPage() {
    if (!Fits(ZtDocumentLimits::kPageCost, true)) return false;
    m_current.firstLine = static_cast<std::int32_t>(m_file ? m_file->Count() : m_lines.size());
    m_current.lineCount = 0;
    m_pages.push_back(m_current);
    // A file document's pages are made on its worker; its widget follows Progress() instead.
    if (m_listener && !m_file)
        m_listener->documentPageStarted(static_cast<int>(m_pages.size() - 1));
    return true;
}

ZtReadProgress ZtPgDocument::Progress() const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_file) return {m_lines.size(), m_pages.size(), 0, 0, true};
    return {m_fileLines, m_filePages, m_bytesRead, m_file->Size(), m_complete};
}

void ZtPgDocument::WaitRead() const {
    std::unique_lock<std::mutex> lock(m_lock);
    m_grown.wait(lock, [this] { return m_complete; });
}

bool ZtPgDocument::WaitForLine(std::size_t line) const {
    std::unique_lock<std::mutex> lock(m_lock);
    m_grown.wait(lock, [&] { return m_complete || m_fileLines > line; });
    return line < (m_file ? m_fileLines : m_lines.size());
}

bool ZtPgDocument::WaitForPage(std::size_t page) const {
    std::unique_lock<std::mutex> lock(m_lock);
    m_grown.wait(lock, [&] { return m_complete || m_filePages > page; });
    return page < (m_file ? m_filePages : m_pages.size());
}

std::string ZtPgDocument::FileChanged() const {
    if (!m_file || !m_file->Changed()) return {};
    {
        // A change that stopped the reading is told by ReadError().
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_readError.empty()) return {};
    }
    return "Il file " + m_path + " è cambiato dopo l'apertura: riaprirlo per vederlo com'è ora";
}

std::size_t ZtPgDocument::LineCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_file ? m_fileLines : m_lines.size();
}

std::size_t ZtPgDocument::PageCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_file ? m_filePages : m_pages.size();
}

std::string ZtPgDocument::LineText(std::size_t line) const {
    if (!m_file) return m_lines[line].text;
    std::uint64_t start;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        start = m_file->Start(line);
    }
    // With dolm's codes a NUL is text.
    return m_file->TextAt(start, m_codes != ZtCodes::dolm);
}

int ZtPgDocument::LinePage(std::size_t line) const {
    if (!m_file) return m_lines[line].page;
    // The last page begun at or before the line: lines only ever join the last page.
    std::lock_guard<std::mutex> lock(m_lock);
    const auto pages = m_pages.begin() + static_cast<std::ptrdiff_t>(m_filePages);
    const auto after =
        std::upper_bound(m_pages.begin(), pages, line, [](std::size_t l, const PageRecord& p) {
            return l < static_cast<std::size_t>(p.firstLine);
        });
    return static_cast<int>(after - m_pages.begin()) - 1;
}

PageRecord ZtPgDocument::Page(std::size_t page) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pages[page];
}

int ZtPgDocument::LinesPerPage() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_linesPerPage;
}

const std::string& ZtPgDocument::ReadError() const {
    WaitRead();
    return m_readError;
}

const std::vector<PageRecord>& ZtPgDocument::Pages() const {
    WaitRead();
    return m_pages;
}

const std::vector<LineRecord>& ZtPgDocument::Lines() const {
    WaitRead();
    if (m_file && m_lines.size() != m_fileLines) {
        m_lines.clear();
        m_lines.reserve(m_fileLines);
        for (std::size_t i = 0; i < m_fileLines; ++i)
            m_lines.push_back(LineRecord{LineText(i), LinePage(i)});
    }
    return m_lines;
}

const PageRecord& ZtPgDocument::Current() const {
    WaitRead();
    return m_current;
}

const std::string& ZtPgDocument::LimitReached() const {
    WaitRead();
    return m_limitReached;
}
