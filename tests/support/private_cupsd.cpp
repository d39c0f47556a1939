/*
 * Sets up a complete folder for cupsd, starts the scheduler on it as a child process and collects
 * what its queues print. The constructor builds the folder once, then start_once() writes the
 * configuration with a fresh port, forks and polls until the scheduler answers. A job goes from
 * libcups to cupsd, from there to the shell backend, and ends as files under capture/QUEUE, where
 * wait_for_jobs() reads them. root_, server_ and pid_ tie this together: the folder marks the
 * scheduler as ours, and pid_ is above zero while there is a child to stop.
 */
#include "tests/support/private_cupsd.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Copies the document to CAPTURE_DIR/NNNNNN.data (renamed into place when complete), with the
// title and options beside it. cupsd gives the file as argument 6, or on standard input.
// Without arguments (device discovery) it lists nothing.
constexpr const char* backend_script = R"sh(#!/bin/sh
[ $# -eq 0 ] && exit 0
out="${DEVICE_URI#*:}/$(printf '%06d' "$1")"
if [ $# -ge 6 ]; then cat "$6"; else cat; fi > "$out.part" || exit 1
printf '%s\n%s\n' "$3" "$5" > "$out.meta" || exit 1
mv "$out.part" "$out.data"
)sh";

// A printer driver as a PPD: it takes PDF as it is (no filter runs) and knows three sheets.
// cupsd derives the queue's media-default (a PWG name) from *DefaultPageSize.
std::string ppd_text(const std::string& default_size) {
    struct sheet {
        const char* name;
        const char* text;
        const char* points;
    };
    // Sizes in points, 72 to the inch: Letter is 8.5 x 11 inches, so 612 x 792. `default_size` has
    // to be one of these names, because it goes into the *Default lines as it is.
    const sheet sheets[] = {{"A4", "A4", "595 842"},
                            {"Letter", "US Letter", "612 792"},
                            {"Legal", "US Legal", "612 1008"}};
    std::string ppd =
        "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
        "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"DOLMTEST.PPD\"\n"
        "*Manufacturer: \"dolm\"\n*Product: \"(dolm test printer)\"\n"
        "*ModelName: \"dolm test printer\"\n*ShortNickName: \"dolm test printer\"\n"
        "*NickName: \"dolm test printer\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
        "*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
        "*TTRasterizer: Type42\n*cupsVersion: 2.4\n"
        "*cupsFilter2: \"application/pdf application/pdf 0 -\"\n"
        // PDF that filters have laid out already, as CUPS's PPDs of driverless printers take it.
        "*cupsFilter2: \"application/vnd.cups-pdf application/pdf 10 -\"\n";
    for (const char* keyword : {"PageSize", "PageRegion"}) {
        ppd += std::string("*OpenUI *") + keyword + ": PickOne\n*OrderDependency: 10 AnySetup *" +
               keyword + "\n*Default" + keyword + ": " + default_size + "\n";
        for (const sheet& s : sheets) {
            ppd += std::string("*") + keyword + " " + s.name + "/" + s.text + ": \"<</PageSize[" +
                   s.points + "]/ImagingBBox null>>setpagedevice\"\n";
        }
        ppd += std::string("*CloseUI: *") + keyword + "\n";
    }
    for (const char* keyword : {"ImageableArea", "PaperDimension"}) {
        ppd += std::string("*Default") + keyword + ": " + default_size + "\n";
        for (const sheet& s : sheets) {
            // An area is two corners, a dimension only width and height: Letter gets "0 0 612 792"
            // and "612 792", so the whole sheet is printable, without margins. The string_view
            // makes == compare the text, not pointers.
            ppd += std::string("*") + keyword + " " + s.name + "/" + s.text + ": \"" +
                   (std::string_view(keyword) == "ImageableArea" ? "0 0 " : "") + s.points + "\"\n";
        }
    }
    ppd += "*DefaultFont: Courier\n*Font Courier: Standard \"(002.004S)\" Standard ROM\n";
    return ppd;
}

void write_text(const fs::path& path, const std::string& text, fs::perms perms) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the check after it also sees a write that fails late, such as
    // on a full disk. A failed open ends up there too.
    out.close();
    if (!out) throw std::runtime_error("private_cupsd: cannot write " + path.string());
    fs::permissions(path, perms);
}

// A file that cannot be opened reads as empty, so a job without its .meta file would get an empty
// title and options.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// SetEnv lines of cups-files.conf.
std::string set_env(const std::map<std::string, std::string>& env) {
    std::string lines;
    for (const auto& [name, value] : env) lines += "SetEnv " + name + " " + value + "\n";
    return lines;
}

// Binds to port 0, for which the kernel picks an unused port, reads the number back and closes the
// socket so that cupsd can bind it. Another process may take the port in between; start_once()
// then fails and the constructor tries again with a new one.
int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("private_cupsd: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    if (port < 0) throw std::runtime_error("private_cupsd: no free port");
    return port;
}

struct http_closer {
    void operator()(http_t* http) const { httpClose(http); }
};
using http_ptr = std::unique_ptr<http_t, http_closer>;

http_ptr connect_to(const std::string& server) {
    const auto colon = server.rfind(':');
    return http_ptr(httpConnect2(server.substr(0, colon).c_str(),
                                 std::stoi(server.substr(colon + 1)), nullptr, AF_INET,
                                 HTTP_ENCRYPTION_NEVER, 1, 2000, nullptr));
}

}  // namespace

private_cupsd::private_cupsd() : private_cupsd(extras{}) {}

private_cupsd::private_cupsd(const extras& added) : extras_(added) {
    std::string pattern = (fs::temp_directory_path() / "dolm-cupsd-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("private_cupsd: mkdtemp");
    root_ = pattern;

    for (const char* dir : {"conf", "spool", "tmp", "cache", "state", "log", "bin/backend"})
        fs::create_directories(root_ / dir);
    for (const std::string& queue : queues()) fs::create_directories(root_ / "capture" / queue);
    // Filters and the system's backends run as the scheduler's user (lp): it passes through the
    // folder to its programs and spool files, and lists nothing; filters keep their temporary
    // files in the scheduler's TempDir, shared as /tmp is.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(root_ / "tmp", fs::perms::all | fs::perms::sticky_bit);
    // The scheduler's helpers come from the system; the backends are ours alone.
    for (const char* dir : {"daemon", "cgi-bin", "monitor", "notifier"})
        fs::create_directory_symlink(fs::path("/usr/lib/cups") / dir, root_ / "bin" / dir);
    if (extras_.filters.empty()) {
        fs::create_directory_symlink("/usr/lib/cups/filter", root_ / "bin/filter");
    } else {
        // The system's filters and the test's, each a file the scheduler accepts to run: owned
        // by root (the test's user) and writable by no one else.
        fs::create_directory(root_ / "bin/filter");
        for (const auto& entry : fs::directory_iterator("/usr/lib/cups/filter"))
            fs::create_symlink(entry.path(), root_ / "bin/filter" / entry.path().filename());
        for (const fs::path& filter : extras_.filters) {
            const fs::path target = root_ / "bin/filter" / filter.filename();
            // A test's filter may carry the name of a system one. This deletes the link, not the
            // file it leads to; without it copy_file() would throw because the target exists.
            fs::remove(target);
            fs::copy_file(filter, target);
            fs::permissions(target, fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        }
    }
    // Owner-only: cupsd runs such a backend as root, which may write into this folder.
    write_text(root_ / "bin/backend/dolmcapture", backend_script, fs::perms::owner_all);
    if (!extras_.forward_uri.empty())
        fs::create_symlink("/usr/lib/cups/backend/ipp", root_ / "bin/backend/ipp");
    // start_once() writes its own files into the same folder afterwards, so one named cupsd.conf,
    // cups-files.conf, printers.conf or lpoptions would be overwritten.
    for (const fs::path& file : extras_.config_files)
        fs::copy_file(file, root_ / "conf" / file.filename());

    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start_once()) return;
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    throw std::runtime_error("private_cupsd: cupsd did not start (see its error_log)");
}

bool private_cupsd::start_once() {
    const int port = free_loopback_port();
    server_ = "127.0.0.1:" + std::to_string(port);
    const fs::path conf = root_ / "conf";
    const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;

    write_text(
        conf / "cups-files.conf",
        "ServerRoot " + conf.string() + "\nRequestRoot " + (root_ / "spool").string() +
            "\nTempDir " + (root_ / "tmp").string() + "\nCacheDir " + (root_ / "cache").string() +
            "\nStateDir " + (root_ / "state").string() + "\nServerBin " + (root_ / "bin").string() +
            "\nErrorLog " + (root_ / "log/error_log").string() + "\nAccessLog " +
            (root_ / "log/access_log").string() + "\nPageLog " + (root_ / "log/page_log").string() +
            "\nFileDevice Yes\nUser lp\nGroup lp\nSystemGroup root\n" + set_env(extras_.env),
        owner_rw);
    // The policy asks for no user or password, which remove_queue() relies on when it sends an
    // administrative request. The kept job history lets jobs() list finished jobs.
    write_text(conf / "cupsd.conf",
               "Listen " + server_ +
                   // One log file however long the run: tests read the filters' errors in it.
                   "\nLogLevel info\nMaxLogSize 0\nBrowsing Off\nBrowseLocalProtocols none\n"
                   "DefaultAuthType None\nWebInterface No\nPreserveJobHistory Yes\n"
                   // Load tests: no cap on kept jobs (500 by default) or connections (100).
                   "MaxJobs 0\nMaxClients 1000\n"
                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                   "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                   "</Policy>\n",
               owner_rw);
    // The URI's scheme names the program in bin/backend, the rest the folder: for job 7 on
    // dolm-raw the script cuts off "dolmcapture:", and the document ends as
    // capture/dolm-raw/000007.data. The polling below looks for the same folder in the URI to
    // recognise its own scheduler.
    std::string printers;
    for (const std::string& queue : queues()) {
        printers += std::string(queue == raw_queue ? "<DefaultPrinter " : "<Printer ") + queue +
                    ">\nDeviceURI dolmcapture:" + (root_ / "capture" / queue).string() +
                    "\nState Idle\nAccepting Yes\nShared " + (extras_.shared ? "Yes" : "No") +
                    "\nErrorPolicy abort-job\n</Printer>\n";
    }
    // This queue is not in queues(): it has no capture folder, and it stays unshared even when
    // extras_.shared is set.
    if (!extras_.forward_uri.empty()) {
        printers += std::string("<Printer ") + forward_queue + ">\nDeviceURI " +
                    extras_.forward_uri +
                    "\nState Idle\nAccepting Yes\nShared No\nErrorPolicy abort-job\n</Printer>\n";
    }
    write_text(conf / "printers.conf", printers, owner_rw);
    fs::create_directories(conf / "ppd");
    // Readable by the filters, which run as the scheduler's user (CUPS gives its own PPDs to
    // the group lp).
    const auto ppd_perms = owner_rw | fs::perms::group_read | fs::perms::others_read;
    // cupsd finds a queue's driver by its name, ppd/NAME.ppd. dolm-raw, dolm-pdf and dolm-forward
    // get no such file, which is what makes them raw.
    for (const char* queue : {a4_queue, lpoptions_queue})
        write_text(conf / "ppd" / (std::string(queue) + ".ppd"), ppd_text("A4"), ppd_perms);
    write_text(conf / "ppd" / (std::string(letter_queue) + ".ppd"), ppd_text("Letter"), ppd_perms);
    // What `lpoptions -p dolm-lpoptions -o media=Legal` writes when root runs it; every user's
    // libcups reads it (CUPS_SERVERROOT points here).
    write_text(conf / "lpoptions", std::string("Dest ") + lpoptions_queue + " media=Legal\n",
               owner_rw | fs::perms::group_read | fs::perms::others_read);

    use();
    const std::string files_conf = (conf / "cups-files.conf").string();
    const std::string cupsd_conf = (conf / "cupsd.conf").string();
    const std::string log = (root_ / "log/cupsd.out").string();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("private_cupsd: fork failed");
    if (pid == 0) {
        // The scheduler goes with the test process, even when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no signal will come any more: the child
        // has another parent by now and leaves by itself. The signal is tied to the thread that
        // forked, so that thread has to live as long as the scheduler.
        if (getppid() != parent) _exit(1);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // -f keeps cupsd in the foreground, so the pid from fork() stays the scheduler's and
        // stop() can signal and reap it. execl() returns only on failure; _exit() then skips the
        // test process's exit handlers, and the parent sees the child gone and gives up this
        // attempt.
        execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", cupsd_conf.c_str(), "-s", files_conf.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {  // gone: most likely the port was taken
            // The child is reaped, so its pid may go to another process; stop() must not signal
            // it.
            pid_ = -1;
            return false;
        }
        if (http_ptr http = connect_to(server_)) {
            cups_dest_t* dest = cupsGetNamedDest(http.get(), raw_queue, nullptr);
            if (dest != nullptr) {
                // Ours, not another test's scheduler that took the port first.
                const char* uri = cupsGetOption("device-uri", dest->num_options, dest->options);
                const bool ours = uri != nullptr && std::string_view(uri).find(root_.string()) !=
                                                        std::string_view::npos;
                cupsFreeDests(1, dest);
                if (!ours) break;
                use();
                return true;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    // Reached after the deadline or on finding someone else's scheduler. Our child may still run,
    // and has to be gone before the next attempt rewrites its files.
    stop();
    return false;
}

std::vector<std::string> private_cupsd::queues() {
    return {raw_queue, pdf_queue, a4_queue, letter_queue, lpoptions_queue};
}

// The environment changes for the whole process, cupsSetServer() only for the calling thread.
// LPDEST and PRINTER go because they would choose a default queue before the scheduler's own,
// dolm-raw.
void private_cupsd::use() {
    setenv("CUPS_SERVER", server_.c_str(), 1);
    // Client settings (client.conf, lpoptions) from the private folder, not /etc/cups.
    setenv("CUPS_SERVERROOT", (root_ / "conf").c_str(), 1);
    unsetenv("LPDEST");
    unsetenv("PRINTER");
    // libcups keeps the server it found first for each thread; make it look again.
    cupsSetServer(server_.c_str());
}

private_cupsd::~private_cupsd() {
    stop();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

// The first call builds the static, without extras. If that throws, the next call tries again from
// the start; otherwise the destructor runs at normal exit.
private_cupsd& private_cupsd::shared() {
    static private_cupsd instance;
    return instance;
}

std::map<std::string, std::string> private_cupsd::env() const {
    return {{"CUPS_SERVER", server_}, {"CUPS_SERVERROOT", (root_ / "conf").string()}};
}

// Asks with SIGTERM, kills after 5 s, and reaps the child either way so that no zombie is left.
// The folder stays, so captured files can still be read.
void private_cupsd::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
}

// The last argument of 1 purges the jobs from the history instead of only cancelling them. Jobs go
// before files, since one still printing could deliver another file into an emptied folder. With
// the scheduler stopped, only the files are removed.
void private_cupsd::reset() {
    if (http_ptr http = connect_to(server_)) {
        for (const std::string& queue : queues())
            cupsCancelJob2(http.get(), queue.c_str(), CUPS_JOBID_ALL, 1);
        if (!extras_.forward_uri.empty())
            cupsCancelJob2(http.get(), forward_queue, CUPS_JOBID_ALL, 1);
    }
    for (const std::string& queue : queues()) {
        for (const auto& entry : fs::directory_iterator(root_ / "capture" / queue))
            fs::remove(entry.path());
    }
}

// The queue's name is percent-encoded into the URI. queues() is a fixed list and still names the
// queue afterwards, and its capture folder stays, so reset() can go on using both.
void private_cupsd::remove_queue(const std::string& queue) {
    http_ptr http = connect_to(server_);
    if (!http) throw std::runtime_error("private_cupsd: not running");
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", queue.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_DELETE_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    // cupsDoRequest() frees the request itself; what is deleted here is the response, which may be
    // null.
    ippDelete(cupsDoRequest(http.get(), request, "/admin/"));
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING)
        throw std::runtime_error("private_cupsd: cannot delete " + queue + ": " +
                                 cupsLastErrorString());
}

std::vector<scheduled_job> private_cupsd::jobs(const std::string& queue) {
    std::vector<scheduled_job> result;
    http_ptr http = connect_to(server_);
    if (!http) return result;
    cups_job_t* list = nullptr;
    // The 0 asks for every user's jobs, not only our own. On an error the count is -1, so the loop
    // does not run and the result stays empty.
    const int count = cupsGetJobs2(http.get(), &list, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i)
        result.push_back({list[i].id, list[i].title, static_cast<int>(list[i].state)});
    cupsFreeJobs(count, list);
    std::sort(result.begin(), result.end(),
              [](const scheduled_job& a, const scheduled_job& b) { return a.id < b.id; });
    return result;
}

// Polls every 20 ms for two things in turn: enough .data files, then no active job. An aborted job
// may deliver nothing, and waiting for 2 when only one arrives lasts until the time-out. With a
// count of 0 it only waits for the queue to become idle.
std::vector<captured_job> private_cupsd::wait_for_jobs(const std::string& queue, std::size_t count,
                                                       std::chrono::milliseconds timeout) {
    const fs::path dir = root_ / "capture" / queue;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The backend renames its .part file to .data as its last step, so a file counted here is
        // complete and its .meta is already written.
        std::size_t delivered = 0;
        for (const auto& entry : fs::directory_iterator(dir))
            delivered += entry.path().extension() == ".data";
        bool idle = false;
        if (delivered >= count) {
            if (http_ptr http = connect_to(server_)) {
                cups_job_t* list = nullptr;
                const int active =
                    cupsGetJobs2(http.get(), &list, queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
                cupsFreeJobs(active, list);
                // A failed query gives -1, which does not count as idle, and the next round asks
                // again.
                idle = active == 0;
            }
        }
        if (idle || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(20ms);
    }

    std::vector<captured_job> result;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".data") continue;
        captured_job job;
        // The backend pads the job id, so 000007.data gives 7; stoi() reads decimal despite the
        // leading zeros.
        job.id = std::stoi(entry.path().stem().string());
        job.data = read_all(entry.path());
        std::istringstream meta(read_all(fs::path(entry.path()).replace_extension(".meta")));
        std::getline(meta, job.title);
        std::getline(meta, job.options);
        result.push_back(std::move(job));
    }
    std::sort(result.begin(), result.end(),
              [](const captured_job& a, const captured_job& b) { return a.id < b.id; });
    return result;
}

}  // namespace test_support
