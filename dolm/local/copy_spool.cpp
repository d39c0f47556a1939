/*
 * Hands out the same input once per copy. The constructor picks the source: nothing for 0 copies,
 * the input itself for 1, a temporary file filled in full for more. Each next() uses up one pass
 * and, for the file, rewinds buffer and stream together.
 */
#include "dolm/local/copy_spool.h"

#include <stdexcept>
#include <string>

namespace dolm {

namespace {

constexpr std::size_t buffer_size = 64 * 1024;

}  // namespace

copy_spool::file_buffer::file_buffer(std::FILE* file) : file_(file), buffer_(buffer_size) {}

void copy_spool::file_buffer::rewind() {
    std::rewind(file_);
    // An empty get area forces the next read into underflow; otherwise bytes left from the
    // previous pass would come first.
    setg(nullptr, nullptr, nullptr);
}

copy_spool::file_buffer::int_type copy_spool::file_buffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (got == 0) {
        if (std::ferror(file_)) throw std::runtime_error("cannot read temporary file");
        return traits_type::eof();
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
}

copy_spool::copy_spool(std::istream& input, unsigned copies, std::uint64_t limit)
    : passes_(copies) {
    if (copies == 0) return;
    if (copies == 1) {
        stream_ = &input;
        return;
    }

    // tmpfile creates and opens the file in one step, already unlinked: there is no name that
    // another process could take over between choosing it and opening it.
    file_.reset(std::tmpfile());
    if (!file_) throw std::runtime_error("cannot create temporary file");

    std::vector<char> chunk(buffer_size);
    std::streambuf* source = input.rdbuf();
    std::uint64_t stored = 0;
    while (source != nullptr) {
        const std::streamsize got =
            source->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (got <= 0) break;
        stored += static_cast<std::uint64_t>(got);
        // Checked before the write, so the chunk that crosses the limit is never stored: with
        // 100000, a first chunk of 65536 passes and a second full one, making 131072, throws.
        if (stored > limit) {
            throw std::runtime_error("documento troppo grande per le copie: oltre " +
                                     std::to_string(limit) + " byte");
        }
        if (std::fwrite(chunk.data(), 1, static_cast<std::size_t>(got), file_.get()) !=
            static_cast<std::size_t>(got))
            throw std::runtime_error("cannot write temporary file");
    }
    // Bytes may still sit in stdio's buffer; flushing here makes a full disk fail before any copy
    // starts.
    if (std::fflush(file_.get()) != 0) throw std::runtime_error("cannot write temporary file");

    file_buffer_ = std::make_unique<file_buffer>(file_.get());
    file_stream_ = std::make_unique<std::istream>(file_buffer_.get());
    stream_ = file_stream_.get();
}

copy_spool::~copy_spool() = default;

std::istream* copy_spool::next() {
    if (passes_ == 0) return nullptr;
    --passes_;
    if (file_stream_) {
        file_buffer_->rewind();
        // The previous pass usually ends with eofbit set, which would make formatted reads fail at
        // once.
        file_stream_->clear();
    }
    return stream_;
}

}  // namespace dolm
