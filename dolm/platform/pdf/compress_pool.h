// Page contents compressed on a few worker threads, taken back in the order they were given,
// so that a document is written with the same bytes as by one thread.
//
// Thread-safe between the one thread that submits and finishes jobs and the pool's workers;
// each job belongs to the submitting thread again once finish() has returned or done() is true.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dolm::pdf {

class deflater;

class compress_pool {
  public:
    struct job {
        std::string input;   // the page's content
        std::string output;  // its FlateDecode form, once done
        std::atomic<bool> done{false};
    };

    // REQUIRES: threads >= 1.
    compress_pool(unsigned threads, int level);
    ~compress_pool();
    compress_pool(const compress_pool&) = delete;
    compress_pool& operator=(const compress_pool&) = delete;

    std::shared_ptr<job> submit(std::string&& input);
    // Gets `j` done: compresses it with `own` in the calling thread when no worker has taken it
    // yet (a worker that is slow to run, on a busy machine, then costs nothing), else waits for
    // the worker that has it.
    void finish(job& j, deflater& own);
    bool done(const job& j) const { return j.done.load(std::memory_order_acquire); }

    // Sleeping workers are woken when this many jobs wait: one wake-up per page costs more than
    // compressing it on a machine where system calls are dear.
    static constexpr std::size_t wake_at = 6;

  private:
    void run(int level);

    std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::deque<std::shared_ptr<job>> queue_;
    bool stop_ = false;
    unsigned idle_ = 0;     // workers asleep on work_
    unsigned waiters_ = 0;  // threads asleep on finished_
    std::vector<std::thread> threads_;
};

// The number of compression threads for a document: `asked` when given (the DOLM_PDF_THREADS
// setting; 0: none, pages are compressed by the drawing thread); else, when the machine has
// processors to spare (the load average leaves two idle), one, which keeps up with the drawing
// thread; else none.
unsigned compression_threads(std::optional<unsigned> asked);

}  // namespace dolm::pdf
