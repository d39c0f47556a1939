#include "dolm/service/log_file.h"

#include <system_error>

namespace dolm {

log_file_buffer::log_file_buffer(std::filesystem::path path, std::uint64_t limit)
    : path_(std::move(path)), limit_(limit) {
    open();
}

void log_file_buffer::open() {
    if (file_.open(path_, std::ios::out | std::ios::app | std::ios::binary) == nullptr) return;
    std::error_code error;
    const auto size = std::filesystem::file_size(path_, error);
    size_ = error ? 0 : size;
}

log_file_buffer::int_type log_file_buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (!file_.is_open() ||
        traits_type::eq_int_type(file_.sputc(traits_type::to_char_type(c)), traits_type::eof())) {
        return traits_type::eof();
    }
    ++size_;
    return c;
}

std::streamsize log_file_buffer::xsputn(const char* data, std::streamsize size) {
    if (!file_.is_open()) return 0;
    const std::streamsize written = file_.sputn(data, size);
    size_ += static_cast<std::uint64_t>(written);
    return written;
}

int log_file_buffer::sync() {
    if (!file_.is_open()) return -1;
    if (file_.pubsync() != 0) return -1;
    if (size_ < limit_) return 0;
    // Past the limit: keep this file as ".1" and start a new one. A rename that fails keeps
    // writing on the same file rather than losing lines.
    std::filesystem::path kept = path_;
    kept += ".1";
    file_.close();
    std::error_code error;
    std::filesystem::rename(path_, kept, error);
    open();
    return file_.is_open() ? 0 : -1;
}

log_file::log_file(const std::filesystem::path& path, std::uint64_t limit)
    : std::ostream(nullptr), buffer_(path, limit) {
    rdbuf(&buffer_);
}

}  // namespace dolm
