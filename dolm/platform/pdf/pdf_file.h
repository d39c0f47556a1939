// A PDF file written front to back: objects are written as soon as they are complete, their
// offsets kept for the cross-reference table, which is written with the trailer at the end.
// Nothing of a written object stays in memory but its offset.
//
// Output failures do not raise where they happen: the first failure of the sink is kept, later
// writes are dropped, and check() raises it again (as often as it is called), so the caller
// chooses the point where a lost document is reported.
//
// REQUIRES: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

struct libdeflate_compressor;

namespace dolm {
class byte_sink;
}

namespace dolm::pdf {

// zlib-wrapped deflate (the FlateDecode filter) with libdeflate, reusing its buffers.
class deflater {
  public:
    explicit deflater(int level);
    ~deflater();
    deflater(const deflater&) = delete;
    deflater& operator=(const deflater&) = delete;

    // The compressed bytes of `data`, valid until the next call.
    std::string_view compress(std::string_view data);
    // Frees the output buffer, which keeps the size of the largest input so far (an image).
    void release() { std::vector<char>().swap(out_); }

  private:
    libdeflate_compressor* compressor_;
    std::vector<char> out_;
};

// Appends the shortest text for `value` that keeps three decimals: "12", "-0.5", "16837.8".
void put_number(std::string& out, double value);
// Appends a reference to object `number`: "12 0 R".
void put_reference(std::string& out, int number);
// Appends one byte of a PDF literal string: parentheses and backslash escaped, and line ends,
// which a reader would otherwise turn into "\n".
inline void put_string_byte(std::string& out, char c) {
    switch (c) {
        case '(':
        case ')':
        case '\\':
            out += '\\';
            out += c;
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
    }
}
// Appends a PDF literal string of raw bytes.
void put_string(std::string& out, std::string_view bytes);

class pdf_file {
  public:
    explicit pdf_file(byte_sink& sink);

    // A new object number; the object may be written at any later point.
    int reserve();
    // Starts object `number` ("n 0 obj") at the current offset; end_object() closes it.
    std::string& begin_object(int number);
    void end_object();
    // A whole stream object: `dictionary` holds the entries other than /Length.
    void stream_object(int number, std::string_view dictionary, std::string_view data);

    // The text being written; flushed to the sink when it grows past a block.
    std::string& text() { return buffer_; }
    void flush_if_full() {
        if (buffer_.size() >= block) flush();
    }
    // Hands everything written so far to the sink.
    void flush();

    // The header: written first.
    void header();
    // Cross references, trailer and end marker; then everything is flushed to the sink.
    void finish(int root, int info);

    // Raises the output's first failure, if there was one.
    void check() const;
    bool failed() const { return failure_ != nullptr; }

  private:
    static constexpr std::size_t block = 1 << 16;
    byte_sink& sink_;
    std::string buffer_;
    std::uint64_t written_ = 0;           // bytes handed to the sink
    std::vector<std::uint64_t> offsets_;  // per object number (index 0 unused)
    std::exception_ptr failure_;
};

}  // namespace dolm::pdf
