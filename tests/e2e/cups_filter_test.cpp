// dolm's CUPS filter in a real filter chain: a private scheduler with the built dolmtopdf in its
// filter folder and the package's types and conversion in its configuration folder. Jobs
// arrive from lp, over LPD (cups-lpd started per connection as inetd starts it, fed by a small
// RFC 1179 client) and over IPP from a second scheduler; the captured PDF is read back with
// qpdf and poppler.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pdf_check.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::private_cupsd;
using namespace std::chrono_literals;

constexpr const char* queue = private_cupsd::a4_queue;

std::string filter_binary() {
    return test_support::env_or("DOLMTOPDF_BINARY", DOLMTOPDF_DEFAULT_BINARY);
}

// The administrator's background folder, readable by the scheduler's user.
const fs::path& backgrounds() {
    static const test_support::temp_dir folder;
    static const bool filled = [] {
        fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
        fs::copy_file(fs::path(test_support::source_dir()) / "examples/letterhead.bmp",
                      folder.path() / "letterhead.bmp");
        return true;
    }();
    (void)filled;
    return folder.path();
}

// The print server: the filter and the package's MIME files, shared queues.
private_cupsd& server() {
    static private_cupsd instance([] {
        private_cupsd::extras extras;
        extras.filters = {filter_binary()};
        const fs::path packaging = fs::path(test_support::source_dir()) / "packaging";
        extras.config_files = {packaging / "dolm.types", packaging / "dolm.convs"};
        extras.env = {{"DOLM_BACKGROUND_DIR", backgrounds().string()}};
        extras.shared = true;
        return extras;
    }());
    return instance;
}

std::string pdf_text(const std::string& pdf, const std::vector<std::string>& args = {}) {
    test_support::temp_dir dir;
    test_support::write_file(dir.file("job.pdf"), pdf);
    std::vector<std::string> all = args;
    all.push_back(dir.file("job.pdf"));
    all.push_back("-");
    return test_support::pdf_tool("pdftotext", all);
}

// What pdfinfo says of the PDF, by key ("Producer", "Pages", "Page size").
std::map<std::string, std::string> pdf_info(const std::string& pdf) {
    test_support::temp_dir dir;
    test_support::write_file(dir.file("job.pdf"), pdf);
    std::map<std::string, std::string> info;
    std::istringstream lines(test_support::pdf_tool("pdfinfo", {dir.file("job.pdf")}));
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto value = line.find_first_not_of(' ', colon + 1);
        info[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return info;
}

// Where a word lies: its page (from 1) and its box's top-left corner in points.
struct word_place {
    int page = 0;
    double x = -1;
    double y = -1;
    double x_max = -1;
};

// The first place of each word of the PDF (pdftotext -bbox).
std::map<std::string, word_place> word_places(const std::string& pdf) {
    std::map<std::string, word_place> places;
    std::istringstream lines(pdf_text(pdf, {"-bbox"}));
    int page = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("<page ") != std::string::npos) ++page;
        const auto open = line.find("<word ");
        if (open == std::string::npos) continue;
        word_place place;
        place.page = page;
        std::sscanf(line.c_str() + open, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\"", &place.x,
                    &place.y, &place.x_max);
        const auto text = line.find('>', open) + 1;
        places.emplace(line.substr(text, line.find('<', text) - text), place);
    }
    return places;
}

// Drawn by dolm: a clean PDF whose producer is dolm.
void expect_dolm_pdf(const std::string& data, const std::string& why) {
    ASSERT_EQ(data.rfind("%PDF-", 0), 0u) << why << ": not a PDF: " << data.substr(0, 40);
    test_support::expect_clean_pdf_bytes(data);
    EXPECT_EQ(pdf_info(data)["Producer"], "dolm") << why;
}

// The job number in lp's answer "request id is QUEUE-N (1 file(s))", 0 without one.
int job_id(const std::string& lp_output) {
    const auto at = lp_output.find("request id is ");
    if (at == std::string::npos) return 0;
    const auto end = lp_output.find(' ', at + 14);
    return std::atoi(lp_output.c_str() + lp_output.rfind('-', end) + 1);
}

// lp as a user on this machine runs it, on the scheduler `cups`.
test_support::process_result lp(const std::string& file, const std::vector<std::string>& args,
                                const std::string& destination = queue,
                                private_cupsd& cups = server()) {
    std::vector<std::string> argv{"/usr/bin/lp", "-d", destination};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file);
    test_support::process_options options;
    options.env = cups.env();
    return test_support::run_process(argv, options);
}

class cups_filter : public ::testing::Test {
  protected:
    void SetUp() override {
        server().use();
        server().reset();
    }

    // Prints `document` (written to a file named `name`) with lp and returns the one job that
    // reached the printer.
    test_support::captured_job print(const std::string& name, const std::string& document,
                                     const std::vector<std::string>& args = {}) {
        test_support::write_file(dir.file(name), document);
        const auto run = lp(dir.file(name), args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const auto jobs = server().wait_for_jobs(queue, 1);
        if (jobs.size() != 1) {
            ADD_FAILURE() << name << ": " << jobs.size() << " jobs reached the printer";
            return {};
        }
        server().reset();
        return jobs[0];
    }

    // Prints with lp and waits until the scheduler has finished with the job or stopped it;
    // returns its IPP state (9 completed, 8 aborted, 6 stopped: CUPS stops a job whose filter
    // failed).
    int print_to_end(const std::string& name, const std::string& document,
                     const std::vector<std::string>& args, int& id) {
        test_support::write_file(dir.file(name), document);
        const auto run = lp(dir.file(name), args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        id = job_id(run.out);
        EXPECT_NE(id, 0) << run.out;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& job : server().jobs(queue))
                if (job.id == id && job.state >= 6) return job.state;
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }

    // One job reached the printer, drawn by dolm, its text reading `first` before `second`.
    void expect_one_dolm_job(const std::string& why, const std::string& first,
                             const std::string& second) {
        const auto jobs = server().wait_for_jobs(queue, 1);
        ASSERT_EQ(jobs.size(), 1u) << why;
        expect_dolm_pdf(jobs[0].data, why);
        const std::string text = pdf_text(jobs[0].data, {"-raw"});
        EXPECT_NE(text.find(first), std::string::npos) << why << ": " << text;
        EXPECT_LT(text.find(first), text.find(second)) << why << ": " << text;
    }

    test_support::temp_dir dir;
};

// Which documents CUPS hands to the filter: *.prn files and files that begin with one of
// dolm's control codes, where CUPS's own types would print them raw or as plain text; printer
// jobs in PCL or ESC/P2 still go to the printer unchanged.
TEST_F(cups_filter, TypesLinePrinterDocumentsAndLeavesPrinterJobsRaw) {
    struct row {
        const char* name;
        std::string bytes;
        bool dolm;  // drawn by the filter; else it reaches the printer unchanged
    };
    const row rows[] = {
        {"report.prn", "Pagina uno\fPagina due\n", true},
        {"reset", "\x1b@Testo dopo il reset\r\n", true},
        {"bold.txt",
         "\x1b"
         "EDITTA\x1b"
         "F\r\n",
         true},
        {"condensed",
         "\x0f"
         "Codice  Descrizione\x12\n",
         true},
        {"pcl.prn",
         "\x1b"
         "E\x1b&l1O\x1b(s0p12h10v0s0b3T Testo PCL\x1b"
         "E",
         false},
        {"escp2", "\x1b@\x1b(G\x01\x00\x01\x1b(U\x01\x00\x0a", false},
    };
    for (const row& r : rows) {
        const auto job = print(r.name, r.bytes);
        if (r.dolm) {
            expect_dolm_pdf(job.data, r.name);
        } else {
            EXPECT_EQ(job.data, r.bytes) << r.name;
        }
    }
}

TEST_F(cups_filter, NumberUpFourTopToBottomFillsDolmsGridInThatOrder) {
    const auto job = print("four.prn", "PAGINA1\fPAGINA2\fPAGINA3\fPAGINA4\n",
                           {"-o", "number-up=4", "-o", "number-up-layout=tblr"});
    expect_dolm_pdf(job.data, "number-up=4");
    auto info = pdf_info(job.data);
    EXPECT_EQ(info["Pages"], "1");
    EXPECT_EQ(info["Page size"].rfind("595.276 x 841.89", 0), 0u) << info["Page size"];
    // The text reads in page order, and tblr fills down the left column, then the right one.
    const std::string text = pdf_text(job.data, {"-raw"});
    EXPECT_LT(text.find("PAGINA1"), text.find("PAGINA2"));
    EXPECT_LT(text.find("PAGINA2"), text.find("PAGINA3"));
    EXPECT_LT(text.find("PAGINA3"), text.find("PAGINA4"));
    auto places = word_places(job.data);
    const double half_width = 595.276 / 2, half_height = 841.89 / 2;
    const struct {
        const char* word;
        bool right;
        bool bottom;
    } cells[] = {{"PAGINA1", false, false},
                 {"PAGINA2", false, true},
                 {"PAGINA3", true, false},
                 {"PAGINA4", true, true}};
    for (const auto& cell : cells) {
        const word_place& p = places[cell.word];
        EXPECT_EQ(p.page, 1) << cell.word;
        EXPECT_EQ(p.x > half_width, cell.right) << cell.word << " at x " << p.x;
        EXPECT_EQ(p.y > half_height, cell.bottom) << cell.word << " at y " << p.y;
    }
}

TEST_F(cups_filter, LayoutOptionsReachTheDrawing) {
    const std::string line132 = "INIZIO" + std::string(120, '-') + "FINE!!";
    // Landscape: the A4 sheet turned.
    auto job = print("land.prn", "Orizzontale\n", {"-o", "landscape"});
    expect_dolm_pdf(job.data, "landscape");
    EXPECT_EQ(pdf_info(job.data)["Page size"].rfind("841.89 x 595.276", 0), 0u);

    // Sheet margins in points: the text starts 72 pt in, plus the cell's own quarter inch.
    job = print("margins.prn", "Margini\n", {"-o", "page-left=72", "-o", "page-top=144"});
    auto places = word_places(job.data);
    EXPECT_NEAR(places["Margini"].x, 72 + 18, 1);
    EXPECT_GT(places["Margini"].y, 144 + 18);

    // A fit of 132 columns, given or measured: a line of 132 characters fills the cell from
    // margin to margin.
    for (const char* fit : {"dolm-fit=132x66", "dolm-fit=auto"}) {
        std::string page = line132 + "\n";
        for (int n = 2; n <= 66; ++n) page += std::to_string(n) + "\n";
        job = print("fit.prn", page, {"-o", fit});
        places = word_places(job.data);
        EXPECT_NEAR(places[line132].x, 18, 1) << fit;
        EXPECT_NEAR(places[line132].x_max, 595.276 - 18, 5) << fit;  // within a character
    }

    // Copies of a file: the filter, given the file, draws the document twice.
    job = print("copies.prn", "Copia\fSeconda pagina\n", {"-n", "2"});
    expect_dolm_pdf(job.data, "copies");
    EXPECT_EQ(pdf_info(job.data)["Pages"], "4");

    // A background from the administrator's folder, stored once, drawn on every sheet.
    job =
        print("bg.prn", "Carta intestata\fPagina due\n", {"-o", "dolm-background=letterhead.bmp"});
    expect_dolm_pdf(job.data, "background");
    const std::string images = [&] {
        test_support::write_file(dir.file("bg.pdf"), job.data);
        return test_support::pdf_tool("pdfimages", {"-list", dir.file("bg.pdf")});
    }();
    EXPECT_EQ(test_support::lines_of(images).size(), 2u + 2u) << images;
}

TEST_F(cups_filter, RefusedOptionsFailTheJobWithTheirErrorInTheLog) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } rows[] = {
        {{"-o", "dolm-background=../letterhead.bmp"},
         "valore non valido per dolm-background: ../letterhead.bmp"},
        {{"-o", "dolm-background=/etc/passwd"},
         "valore non valido per dolm-background: /etc/passwd"},
        {{"-o", "dolm-background=missing.bmp"}, "sfondo non trovato: "},
        {{"-o", "dolm-colour=red"}, "opzione sconosciuta: dolm-colour"},
        {{"-o", "dolm-fit=132"}, "valore non valido per dolm-fit: 132"},
        {{"-o", "page-left=-5"}, "valore non valido per page-left: -5"},
    };
    for (const auto& r : rows) {
        int id = 0;
        const int state = print_to_end("refused.prn", "Testo\n", r.args, id);
        EXPECT_TRUE(state == 6 || state == 8) << r.error << ": job state " << state;
        const std::string log =
            test_support::read_file((server().root() / "log/error_log").string());
        EXPECT_NE(log.find("[Job " + std::to_string(id) + "] " + r.error), std::string::npos)
            << r.error << "\n"
            << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        // The printer's side of the pipeline received nothing.
        for (const auto& job : server().wait_for_jobs(queue, 0, 0ms))
            EXPECT_EQ(job.data, "") << r.error;
        server().reset();
    }
}

// One LPD connection as inetd serves it: cups-lpd runs with the accepted socket as its standard
// input and output. Returns the child's pid.
pid_t start_cups_lpd(int connection, const std::map<std::string, std::string>& env,
                     const std::string& format) {
    std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(connection, 0);
        dup2(connection, 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string option = "document-format=" + format;
        execle("/usr/lib/cups/daemon/cups-lpd", "cups-lpd", "-o", option.c_str(),
               static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    return pid;
}

// A minimal RFC 1179 client: "receive a printer job" with one control file and one data file,
// each acknowledged by a zero byte. False when the server refuses a step.
bool lpd_print(int socket, const std::string& printer, const std::string& name,
               const std::string& document) {
    const auto send_all = [socket](const std::string& bytes) {
        return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    };
    const auto acknowledged = [socket] {
        char answer = 1;
        return ::recv(socket, &answer, 1, 0) == 1 && answer == 0;
    };
    const std::string data_file = "dfA001legacy";
    const std::string control =
        "Hlegacy\nPerp\nJ" + name + "\nN" + name + "\nl" + data_file + "\nU" + data_file + "\n";
    return send_all("\x02" + printer + "\n") && acknowledged() &&
           send_all("\x02" + std::to_string(control.size()) + " cfA001legacy\n") &&
           acknowledged() && send_all(control + std::string(1, '\0')) && acknowledged() &&
           send_all("\x03" + std::to_string(document.size()) + " " + data_file + "\n") &&
           acknowledged() && send_all(document + std::string(1, '\0')) && acknowledged();
}

// Sends one job to `printer` over LPD, through a cups-lpd started for the connection with
// `-o document-format=FORMAT`, and waits for cups-lpd to end. False when a step failed.
bool send_over_lpd(const std::string& printer, const std::string& name, const std::string& document,
                   const std::string& format) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int connection = -1;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        connect(client, reinterpret_cast<sockaddr*>(&address), size) == 0)
        connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (connection < 0) {
        close(client);
        ADD_FAILURE() << "no loopback connection";
        return false;
    }
    const pid_t lpd = start_cups_lpd(connection, server().env(), format);
    close(connection);
    const bool sent = lpd_print(client, printer, name, document);
    close(client);
    int status = 0;
    waitpid(lpd, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "cups-lpd: " << status;
    return sent;
}

TEST_F(cups_filter, JobFromALegacyHostOverLpdIsDrawnByDolm) {
    // As cups-lpd(8) has inetd start it: the format left to the scheduler's typing, which
    // knows the document by its name.
    ASSERT_TRUE(send_over_lpd(queue, "report.prn", "Dal gestionale\r\n\fSeconda pagina\r\n",
                              "application/octet-stream"));
    expect_one_dolm_job("LPD", "Dal gestionale", "Seconda pagina");
}

// The administrator's recipes of the manual page for a legacy host that sends plain text and
// names no format. One queue: its driver (a printer that takes PDF) converts plain text with
// dolmtopdf, whoever sends it. One host: its LPD service names dolm's format. Plain text
// elsewhere stays CUPS's own.
TEST_F(cups_filter, RecipesDrawThePlainTextOfALegacyHostWithDolm) {
    const std::string legacy = "legacy";
    const std::string ppd = dir.file("legacy.ppd");
    test_support::write_file(
        ppd, test_support::read_file(
                 (server().root() / "conf/ppd" / (std::string(queue) + ".ppd")).string()) +
                 "*cupsFilter2: \"text/plain application/pdf 0 dolmtopdf\"\n");
    const auto admin = test_support::run_process(
        {"/usr/sbin/lpadmin", "-h", server().server(), "-p", legacy, "-E", "-v",
         "dolmcapture:" + (server().root() / "capture" / private_cupsd::pdf_queue).string(), "-P",
         ppd, "-o", "printer-is-shared=true"});
    ASSERT_EQ(admin.exit_code, 0) << admin.err;
    const std::string plain = "CONTABILITA GENERALE\n\fSECONDA PAGINA\n";
    test_support::write_file(dir.file("plain.txt"), plain);
    const auto legacy_job = [&] {
        const auto jobs = server().wait_for_jobs(private_cupsd::pdf_queue, 1);
        server().reset();
        return jobs.size() == 1 ? jobs[0].data : std::string();
    };

    // The legacy queue: lp, and LPD with CUPS's typing.
    ASSERT_EQ(lp(dir.file("plain.txt"), {}, legacy).exit_code, 0);
    expect_dolm_pdf(legacy_job(), "lp on the legacy queue");
    ASSERT_TRUE(send_over_lpd(legacy, "LISTING", plain, "application/octet-stream"));
    std::string data = legacy_job();
    expect_dolm_pdf(data, "LPD on the legacy queue");
    EXPECT_EQ(pdf_info(data)["Pages"], "2");
    server().remove_queue(legacy);

    // The host's own LPD service names dolm's format: any queue.
    ASSERT_TRUE(send_over_lpd(queue, "LISTING", plain, "application/x-line-printer-document"));
    auto jobs = server().wait_for_jobs(queue, 1);
    ASSERT_EQ(jobs.size(), 1u);
    expect_dolm_pdf(jobs[0].data, "the host's LPD service");
    server().reset();

    // The same text from anyone else is plain text to CUPS.
    ASSERT_EQ(lp(dir.file("plain.txt"), {}).exit_code, 0);
    jobs = server().wait_for_jobs(queue, 1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(pdf_info(jobs[0].data)["Producer"], "dolm");
}

TEST_F(cups_filter, JobFromAnotherCupsServerOverIppIsDrawnByDolm) {
    // Another machine with the dolm package but printing on this server: its scheduler knows
    // the type, and its queue sends every job to this server's queue.
    private_cupsd::extras other_machine;
    const fs::path packaging = fs::path(test_support::source_dir()) / "packaging";
    other_machine.config_files = {packaging / "dolm.types", packaging / "dolm.convs"};
    other_machine.forward_uri = "ipp://" + server().server() + "/printers/" + queue;
    private_cupsd other(other_machine);
    server().use();
    test_support::write_file(dir.file("remote.prn"),
                             "\x1b"
                             "ERemoto\x1b"
                             "F\r\n\fPagina 2\r\n");
    const auto run = lp(dir.file("remote.prn"), {}, private_cupsd::forward_queue, other);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    expect_one_dolm_job("IPP", "Remoto", "Pagina 2");
}

// The paper: the job's media or PageSize, else the queue's (its PPD's default).
TEST_F(cups_filter, PaperComesFromTheJobThenTheQueue) {
    const struct {
        const char* queue;
        std::vector<std::string> args;
        const char* size;  // as pdfinfo prints it
    } rows[] = {
        {private_cupsd::a4_queue, {}, "595.276 x 841.89"},
        {private_cupsd::letter_queue, {}, "612 x 792"},
        {private_cupsd::a4_queue, {"-o", "media=Letter"}, "612 x 792"},
        {private_cupsd::a4_queue, {"-o", "media=iso_a5_148x210mm"}, "419.528 x 595.276"},
        {private_cupsd::letter_queue, {"-o", "PageSize=Legal"}, "612 x 1008"},
        // A size neither the paper names nor the driver know: the queue's, with a warning.
        {private_cupsd::letter_queue, {"-o", "media=tabloid-extra"}, "612 x 792"},
    };
    for (const auto& r : rows) {
        test_support::write_file(dir.file("paper.prn"), "Carta\n");
        ASSERT_EQ(lp(dir.file("paper.prn"), r.args, r.queue).exit_code, 0);
        const auto jobs = server().wait_for_jobs(r.queue, 1);
        ASSERT_EQ(jobs.size(), 1u) << r.queue;
        EXPECT_EQ(pdf_info(jobs[0].data)["Page size"].rfind(r.size, 0), 0u)
            << r.queue << " " << (r.args.empty() ? "" : r.args[1]) << ": "
            << pdf_info(jobs[0].data)["Page size"];
        server().reset();
    }
}

// The filter run as CUPS runs it, without a scheduler.
test_support::process_result run_filter(const std::vector<std::string>& args,
                                        const std::string& input = "") {
    std::vector<std::string> argv{filter_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::process_options options;
    options.input = input;
    options.env = {{"DOLM_BACKGROUND_DIR", backgrounds().string()}};
    return test_support::run_process(argv, options);
}

// Copies are made by the filter given the file; one "PAGE:" line per sheet written.
TEST(dolmtopdf, MakesCopiesOnlyOfAFileAndReportsEverySheet) {
    test_support::temp_dir dir;
    const std::string document = "Uno\fDue\fTre\n";
    test_support::write_file(dir.file("job"), document);
    const struct {
        std::vector<std::string> args;
        bool from_file;
        std::string pages;  // of the PDF
        std::string err;
    } rows[] = {
        {{"7", "anna", "t", "2", ""},
         true,
         "6",
         "PAGE: 1 1\nPAGE: 2 1\nPAGE: 3 1\nPAGE: 4 1\nPAGE: 5 1\nPAGE: 6 1\n"},
        // Reading standard input it is a later filter of the chain: one copy.
        {{"7", "anna", "t", "2", ""}, false, "3", "PAGE: 1 1\nPAGE: 2 1\nPAGE: 3 1\n"},
        // Two pages to a sheet: the last sheet holds what is left.
        {{"7", "anna", "t", "1", "number-up=2"}, false, "2", "PAGE: 1 1\nPAGE: 2 1\n"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> args = r.args;
        if (r.from_file) args.push_back(dir.file("job"));
        const auto run = run_filter(args, r.from_file ? "" : document);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, r.err);
        test_support::expect_clean_pdf_bytes(run.out);
        EXPECT_EQ(pdf_info(run.out)["Pages"], r.pages) << r.err;
    }
    const auto usage = run_filter({"7", "anna"});
    EXPECT_EQ(usage.exit_code, 1);
    EXPECT_EQ(usage.err, "Uso: dolmtopdf job-id utente titolo copie opzioni [file]\n");
    const auto refused = run_filter({"7", "anna", "t", "1", "number-up=3"}, document);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "ERROR: valore non valido per number-up: 3 (1, 2, 4, 6, 9 o 16)\n");
}

// CUPS stops a cancelled job's filters with SIGTERM: the page being drawn is ended, and so is
// the document, so what was written is a whole PDF of whole pages.
TEST(dolmtopdf, StopSignalEndsThePageAndTheDocument) {
    test_support::temp_dir dir;
    const std::string fifo = dir.file("input");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test_support::process_options options;
    test_support::background_process filter(
        {"/bin/sh", "-c", "exec \"$0\" 7 anna t 1 '' < \"$1\"", filter_binary(), fifo}, options);
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // Two whole pages and the start of a third; the input stays open.
    const std::string pages = "PRIMA\fSECONDA\fTERZA riga uno\nTERZA riga due\n";
    ASSERT_EQ(write(writer, pages.data(), pages.size()), static_cast<ssize_t>(pages.size()));
    // The second sheet ends when the third page begins.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (filter.errors_so_far().find("PAGE: 2 1") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(filter.errors_so_far().find("PAGE: 2 1"), std::string::npos);
    ASSERT_TRUE(filter.signal(SIGTERM));
    const auto run = filter.wait(20s);
    close(writer);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.err,
              "PAGE: 1 1\nPAGE: 2 1\nPAGE: 3 1\nINFO: stampa interrotta: 3 fogli completi\n");
    test_support::expect_clean_pdf_bytes(run.out);
    EXPECT_EQ(pdf_info(run.out)["Pages"], "3");
    const std::string text = pdf_text(run.out, {"-raw"});
    EXPECT_NE(text.find("TERZA riga due"), std::string::npos) << text;
}

// The same when the filter reads its file: it stops at the next page it would begin.
TEST(dolmtopdf, StopSignalWhileDrawingAFileEndsTheDocumentAtAPage) {
    test_support::temp_dir dir;
    const std::string line = std::string(79, 'x') + "\n";
    std::string page;
    for (int n = 0; n < 66; ++n) page += line;
    std::string document;
    for (int n = 0; n < 3000; ++n) document += page + "\f";
    test_support::write_file(dir.file("long.prn"), document);
    test_support::background_process filter(
        {filter_binary(), "7", "anna", "t", "1", "", dir.file("long.prn")});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (filter.errors_so_far().find("PAGE: 1 1") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(filter.signal(SIGTERM));
    const auto run = filter.wait(20s);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    long sheets = 0;
    for (const std::string& line : test_support::lines_of(run.err))
        sheets += line.rfind("PAGE: ", 0) == 0;
    EXPECT_LT(sheets, 6000);  // stopped before the end
    EXPECT_EQ(test_support::lines_of(run.err).back(),
              "INFO: stampa interrotta: " + std::to_string(sheets) + " fogli completi");
    test_support::expect_clean_pdf_bytes(run.out);
    EXPECT_EQ(pdf_info(run.out)["Pages"], std::to_string(sheets));
}

}  // namespace
