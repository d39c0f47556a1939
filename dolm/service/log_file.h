// A server's log file: appended to, never emptied, and renamed with a ".1" suffix (replacing the
// previous one) once it has passed its size limit, when a new file is started. Nothing written by
// an earlier run, or by a server still running on the same file, is lost to a start.
//
// The file is checked against its limit after each flush; the server flushes after every line,
// so a file ends with a whole line before it is renamed. Used under the server's log mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>

namespace dolm {

class log_file_buffer : public std::streambuf {
  public:
    log_file_buffer(std::filesystem::path path, std::uint64_t limit);
    bool is_open() const { return file_.is_open(); }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

  private:
    void open();

    std::filesystem::path path_;
    std::uint64_t limit_;
    std::uint64_t size_ = 0;
    std::filebuf file_;
};

class log_file : public std::ostream {
  public:
    // Opens (or creates) `path` for appending. is_open() tells whether that worked.
    log_file(const std::filesystem::path& path, std::uint64_t limit);
    bool is_open() const { return buffer_.is_open(); }

  private:
    log_file_buffer buffer_;
};

}  // namespace dolm
