// A CUPS scheduler of the test's own: its configuration, spool, logs and queues live in a
// temporary folder, it listens on a loopback port chosen at run time, and it never touches the
// machine's spooler (/etc/cups, /run/cups). Every queue delivers each job to a file through a
// small backend of the fixture, so tests read exactly the bytes a printer would receive (also on
// the queues with a driver, whose PPD passes PDF through without a filter).
//
// Starting it points libcups at it in this process (CUPS_SERVER, CUPS_SERVERROOT set with
// setenv; LPDEST and PRINTER unset) and so in every child started afterwards. Failed jobs are
// aborted at once (no retry, no hold). It starts in well under a second; use shared(), one per
// test process.
//
//   auto& cups = test_support::private_cupsd::shared();
//   cups.reset();                                         // no jobs, no captured files
//   run dolm -raw dolm-raw ...;
//   auto jobs = cups.wait_for_jobs(cups.raw_queue, 1);    // bounded wait
//   EXPECT_EQ(jobs.at(0).data, "...");
//
// One thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// A job as it reached the printer.
struct captured_job {
    int id = 0;
    std::string title;    // the job's name
    std::string options;  // the job's options as the backend received them ("a=b c=d")
    std::string data;     // the document bytes, unchanged
};

// A job as the scheduler lists it (also jobs that never reached the printer).
struct scheduled_job {
    int id = 0;
    std::string title;
    int state = 0;  // IPP job state: 3 pending ... 7 cancelled, 8 aborted, 9 completed
};

class private_cupsd {
  public:
    // Two raw queues (no driver, documents pass unchanged): this one is the scheduler's default.
    static constexpr const char* raw_queue = "dolm-raw";
    // Meant for rendered documents (PDF).
    static constexpr const char* pdf_queue = "dolm-pdf";
    // Queues with a driver (a PPD of the fixture) that hands PDF documents to the printer
    // unchanged. The first defaults to A4, the second to Letter; the third defaults to A4 in
    // its PPD while the lpoptions file (as `lpoptions -p ... -o media=Legal` run as root writes
    // it, in the fixture's configuration folder) sets its media to Legal.
    static constexpr const char* a4_queue = "dolm-a4";
    static constexpr const char* letter_queue = "dolm-letter";
    static constexpr const char* lpoptions_queue = "dolm-lpoptions";
    // Every queue above.
    static std::vector<std::string> queues();
    // The queue of `extras.forward_uri` (a raw queue whose jobs go on over IPP).
    static constexpr const char* forward_queue = "dolm-forward";

    // What a test adds to the scheduler it starts.
    struct extras {
        // Programs copied into its filter folder, beside links to the system's filters.
        std::vector<std::filesystem::path> filters;
        // Files copied into its configuration folder (MIME types and conversions: *.types,
        // *.convs).
        std::vector<std::filesystem::path> config_files;
        // Variables the scheduler sets for its filters and backends (SetEnv).
        std::map<std::string, std::string> env;
        // Every queue shared (as LPD and remote IPP clients need).
        bool shared = false;
        // When set, the queue forward_queue sends each job unchanged to this URI with CUPS's
        // ipp backend, as a queue for a printer of another CUPS server does.
        std::string forward_uri;
    };

    // Starts the scheduler; throws std::runtime_error if it does not answer within 10 s.
    private_cupsd();
    explicit private_cupsd(const extras& added);
    // Stops the scheduler by its pid and removes the folder.
    ~private_cupsd();
    private_cupsd(const private_cupsd&) = delete;
    private_cupsd& operator=(const private_cupsd&) = delete;

    // The process's scheduler, started on first use, stopped when the process ends.
    static private_cupsd& shared();

    // "127.0.0.1:PORT".
    const std::string& server() const { return server_; }
    // What a child process needs to use this scheduler (already in this process's environment).
    std::map<std::string, std::string> env() const;
    // The folder holding configuration, spool and logs (error_log is useful when a test fails).
    const std::filesystem::path& root() const { return root_; }

    // Points libcups at this scheduler, in this process (for the calling thread) and in every
    // child started afterwards. The constructor does it; call it again to come back to this
    // scheduler after starting another one.
    void use();

    // Cancels and forgets every job and removes every captured file.
    void reset();
    // Waits until `queue` has no job left to process and at least `count` jobs reached the
    // printer, at most `timeout`; returns the delivered jobs in job order (possibly fewer than
    // `count` after the time-out; the caller checks).
    std::vector<captured_job> wait_for_jobs(
        const std::string& queue, std::size_t count,
        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Every job the scheduler knows on `queue`, finished ones included, in job order.
    std::vector<scheduled_job> jobs(const std::string& queue);

    // Deletes a queue (a test of a printer that went away); its jobs are cancelled.
    void remove_queue(const std::string& queue);

    // Stops the scheduler now (a test of a spooler that went away). Idempotent.
    void stop();
    bool running() const { return pid_ > 0; }

  private:
    bool start_once();

    extras extras_;
    std::filesystem::path root_;
    std::string server_;
    int pid_ = -1;
};

}  // namespace test_support
