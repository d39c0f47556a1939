// ZtLineSplitter: cuts a stream of bytes into lines, by one of the viewer's two rules, side by
// side so they can be compared:
//
//   file    a file document: LF ends a line, and a CR right before the LF
//           goes with it (CR LF); any other CR is text. A last line without LF is taken as it is,
//           a trailing CR included.
//   socket  a document source: LF ends a line and every CR is dropped, wherever it stands. A last
//           line without LF is taken when any byte of it arrived.
//
// Bytes come in blocks of any size (Append); lines are taken out one by one (Next), so a line may
// span any number of blocks and a block may hold many lines. A line longer than the bound given
// to Next, counted as the rule keeps it, is refused (tooLong) as soon as that is known, without
// waiting for its end: a stream that never ends a line costs at most the bound.
//
// Thread-safety: none. Plain C++, no Qt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest line the viewer takes whole, from a file or a document source (line end not
// counted).
inline constexpr std::size_t ZtMaxLineBytes = std::size_t{64} << 20;

enum class ZtLineRule { file, socket };

class ZtLineSplitter {
  public:
    enum Result {
        gotLine,  // `line` holds the next line
        more,     // no complete line yet: Append more (or call Last at the end of the stream)
        tooLong,  // the next line is longer than the bound
        end,      // Last: nothing is left
    };

    explicit ZtLineSplitter(ZtLineRule rule) : m_rule(rule) {}

    // Adds bytes after those appended before. Invalidates the line Next or Last returned.
    void Append(std::string_view bytes);

    // Takes the next complete line (without its line end) into `line`, valid until the next call.
    Result Next(std::string_view& line, std::size_t maxLine);

    // At the end of the stream: the last line, which has no line end; `end` when none is left.
    Result Last(std::string_view& line, std::size_t maxLine);

    // True when bytes of an unfinished line are held.
    bool Pending() const { return m_start < m_buffer.size(); }

  private:
    std::string_view Keep(std::string_view raw, bool atLineEnd);

    ZtLineRule m_rule;
    std::string m_buffer;
    std::size_t m_start = 0;    // first byte not yet taken
    std::size_t m_scanned = 0;  // bytes from m_start on hold no LF up to here
    std::size_t m_crs = 0;      // CRs among them (socket rule)
    std::string m_scratch;      // a line with its CRs taken out
};
