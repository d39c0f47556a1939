// Replays a command's input once per copy.
//
// With two or more copies the whole input is read first into a temporary file of its own, which
// is created atomically without a name in any folder (so no other process can reach or replace
// it) and disappears when the spool is destroyed, also when a copy fails, and even when the
// program ends abnormally. With one copy the input itself is given, and reading starts at once.
//
// REQUIRES: `input` outlives the spool. One thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

namespace dolm {

class copy_spool {
  public:
    // Failures: std::runtime_error "cannot create temporary file" when the file cannot be made,
    // "cannot write temporary file" when the input cannot be stored whole (disk full),
    // "documento troppo grande per le copie: oltre N byte" when it holds more than `limit`
    // bytes (one copy is never stored, so never limited).
    copy_spool(std::istream& input, unsigned copies, std::uint64_t limit = ~std::uint64_t{0});
    ~copy_spool();
    copy_spool(const copy_spool&) = delete;
    copy_spool& operator=(const copy_spool&) = delete;

    // The stream for the next copy, read from its start; nullptr when every copy has had its
    // pass. The stream stays valid until the next call or the spool's end.
    std::istream* next();

  private:
    // Reads a stdio file through a buffer of its own; a read error raises std::runtime_error
    // "cannot read temporary file".
    class file_buffer : public std::streambuf {
      public:
        explicit file_buffer(std::FILE* file);
        void rewind();

      protected:
        int_type underflow() override;

      private:
        std::FILE* file_;
        std::vector<char> buffer_;
    };

    struct file_closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    std::istream* stream_ = nullptr;  // none, the input, or file_stream_
    unsigned passes_ = 0;
    std::unique_ptr<std::FILE, file_closer> file_;
    std::unique_ptr<file_buffer> file_buffer_;
    std::unique_ptr<std::istream> file_stream_;
};

}  // namespace dolm
