#include "dolm/platform/replacing_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include "dolm/platform/errors.h"
#include "dolm/platform/replacing_file_name.h"

namespace dolm {

namespace {

// The temporary files of this process that a terminating signal must not leave behind. The
// handler reads the slots without a lock: each holds the name of a live temporary file or null.
std::array<std::atomic<const char*>, 4> pending_files{};

extern "C" void remove_pending_files(int signal_number) {
    for (std::atomic<const char*>& slot : pending_files) {
        if (const char* name = slot.load()) unlink(name);
    }
    // End as the signal would have ended the process.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Installs the handler for the signals that end a command (not where a signal is ignored, as
// under nohup, or already handled).
void watch_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_handler = remove_pending_files;
            sigemptyset(&action.sa_mask);
            sigaction(signal_number, &action, nullptr);
        }
    });
}

void set_pending(const char* name, const char* replacement) {
    for (std::atomic<const char*>& slot : pending_files) {
        const char* expected = name;
        if (slot.compare_exchange_strong(expected, replacement)) return;
    }
}

// The target with its symbolic links followed, when they lead to a file; else the target.
std::string followed(const std::string& target) {
    struct stat link {};
    if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return target;
    char* resolved = realpath(target.c_str(), nullptr);
    if (resolved == nullptr) return target;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace

replacing_file::replacing_file(const std::string& target, const char* call)
    : target_(target), final_(followed(target)) {
    struct stat existing {};
    const bool exists = ::stat(final_.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or a pipe: written in place, as it always was.
        path_ = final_;
        done_ = true;
        return;
    }
    std::random_device entropy;
    std::mt19937 random(entropy());
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%06x", static_cast<unsigned>(random() & 0xFFFFFF));
        path_ = temporary_name(final_, suffix);
        // The kernel applies the umask to 0666, as for any new file.
        fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw windows_error(call, static_cast<std::uint32_t>(errno)).about(target_);
    if (exists) (void)fchmod(fd, existing.st_mode & 07777);
    ::close(fd);
    watch_signals();
    set_pending(nullptr, path_.c_str());
}

replacing_file::~replacing_file() {
    if (done_) return;
    set_pending(path_.c_str(), nullptr);
    ::unlink(path_.c_str());
}

void replacing_file::commit() {
    if (done_) return;
    set_pending(path_.c_str(), nullptr);
    done_ = true;
    if (::rename(path_.c_str(), final_.c_str()) != 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        throw windows_error("MoveFile", static_cast<std::uint32_t>(error)).about(target_);
    }
}

}  // namespace dolm
