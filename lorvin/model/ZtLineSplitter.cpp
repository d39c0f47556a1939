/*
 * Holds appended bytes in one buffer and cuts lines from it at each LF. Next searches on from
 * m_scanned, so a line that comes in many blocks is searched once, and Last takes what remains
 * when Next finds no LF. Lines are views into m_buffer or m_scratch, and taken bytes are erased
 * only at the next Append.
 */
#include "lorvin/model/ZtLineSplitter.h"

#include <algorithm>
#include <cstring>

void ZtLineSplitter::Append(std::string_view bytes) {
    if (m_start > 0) {
        m_buffer.erase(0, m_start);
        // Cannot wrap, because m_scanned is never below m_start.
        m_scanned -= m_start;
        m_start = 0;
    }
    m_buffer.append(bytes);
}

std::string_view ZtLineSplitter::Keep(std::string_view raw, bool atLineEnd) {
    if (m_rule == ZtLineRule::file) {
        if (atLineEnd && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        return raw;
    }
    // Without a CR the buffer itself is viewed and nothing copied.
    if (raw.find('\r') == std::string_view::npos) return raw;
    m_scratch.assign(raw);
    std::erase(m_scratch, '\r');
    return m_scratch;
}

ZtLineSplitter::Result ZtLineSplitter::Next(std::string_view& line, std::size_t maxLine) {
    const std::size_t size = m_buffer.size();
    const char* data = m_buffer.data();
    const void* lf =
        m_scanned < size ? std::memchr(data + m_scanned, '\n', size - m_scanned) : nullptr;
    const std::size_t stop =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
    if (m_rule == ZtLineRule::socket)
        m_crs += static_cast<std::size_t>(std::count(data + m_scanned, data + stop, '\r'));
    m_scanned = stop;
    const std::string_view raw(data + m_start, stop - m_start);
    if (!lf) {
        // The rule's count of what is held so far; under the file rule one more byte may still be
        // the CR of a CR LF.
        const std::size_t kept = m_rule == ZtLineRule::socket ? raw.size() - m_crs : raw.size();
        // With maxLine 80, 81 bytes may be 80 and a CR, so only 82 are refused.
        const std::size_t bound = m_rule == ZtLineRule::file ? maxLine + 1 : maxLine;
        // This tooLong leaves the bytes held and `line` untouched; the one below has already taken
        // the line.
        return kept > bound ? tooLong : more;
    }
    m_start = stop + 1;
    m_scanned = m_start;
    m_crs = 0;
    line = Keep(raw, true);
    return line.size() > maxLine ? tooLong : gotLine;
}

ZtLineSplitter::Result ZtLineSplitter::Last(std::string_view& line, std::size_t maxLine) {
    std::string_view next;
    const Result found = Next(next, maxLine);
    if (found != more) {
        line = next;
        return found;
    }
    if (!Pending()) return end;
    const std::string_view raw(m_buffer.data() + m_start, m_buffer.size() - m_start);
    m_start = m_scanned = m_buffer.size();
    m_crs = 0;
    line = Keep(raw, false);
    return line.size() > maxLine ? tooLong : gotLine;
}
