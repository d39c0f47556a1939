#include "dolm/local/server_linux.h"

#include <array>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "dolm/base/code_page.h"
#include "dolm/base/version.h"
#include "dolm/local/copy_spool.h"
#include "dolm/platform/device.h"
#include "dolm/platform/print_target.h"
#include "dolm/platform/settings.h"
#include "dolm/platform/spooler_cups.h"
#include "dolm/platform/system_info.h"
#include "dolm/render/gdi_printer.h"
#include "dolm/render/interpreter.h"

namespace dolm {

namespace {

constexpr const char* job_name = "dolm";

}  // namespace

server_linux::server_linux(client& c, const settings& s)
    : local_server(c, s), own_jobs_(system_spooler(s)), jobs_(*own_jobs_) {}

server_linux::server_linux(client& c, spooler& jobs, const settings& s)
    : local_server(c, s), jobs_(jobs) {}

server_linux::~server_linux() = default;

std::string server_linux::system_name() {
    return "Linux " + kernel_release();
}

std::string server_linux::default_printer() {
    return jobs_.default_printer();
}

void server_linux::printers(std::vector<std::string>& names) {
    names = jobs_.printers();
}

std::string server_linux::chosen_printer(const std::string& printer) {
    std::string name = printer.empty() ? default_printer() : printer;
    if (name.empty()) {
        // A spooler that cannot be asked says so with its own error; else there is truly none.
        std::vector<std::string> names;
        printers(names);
        throw std::runtime_error(
            "nessuna stampante di default: indicare la stampante (dolm -info elenca quelle "
            "configurate)");
    }
    // The "pdf:" files of a local command are no queue; a print server refuses them before.
    if (!is_pdf_file_target(name) && !client_.printer_allowed(name)) {
        throw std::runtime_error("coda di stampa non ammessa: " + name);
    }
    return name;
}

void server_linux::info() {
    // The spooler is asked first: when it cannot be reached, the error is all the command says.
    std::vector<std::string> names;
    printers(names);
    // A client sees only the queues it may use.
    std::erase_if(names,
                  [this](const std::string& name) { return !client_.printer_allowed(name); });
    std::string default_name = default_printer();
    if (!default_name.empty() && !client_.printer_allowed(default_name)) default_name.clear();
    std::ostream& out = client_.output();
    out << "dolm " << version_text << " (Built " << build_stamp() << ")\n\n";
    out << "Sistema operativo: " << system_name() << '\n';
    if (!default_name.empty()) out << "Stampante di default: " << default_name << '\n';
    if (names.empty()) {
        out << "Nessuna stampante configurata\n";
    } else {
        out << "Stampanti configurate:\n";
        for (const std::string& name : names) out << "  " << name << '\n';
    }
}

void server_linux::print_raw(const std::string& printer, bool crlf, unsigned copies) {
    const std::unique_ptr<spooler_printer> queue = jobs_.open(chosen_printer(printer));
    copy_spool spool(client_.input(), copies, client_.spool_limit());
    std::array<unsigned char, 1024> buffer;
    while (std::istream* in = spool.next()) {
        if (client_.cancelled()) throw cancelled_error();
        queue->start_job(job_name, job_format::raw, orientation_printer);
        std::streambuf* source = in->rdbuf();
        bool at_end = source == nullptr;
        unsigned long blocks = 0;
        while (!at_end) {
            // A byte is taken only while two places are free, so an LF always finds room for
            // its CR LF pair.
            std::size_t used = 0;
            while (buffer.size() - used >= 2) {
                const auto c = source->sbumpc();
                if (std::streambuf::traits_type::eq_int_type(c,
                                                             std::streambuf::traits_type::eof())) {
                    at_end = true;
                    break;
                }
                const auto byte = static_cast<unsigned char>(c);
                if (crlf && byte == '\r') continue;
                if (crlf && byte == '\n') buffer[used++] = '\r';
                buffer[used++] = byte;
            }
            if (used != 0) queue->write(buffer.data(), used);
            // A long document is cancelled within a megabyte or so; the open job is cancelled
            // when the queue closes.
            if (++blocks % 1024 == 0 && client_.cancelled()) throw cancelled_error();
        }
        queue->end_job();
    }
}

void server_linux::print(const std::string& printer, unsigned lines_per_page, unsigned copies,
                         const document_layout& layout) {
    const std::string name = chosen_printer(printer);
    // Drawn in the code page the client named for its document, else in the settings' own.
    settings drawing = settings_;
    if (const code_page* named = client_.document_page()) {
        drawing.code_page = std::to_string(named->number);
    }
    const std::unique_ptr<print_target> target =
        is_pdf_file_target(name)
            ? open_pdf_file_target(pdf_target_file(name), layout.orientation, drawing)
            : open_spooler_target(jobs_, name, layout.orientation, drawing);
    if (target->raw_queue()) {
        client_.warning("la coda " + name +
                        " non ha un driver: la stampante riceve il PDF così com'è");
    }
    copy_spool spool(client_.input(), copies, client_.spool_limit());
    bool warned = false;
    while (std::istream* in = spool.next()) {
        if (client_.cancelled()) throw cancelled_error();
        const std::unique_ptr<device> dc = target->create_dc();
        gdi_printer page_printer(*dc, client_, layout);
        interpret(page_printer, *in, lines_per_page, dc->text_page());
        // One warning per document: every copy draws the same.
        if (!warned) {
            warned = true;
            for (const std::string& text :
                 {page_printer.cut_text_warning(), page_printer.missing_glyph_warning()})
                if (!text.empty()) client_.warning(text);
        }
    }
    target->close();
}

}  // namespace dolm
