// ZtFileLines: the lines of a file document as their offsets in the file. A line's text is read
// back from the file when it is asked for and never held, so a document takes 8 bytes a line
// whatever its lines hold.
//
// The file is read in blocks, never mapped: a file cut short while it is open gives short reads
// (which Changed() reports from then on), not a fault. Nothing at or past the size the file had
// when it was opened is read.
//
// Thread-safety: Size, Read, TextAt and Changed may be called from any thread at once (reads
// take turns on the one file handle). The offsets (Push, Truncate, Count, Start) are the
// caller's to guard: one writer, or readers only. Plain C++, no Qt.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZtFileLines {
  public:
    // Opens `path` for reading and notes its size and modification time. Null when it cannot
    // be opened or is not a regular file.
    static std::unique_ptr<ZtFileLines> Open(const std::string& path);
    ~ZtFileLines();
    ZtFileLines(const ZtFileLines&) = delete;
    ZtFileLines& operator=(const ZtFileLines&) = delete;

    // The file's size when it was opened.
    std::uint64_t Size() const { return m_size; }
    // Reads up to `size` bytes at `offset`, never at or past Size(); returns how many it read.
    // Fewer than asked below Size() means the file shrank (Changed() says so from then on) or
    // a read error.
    std::size_t Read(std::uint64_t offset, char* out, std::size_t size) const;
    // The text of the line that starts at `start`: up to the first LF, form feed or NUL (a NUL
    // only when nulEnds), or to Size(); a CR right before the LF is not part of it.
    std::string TextAt(std::uint64_t start, bool nulEnds = true) const;
    // True once the file differs from what was opened: another size or modification time at
    // its path (or no file there), or a read that came up short.
    bool Changed() const;

    void Push(std::uint64_t start);
    // Drops the lines from `count` on.
    void Truncate(std::size_t count);
    std::size_t Count() const { return m_count; }
    std::uint64_t Start(std::size_t line) const {
        return m_blocks[line >> kBlockShift][line & (kBlockLines - 1)];
    }

  private:
    ZtFileLines(std::FILE* file, std::string path);

    // Offsets are kept in blocks of this many, so the store grows without copying.
    static constexpr unsigned kBlockShift = 16;
    static constexpr std::size_t kBlockLines = std::size_t{1} << kBlockShift;

    std::FILE* m_file;
    mutable std::mutex m_reading;  // one seek and read at a time on m_file
    std::filesystem::path m_path;
    std::uint64_t m_size = 0;
    std::filesystem::file_time_type m_modified;
    mutable std::atomic<bool> m_changed{false};
    std::vector<std::unique_ptr<std::uint64_t[]>> m_blocks;
    std::size_t m_count = 0;
};
