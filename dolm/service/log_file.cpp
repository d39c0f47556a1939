#include "dolm/service/log_file.h"

#include <system_error>

namespace dolm {

namespace {

// A start line longer than this is not repeated whole.
constexpr std::size_t first_line_limit = 1024;

}  // namespace

log_file_buffer::log_file_buffer(std::filesystem::path path, std::uint64_t limit, unsigned keep)
    : path_(std::move(path)), limit_(limit), keep_(keep == 0 ? 1 : keep) {
    open();
}

std::filesystem::path log_file_buffer::kept(unsigned generation) const {
    std::filesystem::path name = path_;
    name += "." + std::to_string(generation);
    return name;
}

void log_file_buffer::note_first_line(const char* data, std::streamsize size) {
    for (std::streamsize i = 0; i < size && !first_line_done_; ++i) {
        if (first_line_.size() < first_line_limit || data[i] == '\n') first_line_ += data[i];
        first_line_done_ = data[i] == '\n';
    }
}

void log_file_buffer::open() {
    if (file_.open(path_, std::ios::out | std::ios::app | std::ios::binary) == nullptr) return;
    std::error_code error;
    const auto size = std::filesystem::file_size(path_, error);
    size_ = error ? 0 : size;
}

log_file_buffer::int_type log_file_buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    if (!file_.is_open() || traits_type::eq_int_type(file_.sputc(byte), traits_type::eof())) {
        return traits_type::eof();
    }
    note_first_line(&byte, 1);
    ++size_;
    return c;
}

std::streamsize log_file_buffer::xsputn(const char* data, std::streamsize size) {
    if (!file_.is_open()) return 0;
    const std::streamsize written = file_.sputn(data, size);
    note_first_line(data, written);
    size_ += static_cast<std::uint64_t>(written);
    return written;
}

int log_file_buffer::sync() {
    if (!file_.is_open()) return -1;
    if (file_.pubsync() != 0) return -1;
    if (size_ < limit_) return 0;
    // Past the limit: the earlier files move on one generation (the oldest goes), this one
    // becomes ".1" and a new one starts. A rename that fails keeps writing on the same file
    // rather than losing lines.
    file_.close();
    std::error_code error;
    std::filesystem::remove(kept(keep_), error);
    for (unsigned generation = keep_; generation > 1; --generation)
        std::filesystem::rename(kept(generation - 1), kept(generation), error);
    std::filesystem::rename(path_, kept(1), error);
    const bool renamed = !error;
    open();
    if (!file_.is_open()) return -1;
    if (renamed && first_line_done_) {
        file_.sputn(first_line_.data(), static_cast<std::streamsize>(first_line_.size()));
        size_ += first_line_.size();
        if (file_.pubsync() != 0) return -1;
    }
    return 0;
}

log_file::log_file(const std::filesystem::path& path, std::uint64_t limit, unsigned keep)
    : std::ostream(nullptr), buffer_(path, limit, keep) {
    rdbuf(&buffer_);
}

}  // namespace dolm
