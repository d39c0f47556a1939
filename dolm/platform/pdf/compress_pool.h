// Page contents compressed on a few worker threads, taken back in the order they were given,
// so that a document is written with the same bytes as by one thread.
//
// Thread-safe between the one thread that submits and waits and the pool's workers; each job
// belongs to the submitting thread again once wait() has returned.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dolm::pdf {

class compress_pool {
  public:
    struct job {
        std::string input;   // the page's content
        std::string output;  // its FlateDecode form, once done
        bool done = false;
    };

    // REQUIRES: threads >= 1.
    compress_pool(unsigned threads, int level);
    ~compress_pool();
    compress_pool(const compress_pool&) = delete;
    compress_pool& operator=(const compress_pool&) = delete;

    std::shared_ptr<job> submit(std::string&& input);
    void wait(const job& j);
    bool done(const job& j);

  private:
    void run(int level);

    std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::deque<std::shared_ptr<job>> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// The number of compression threads for a document: DOLM_PDF_THREADS when set (0: none, pages
// are compressed by the drawing thread); else, when the machine has processors to spare (the
// load average leaves two idle), one less than the processors, at most 2; else none.
unsigned compression_threads();

}  // namespace dolm::pdf
