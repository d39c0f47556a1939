/*
 * Compresses page contents on worker threads fed from one locked queue, while the submitting
 * thread can take back a job that no worker has started. A job leaves the queue under the mutex,
 * so exactly one thread compresses it, and its done flag publishes the output.
 */
#include "dolm/platform/pdf/compress_pool.h"

#include <algorithm>
#include <cstdlib>

#include "dolm/platform/pdf/pdf_file.h"

namespace dolm::pdf {

compress_pool::compress_pool(unsigned threads, int level) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, level] { run(level); });
}

compress_pool::~compress_pool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

std::shared_ptr<compress_pool::job> compress_pool::submit(std::string&& input) {
    auto j = std::make_shared<job>();
    j->input = std::move(input);
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(j);
        // A worker that is awake looks at the queue again before it sleeps, so only sleeping ones
        // need a signal.
        wake = idle_ > 0 && queue_.size() >= wake_at;
    }
    if (wake) work_.notify_one();
    return j;
}

void compress_pool::finish(job& j, deflater& own) {
    if (done(j)) return;
    std::unique_lock lock(mutex_);
    const auto queued = std::find_if(queue_.begin(), queue_.end(),
                                     [&j](const std::shared_ptr<job>& q) { return q.get() == &j; });
    if (queued != queue_.end()) {
        queue_.erase(queued);
        lock.unlock();
        j.output = own.compress(j.input);
        j.done.store(true, std::memory_order_release);
        return;
    }
    ++waiters_;
    finished_.wait(lock, [this, &j] { return done(j); });
    --waiters_;
}

void compress_pool::run(int level) {
    deflater compress(level);
    std::unique_lock lock(mutex_);
    for (;;) {
        // A worker goes on while jobs wait; once asleep, it waits for a fuller queue.
        if (queue_.empty()) {
            ++idle_;
            work_.wait(lock, [this] { return stop_ || queue_.size() >= wake_at; });
            --idle_;
            // Stopping alone does not end a worker: jobs still queued are compressed first.
            if (queue_.empty()) return;  // stopped
        }
        std::shared_ptr<job> j = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        j->output = compress.compress(j->input);
        j->done.store(true, std::memory_order_release);
        lock.lock();
        // The flag was set before the mutex was retaken, so a waiter either saw it in its check or
        // is already counted here.
        if (waiters_ > 0) finished_.notify_all();
    }
}

unsigned compression_threads(std::optional<unsigned> asked) {
    if (asked) return *asked;
    // Threads help only when processors are idle: on a busy machine they fight the drawing
    // thread for the same processors and the document takes longer.
    const unsigned processors = std::thread::hardware_concurrency();
    double load = 0;
    // With 4 processors a load of 2.0 gives one thread and 2.5 gives none. An unknown processor
    // count (0) or load also gives none.
    if (processors < 2 || getloadavg(&load, 1) != 1 || load + 2 > processors) return 0;
    return 1;
}

}  // namespace dolm::pdf
