#include "dolm/front/filter_entry.h"

#include <cstdio>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dolm/base/client.h"
#include "dolm/base/code_page.h"
#include "dolm/front/filter_options.h"
#include "dolm/local/copy_spool.h"
#include "dolm/platform/decode_budget.h"
#include "dolm/platform/device.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/job_options.h"
#include "dolm/platform/paper.h"
#include "dolm/platform/print_target.h"
#include "dolm/platform/settings.h"
#include "dolm/platform/stop_event.h"
#include "dolm/platform/stop_signals.h"
#include "dolm/platform/stoppable_input.h"
#include "dolm/render/document_measure.h"
#include "dolm/render/gdi_printer.h"
#include "dolm/render/interpreter.h"

namespace dolm {

namespace {

// One message line for the scheduler: "KIND: text", the text on one line.
void report(const char* kind, std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%s: %s\n", kind, text.c_str());
    std::fflush(stderr);
}

const job_option* find_option(const std::vector<job_option>& options, const char* name) {
    for (const job_option& option : options)
        if (option.name == name) return &option;
    return nullptr;
}

// The sheet of the job: the one its media (or PageSize, PageRegion, media-col) names, as paper
// names or the queue's PPD know it; else the queue's default sheet (its PPD's); then as for
// "dolm -prn" (DOLM_PAPER above all, the system's paper, A4).
paper_size job_paper(const std::vector<job_option>& options, const dolm::settings& record) {
    const char* ppd = record.ppd.c_str();
    const bool has_ppd = !record.ppd.empty();
    std::optional<paper_size> paper;
    for (const char* name : {"media", "PageSize", "PageRegion"}) {
        const job_option* option = find_option(options, name);
        if (option == nullptr || option->value.empty()) continue;
        paper = media_paper(option->value);
        if (!paper && has_ppd) paper = ppd_paper(ppd, option->value);
        if (!paper) {
            report("WARNING", std::string("formato di carta sconosciuto per ") + name + ": " +
                                  option->value + "; uso la carta della coda");
        }
        break;
    }
    if (const job_option* media_col = find_option(options, "media-col"); !paper && media_col)
        paper = media_col_paper(media_col->value);
    if (!paper && has_ppd) {
        paper = ppd_paper(ppd, "");
        if (!paper)
            report("WARNING", std::string("il PPD della coda non dà un formato di carta: ") + ppd);
    }
    return choose_paper(paper, record);
}

// The client of a filter job: the document, the backgrounds of the administrator's folder, and
// the stop request.
class filter_client final : public client {
  public:
    filter_client(std::istream& in, std::string folder, stop_event& stop)
        : in_(in), folder_(std::move(folder)), stop_(stop), unused_(nullptr) {}
    std::istream& input() override { return in_; }
    std::ostream& output() override { return unused_; }
    std::string resolve_bitmap(const std::string& file) override {
        return background_file(folder_, file);
    }
    bool cancelled() override { return stop_.is_set(); }
    // What the drawing warns of goes to the scheduler's log.
    void warning(const std::string& text) override { report("WARNING", text); }

  private:
    std::istream& in_;
    std::string folder_;
    stop_event& stop_;
    std::ostream unused_;  // a filter writes nothing but its PDF
};

// Hands the document to the page printer and tells the scheduler "PAGE: n 1" for each sheet
// the printer completes: a sheet holds `cells` pages, the last sheet what is left.
class sheet_reporter final : public document_printer {
  public:
    sheet_reporter(document_printer& inner, std::uint32_t cells, unsigned& sheets)
        : inner_(inner), cells_(cells), sheets_(sheets) {}

    bool begun() const { return begun_; }

    void begin_document() override {
        inner_.begin_document();
        begun_ = true;
    }
    void begin_page(unsigned page) override {
        // The printer refuses a page when the stop is requested, before it starts one.
        inner_.begin_page(page);
        if (pages_ > 0 && pages_ % cells_ == 0) sheet_done();
        ++pages_;
    }
    void begin_line(unsigned line) override { inner_.begin_line(line); }
    void end_line() override { inner_.end_line(); }
    void end_page() override { inner_.end_page(); }
    void end_document() override {
        inner_.end_document();
        if (pages_ > 0) sheet_done();
    }
    void print_text(std::string_view text, const text_style& style) override {
        inner_.print_text(text, style);
    }
    void input_waits() override { inner_.input_waits(); }

  private:
    void sheet_done() { report("PAGE", std::to_string(++sheets_) + " 1"); }

    document_printer& inner_;
    std::uint32_t cells_;
    unsigned& sheets_;
    bool begun_ = false;
    std::uint64_t pages_ = 0;
};

// Prints the document once per copy into one PDF on standard output. False when the stop
// request ended it early (after ending the page it was drawing and the document).
bool print_job(std::istream& in, bool rewindable, std::uint32_t copies,
               const job_settings& settings, const paper_size& paper, filter_client& the_client,
               stop_event& stop, const dolm::settings& record) {
    const document_layout& layout = settings.layout;
    const std::unique_ptr<print_target> target =
        open_pdf_file_target("-", paper, layout.orientation, record);
    unsigned sheets = 0;
    bool whole = true;
    for (std::uint32_t copy = 0; copy < copies && whole; ++copy) {
        if (stop.is_set()) {
            whole = false;
            break;
        }
        if (copy > 0 && rewindable) {
            in.clear();
            in.seekg(0);
            if (!in) throw std::runtime_error("impossibile rileggere il documento");
        }
        const std::unique_ptr<device> dc = target->create_dc();
        gdi_printer page_printer(*dc, the_client, layout);
        sheet_reporter sheet_printer(page_printer, layout.cols * layout.rows, sheets);
        try {
            interpret(sheet_printer, in, settings.lines_per_page);
        } catch (const cancelled_error&) {
            if (sheet_printer.begun()) sheet_printer.end_document();
            whole = false;
        }
        // One warning per document: every copy draws the same.
        if (const std::string cut = page_printer.cut_text_warning(); copy == 0 && !cut.empty())
            the_client.warning(cut);
        // Standard input ended by the stop request reads like the end of the document.
        if (stop.is_set()) whole = false;
    }
    target->close();
    if (!whole) report("INFO", "stampa interrotta: " + std::to_string(sheets) + " fogli completi");
    return whole;
}

// dolm-fit=auto: measures the document and makes its measure the fit, then returns the stream
// to print from: the file read again, or standard input stored in `spool` first.
std::istream& measure_fit(job_settings& settings, std::istream& in, bool rewindable,
                          std::unique_ptr<copy_spool>& spool, const dolm::settings& record) {
    std::istream* document = &in;
    if (!rewindable) {
        spool = std::make_unique<copy_spool>(in, 2);
        document = spool->next();
    }
    document_measure measure(drawing_code_page(record));
    interpret(measure, *document, settings.lines_per_page);
    settings.layout.fit_cols = measure.widest_columns();
    settings.layout.fit_rows = measure.longest_page();
    if (!rewindable) return *spool->next();
    in.clear();
    in.seekg(0);
    return in;
}

bool run_job(int argc, char** argv, stop_event& stop, const dolm::settings& record) {
    const std::vector<job_option> options = parse_job_options(argv[5]);
    job_settings settings = read_job_options(options);
    const bool has_file = argc == 7;
    // The first filter of a job, the one given the file, makes the copies.
    const std::uint32_t copies = has_file ? read_job_copies(argv[4]) : 1;
    const std::string& folder = record.background_dir;
    for (const bitmap_type& bitmap : settings.layout.bitmaps) background_file(folder, bitmap.file);
    const paper_size paper = job_paper(options, record);
    fit_page_into_cells(settings, paper);

    std::ifstream file;
    stoppable_input standard_input(stop);
    std::istream standard_stream(&standard_input);
    std::istream* in = &standard_stream;
    if (has_file) {
        file.open(argv[6], std::ios::in | std::ios::binary);
        if (!file)
            throw std::runtime_error(std::string("impossibile aprire file di input: ") + argv[6]);
        in = &file;
    }
    std::unique_ptr<copy_spool> fit_spool;
    if (settings.fit_auto) in = &measure_fit(settings, *in, has_file, fit_spool, record);
    filter_client the_client(*in, folder, stop);
    return print_job(*in, has_file, copies, settings, paper, the_client, stop, record);
}

}  // namespace

int run_filter(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fputs("Uso: dolmtopdf job-id utente titolo copie opzioni [file]\n", stderr);
        return 1;
    }
    try {
        // SIGTERM (and SIGINT) set the stop: the page being drawn ends, then the document.
        // SIGPIPE is ignored: a reader that went away is a write error of the PDF.
        stop_event stop;
        stop_signals signals(stop, false);
        // The settings are read once, here (PPD is the scheduler's).
        const dolm::settings record = read_settings(process_environment());
        const decode_budget_scope budget(record.decode_budget_bytes);
        return run_job(argc, argv, stop, record) ? 0 : 1;
    } catch (const system_error& error) {
        std::ostringstream text;
        text << error;
        report("ERROR", text.str());
    } catch (const std::exception& error) {
        report("ERROR", error.what());
    }
    return 1;
}

}  // namespace dolm
