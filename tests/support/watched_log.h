// A log stream that one thread writes while a test waits, on another, for a line to appear in it:
// the event a test waits on instead of a fixed time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace test_support {

class watched_log : public std::ostream {
  public:
    watched_log() : std::ostream(&buffer_) {}

    // Everything written so far.
    std::string str() const {
        std::lock_guard hold(buffer_.lock);
        return buffer_.text;
    }

    // Waits up to `limit` for a whole line that `matches`; true when one is there.
    bool wait_for_line(const std::function<bool(const std::string&)>& matches,
                       std::chrono::milliseconds limit) {
        std::unique_lock hold(buffer_.lock);
        return buffer_.line_ended.wait_for(hold, limit, [&] {
            std::size_t start = 0;
            for (std::size_t end; (end = buffer_.text.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                if (matches(buffer_.text.substr(start, end - start))) return true;
            }
            return false;
        });
    }

  private:
    struct synced_buffer : std::streambuf {
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
            const char byte = traits_type::to_char_type(c);
            xsputn(&byte, 1);
            return c;
        }
        std::streamsize xsputn(const char* data, std::streamsize size) override {
            std::lock_guard hold(lock);
            text.append(data, static_cast<std::size_t>(size));
            if (text.find('\n', text.size() - static_cast<std::size_t>(size)) != std::string::npos)
                line_ended.notify_all();
            return size;
        }
        mutable std::mutex lock;
        std::condition_variable line_ended;
        std::string text;
    };
    synced_buffer buffer_;
};

}  // namespace test_support
