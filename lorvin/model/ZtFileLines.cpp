/*
 * Opens a regular file, reads ranges of it under a lock, and keeps a table of line offsets that
 * the caller fills through Push. TextAt builds on Read, which bounds each access by the size noted
 * in Open. A short read, or a different size or time at the path, sets one flag that is never
 * cleared. The object owns the file handle and closes it when destroyed.
 */
#include "lorvin/model/ZtFileLines.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

// A line's text is read in pieces of this size until its end is found.
constexpr std::size_t kTextPiece = 4096;

}  // namespace

std::unique_ptr<ZtFileLines> ZtFileLines::Open(const std::string& path) {
    // A name with a NUL byte would open the file its first part names.
    std::error_code ec;
    if (path.find('\0') != std::string::npos || !std::filesystem::is_regular_file(path, ec))
        return nullptr;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return nullptr;
    // Reads go straight into the caller's buffers.
    std::setvbuf(file, nullptr, _IONBF, 0);
    // From here the object owns the handle, so the failure return below closes the file too.
    std::unique_ptr<ZtFileLines> lines(new ZtFileLines(file, path));
    const auto size = std::filesystem::file_size(lines->m_path, ec);
    const auto modified = std::filesystem::last_write_time(lines->m_path, ec);
    if (ec) return nullptr;
    lines->m_size = size;
    lines->m_modified = modified;
    return lines;
}

ZtFileLines::ZtFileLines(std::FILE* file, std::string path)
    : m_file(file), m_path(std::move(path)) {}

ZtFileLines::~ZtFileLines() {
    std::fclose(m_file);
}

std::size_t ZtFileLines::Read(std::uint64_t offset, char* out, std::size_t size) const {
    if (offset >= m_size) return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_size - offset));
    std::size_t got = 0;
    // Stays true when the seek fails, so that case is not taken for a file that shrank.
    bool failed = true;
    {
        std::lock_guard<std::mutex> lock(m_reading);
        if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) == 0) {
            got = std::fread(out, 1, size, m_file);
            failed = std::ferror(m_file) != 0;
        }
        // Error and end-of-file marks stick to the shared handle; left set, an error would spoil
        // the next read's ferror test.
        std::clearerr(m_file);
    }
    // Short without an error: the end of the file came early.
    if (got < size && !failed) m_changed = true;
    return got;
}

std::string ZtFileLines::TextAt(std::uint64_t start, bool nulEnds) const {
    std::string text;
    char piece[kTextPiece];
    for (std::uint64_t at = start;;) {
        const std::size_t got = Read(at, piece, sizeof piece);
        const char* const end = piece + got;
        const char* const stop = std::find_if(static_cast<const char*>(piece), end, [&](char c) {
            return c == '\n' || c == '\f' || (c == '\0' && nulEnds);
        });
        text.append(piece, static_cast<std::size_t>(stop - piece));
        if (stop != end) {
            // Tests the collected text rather than the piece, so a CR that ended one 4096-byte
            // piece is still dropped when the LF opens the next.
            if (*stop == '\n' && !text.empty() && text.back() == '\r') text.pop_back();
            return text;
        }
        if (got < sizeof piece) return text;  // the end of the file
        at += got;
    }
}

bool ZtFileLines::Changed() const {
    if (m_changed) return true;
    std::error_code ec;
    const auto size = std::filesystem::file_size(m_path, ec);
    const auto modified = std::filesystem::last_write_time(m_path, ec);
    if (ec || size != m_size || modified != m_modified) m_changed = true;
    return m_changed;
}

void ZtFileLines::Push(std::uint64_t start) {
    // A block is added only at a multiple of 65536 lines, and only when Truncate has not left one
    // to reuse. Index 65537 lands in block 1, slot 1.
    if ((m_count & (kBlockLines - 1)) == 0 && (m_count >> kBlockShift) == m_blocks.size())
        m_blocks.push_back(std::make_unique<std::uint64_t[]>(kBlockLines));
    m_blocks[m_count >> kBlockShift][m_count & (kBlockLines - 1)] = start;
    ++m_count;
}

void ZtFileLines::Truncate(std::size_t count) {
    // A count above the current one changes nothing, and the blocks stay allocated.
    m_count = std::min(m_count, count);
}
