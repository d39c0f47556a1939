// A server's log file: appended to, never emptied, and once it has passed its size limit renamed
// with a ".1" suffix, the earlier ones moving on to ".2", ".3" ... up to `keep` of them (the
// oldest goes), when a new file is started. The first line this object wrote (the server's start
// line) is written again at the top of each new file, so every file says which run wrote it.
// Nothing written by an earlier run, or by a server still running on the same file, is lost to
// a start.
//
// The file is checked against its limit after each flush; the server flushes after every line,
// so a file ends with a whole line before it is renamed. Used under the server's log mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>

namespace dolm {

class log_file_buffer : public std::streambuf {
  public:
    log_file_buffer(std::filesystem::path path, std::uint64_t limit, unsigned keep);
    bool is_open() const { return file_.is_open(); }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

  private:
    void open();
    void note_first_line(const char* data, std::streamsize size);
    std::filesystem::path kept(unsigned generation) const;

    std::filesystem::path path_;
    std::uint64_t limit_;
    unsigned keep_;
    std::uint64_t size_ = 0;
    std::filebuf file_;
    std::string first_line_;  // with its line feed once whole
    bool first_line_done_ = false;
};

class log_file : public std::ostream {
  public:
    // Opens (or creates) `path` for appending, keeping `keep` (at least 1) earlier files.
    // is_open() tells whether that worked.
    log_file(const std::filesystem::path& path, std::uint64_t limit, unsigned keep = 5);
    bool is_open() const { return buffer_.is_open(); }

  private:
    log_file_buffer buffer_;
};

}  // namespace dolm
