// ZtPgDocument: one viewer document without its widget: the line table, the page table built
// by pagination while lines arrive, the document's parameters, and the control sequences.
//
// A document is line-printer text: lines, form feeds (12) that start a new page, TABs, and ESC
// sequences that choose the character size, bold and the line spacing. Every page record holds
// the text state at the moment its page began, so a view or a printer can start at any page
// without replaying the lines before it. Lengths are in twips (1/1440 inch).
//
// A document from a source holds its lines' text, as they arrive. A file document holds only
// each line's place in the file (ZtFileLines) and reads a line's text when it is asked for; its
// line and page tables are built by reading the file in large blocks, the first lines before
// OpenFile returns and the rest on a worker thread, so the first screen shows at once whatever
// the file's size.
//
// The widget that shows the document (ZtPgControl) owns one ZtPgDocument and implements
// ZtPgDocumentListener to learn of new lines and pages of a document from a source; it follows
// the reading of a file document through Progress(). The view state (top line, zoom, scroll)
// stays in the widget.
//
// Thread-safety: the document belongs to one thread (the user-interface thread), which makes
// every call. A file document's worker thread only adds to the tables, under the document's
// lock; the calls that read the tables take the same lock or wait for the reading to end, as
// each says. Plain C++, no Qt.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lorvin/model/ZtCodes.h"
#include "lorvin/model/ZtFileLines.h"
#include "lorvin/model/ZtLineSplitter.h"
#include "lorvin/model/ZtParms.h"

// One line of the document, in document order.
struct LineRecord {
    // The line's bytes without line end and form feeds, up to the first NUL byte; control
    // sequences remain in it.
    std::string text;
    // Index into the page table of the page holding the line.
    std::int32_t page = 0;
};

// The text state at a page's start (all fields but the last two) and the page's extent (the last
// two). At most one of pitchSet and heightSet is 1. Underline and italic come only from dolm's
// codes (ZtCodes::dolm).
struct PageRecord {
    std::uint8_t boldOn = 0;
    std::uint8_t pitchSet = 0;   // the character size follows pitchCode
    std::uint8_t pitchCode = 0;  // 2..6: 10, 12, 15, 17 or 20 characters per inch
    std::uint8_t heightSet = 0;  // the character size follows heightTwips
    std::int32_t heightTwips = 0;
    std::int32_t spacingTwips = 0;
    std::uint8_t underlineOn = 0;
    std::uint8_t italicOn = 0;
    std::int32_t firstLine = 0;  // index of the page's first line in the line table
    std::int32_t lineCount = 0;  // lines on the page so far

    bool operator==(const PageRecord&) const = default;
};

// Codes of the recognised ESC sequences, in the order of the sequence table.
enum ZtControl : int {
    ctlReset = 1,     // ESC "@": bold off, pitch 10, spacing 240
    ctlPitch10 = 2,   // ESC "P"
    ctlPitch12 = 3,   // ESC "M"
    ctlPitch15 = 4,   // ESC "g"
    ctlPitch17 = 5,   // ESC "P" SI, ESC "Q"
    ctlPitch20 = 6,   // ESC "M" SI, ESC "N"
    ctlBoldOn = 7,    // ESC "E"
    ctlBoldOff = 8,   // ESC "F"
    ctlHeight = 9,    // ESC "fs" ddd: character height in twips
    ctlSpacing = 10,  // ESC "il" ddd: line spacing in twips
    ctlUnknown = 11,  // any other ESC; shown and printed as "?"
};

// A recognised (or unrecognised) control sequence.
struct ZtControlCode {
    int code = ctlUnknown;
    int value = 0;           // the three digits of codes 9 and 10, else 0
    std::size_t length = 1;  // bytes to skip, the ESC included; 1 for an unrecognised ESC
};

// Told of what loading does, so the widget can update its scroll bars, repaint and show the
// page number. Calls arrive synchronously from AddLine/NewPage.
class ZtPgDocumentListener {
  public:
    virtual ~ZtPgDocumentListener() = default;
    // A line was appended at index line, on page page, and its sequences applied; called before
    // the page's lineCount counts it. The widget updates its scroll bars, and repaints if page
    // is the page of its top line.
    virtual void documentLineAdded(int line, int page) = 0;
    // A page record was appended at index page; the widget shows the page number.
    virtual void documentPageStarted(int page) = 0;
};

// What one document may hold. The defaults bound nothing but a file's line.
struct ZtDocumentLimits {
    // The longest file line taken whole (line end not counted): the bound of a line from a
    // document source too, so a file that never ends a line cannot exhaust the viewer's memory.
    std::size_t maxLineBytes = ZtMaxLineBytes;
    // The most bytes the document holds, 0 for no bound: the bytes of its lines, and
    // kLineCost for each line and kPageCost for each page, which is what their records take, so
    // a run of empty lines or form feeds is counted at what it costs.
    std::uint64_t maxBytes = 0;
    // The most pages, 0 for no bound.
    std::size_t maxPages = 0;

    static constexpr std::uint64_t kLineCost = 40;
    static constexpr std::uint64_t kPageCost = 24;
};

// Where the reading of a file document stands. A document from a source is always complete.
struct ZtReadProgress {
    std::size_t lines = 0;    // lines read so far
    std::size_t pages = 0;    // pages so far
    std::uint64_t bytes = 0;  // bytes of the file read so far...
    std::uint64_t size = 0;   // ...of this many
    bool complete = true;     // the whole file is read, or the reading stopped
};

class ZtPgDocument {
  public:
    // listener: may be null; not owned, must outlive the document or be replaced first.
    explicit ZtPgDocument(ZtPgDocumentListener* listener = nullptr, ZtDocumentLimits limits = {});
    ~ZtPgDocument();
    ZtPgDocument(const ZtPgDocument&) = delete;
    ZtPgDocument& operator=(const ZtPgDocument&) = delete;

    void setListener(ZtPgDocumentListener* listener) { m_listener = listener; }
    // The codes the document's lines are read with (ZtLineReader), from the next OpenFile or
    // Reset on. With dolm's codes the pages are dolm's too: a page begins only with what it
    // holds (a full page or a form feed at the end leaves no empty page behind), a piece of a
    // line that shows nothing before a form feed is no line, and a NUL byte is text.
    void SetCodes(ZtCodes codes) { m_codes = codes; }
    ZtCodes Codes() const { return m_codes; }
    // The bounds of what the document takes from now on.
    void SetLimits(const ZtDocumentLimits& limits) { m_limits = limits; }
    const ZtDocumentLimits& Limits() const { return m_limits; }

    // Loads a file document: stores path, takes a copy of parms, empties both tables, sets the
    // title to the part of path after the last "/" or "\", and reads the file's lines. LF and
    // CR LF end a line; a last line without a line end counts; a line of any length up to
    // Limits().maxLineBytes (line end not counted) is taken whole. A longer line, a read error
    // or a file that shrinks while it is read ends the reading there: the lines before it stay
    // and ReadError() names the file and the line count for the caller to show. Returns once
    // the first screen of lines is read (or the whole file, if less); the rest is read on a
    // worker thread (Progress). False when the file cannot be opened; OpenError() then holds
    // "Impossibile aprire <path>" for the caller to show.
    bool OpenFile(const std::string& path, const ZtParms& parms);
    const std::string& OpenError() const { return m_openError; }
    // Empty unless the last OpenFile stopped before the end of its file. Waits for the reading.
    const std::string& ReadError() const;

    // The reading of a file document, without waiting.
    ZtReadProgress Progress() const;
    // Waits until a file document is read to its end, or its reading stopped.
    void WaitRead() const;
    // Waits until the line (the page) is read or the reading ends; false when the document has
    // no such line (page) then.
    bool WaitForLine(std::size_t line) const;
    bool WaitForPage(std::size_t page) const;
    // A file document: empty while the file is as it was opened; once it has changed (another
    // size or time, gone, or cut short), the text that tells the user so.
    std::string FileChanged() const;

    // Starts a connection document: no path, parms as the document's parameters (normally an
    // empty set without section, filled by parse as parameter lines arrive), empty tables.
    void Reset(std::unique_ptr<ZtParms> parms);

    // Adds one line (without its line end); the text is cut at its first NUL byte. Each form
    // feed in it ends the line there and starts a new page; the rest goes on as the next line,
    // so a lone form feed adds an empty line on each of the two pages. Once a line or a page
    // would take the document past Limits().maxBytes or maxPages, nothing more is added:
    // AddText returns false from then on and LimitReached() says which bound stopped it.
    bool AddText(std::string_view text);
    // Appends one line without form feeds. The first line of a document sets the lines per
    // page from "-r" (default 66; 0: pages end only at form feeds), resets the text state,
    // sets the spacing from "-il" (default 240) and starts the first page. False, adding
    // nothing, once a bound is reached (see AddText).
    bool AddLine(std::string_view text);
    // Appends a copy of the running record as a new page starting at the next line. False,
    // adding nothing, once a bound is reached.
    bool NewPage();

    // Recognises the sequence at the start of at. REQUIRES: at starts with ESC (27); anything
    // else reads as unrecognised. Among matching sequences the longest wins; codes 9 and 10
    // need exactly three decimal digits after the letters.
    static ZtControlCode ParseControlCode(std::string_view at) noexcept;
    // Changes the text-state fields of record as code says; ctlUnknown and out-of-range codes
    // change nothing; firstLine and lineCount are never touched.
    static void ApplyControlCode(PageRecord& record, int code, int value) noexcept;

    const std::string& Title() const { return m_title; }
    void SetTitle(std::string title) { m_title = std::move(title); }
    const std::string& Path() const { return m_path; }
    int LinesPerPage() const;
    // The document's parameters; null until OpenFile or Reset gives it a set.
    ZtParms* Parms() { return m_parms.get(); }
    const ZtParms* Parms() const { return m_parms.get(); }

    // The tables as they stand, without waiting: a file document's grow while it is read.
    std::size_t LineCount() const;
    std::size_t PageCount() const;
    // REQUIRES: line < LineCount(). A file document's line is read from the file.
    std::string LineText(std::size_t line) const;
    // The index of the page that holds the line. REQUIRES: line < LineCount().
    int LinePage(std::size_t line) const;
    // REQUIRES: page < PageCount().
    PageRecord Page(std::size_t page) const;

    // The whole tables; these wait for a file document's reading to end. Lines() of a file
    // document reads every line's text into memory: for tests and small documents; a view
    // reads the lines it shows (LineText).
    const std::vector<PageRecord>& Pages() const;
    const std::vector<LineRecord>& Lines() const;
    // The text state after the last line added, and the extent of the page being built.
    const PageRecord& Current() const;
    // Empty until a bound stopped the document; then the text that tells the user so.
    const std::string& LimitReached() const;

  private:
    // Where the reading of a file stands on the worker: what the next block starts with, and
    // the tables as they were at the start of the file line being read, to go back to when it
    // turns out too long.
    struct FileScan;

    // Starting a document's first page, as its first line does: the reading's state (lines per
    // page, text state), then the page.
    void StartReading();
    bool StartFirstPage();
    // dolm's pages: the page lines go on, opened when something comes for it; a page that is
    // full or ends at a form feed is closed, and the next one waits for what it will hold.
    bool OpenPage();
    void ClosePage();
    // A line's text as AddText has it, by the codes.
    bool AddDolmText(std::string_view text);
    // A line of a file document, `length` bytes at `start`, its sequences already applied:
    // counted as AddLine counts a line. False when a bound stops the document.
    bool AddFileLine(std::uint64_t start, std::size_t length);
    // A line is on the last page: counts it, and ends the page when it is full.
    bool LineCounted();
    // A form feed (or a NUL, when !formFeed) ends the piece of line of `length` bytes that
    // began at the scan's lineStart. False when a bound stops the document.
    bool ScanFormFeed(std::size_t length, bool formFeed);
    // Reads blocks of the file into the tables until the end or a stop; with firstScreen, also
    // returns once the first screen of lines is in. Takes the lock for each block.
    void ReadFile(bool firstScreen);
    // Reads the lines of one block (under the lock); returns where the next block starts.
    std::uint64_t ScanBlock(const char* block, std::size_t size, std::uint64_t offset);
    // Ends a file line at `end` (its LF or the end of the file): false when it is too long.
    // Without addLine its last piece is no line (dolm: the end of the file after a form feed, or
    // after a piece that shows nothing).
    bool EndFileLine(std::uint64_t end, bool crBeforeEnd, bool addLine = true);
    // Ends the reading with `error` for ReadError(); with dropFileLine, the lines of the file
    // line being read go too.
    void StopReading(const std::string& error, bool dropFileLine);
    // Ends the worker of the current file document, if any, and forgets the file.
    void CloseFile();

    // Counts `bytes` more against maxBytes (and a page more against maxPages when `page`); false,
    // counting nothing and noting the bound, when they do not fit.
    bool Fits(std::uint64_t bytes, bool page);

    std::string m_path;
    std::int32_t m_linesPerPage = 66;
    std::unique_ptr<ZtParms> m_parms;
    std::vector<PageRecord> m_pages;
    // A document from a source: its lines. A file document: filled by Lines() only.
    mutable std::vector<LineRecord> m_lines;
    PageRecord m_current;
    std::string m_title;
    std::string m_openError;
    std::string m_readError;
    ZtPgDocumentListener* m_listener;
    ZtDocumentLimits m_limits;
    std::uint64_t m_heldBytes = 0;  // counted as ZtDocumentLimits::maxBytes says
    std::string m_limitReached;
    ZtCodes m_codes = ZtCodes::lorvin;
    bool m_started = false;   // the reading's state is set (the first line, or dolm's first code)
    bool m_pageOpen = false;  // dolm: the last page takes lines

    // A file document: its lines' places, and its reading. The worker changes the tables and
    // the members below only under m_lock; the lines and pages it has finished are counted in
    // m_fileLines and m_filePages, which is all the other thread looks at.
    std::unique_ptr<ZtFileLines> m_file;
    std::unique_ptr<FileScan> m_scan;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_grown;
    std::thread m_worker;
    std::atomic<bool> m_stop{false};
    bool m_complete = true;
    std::size_t m_fileLines = 0;
    std::size_t m_filePages = 0;
    std::uint64_t m_bytesRead = 0;
};
