// Where graphic printing goes: a PDF file ("pdf:FILE") or a printer queue. The graphic print
// command opens one target for all its copies and asks it for one device context per copy.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "dolm/base/records.h"

namespace dolm {

class device;     // the drawing device (dolm/platform/device.h)
struct settings;  // dolm/platform/settings.h

class print_target {
  public:
    virtual ~print_target() = default;
    // A device context for one copy. The caller destroys it before asking for the next one.
    // Failure raises windows_error "CreateDC".
    virtual std::unique_ptr<device> create_dc() = 0;
    // Completes the output after the last copy (the pdf: target writes the end of its file
    // here). Failures raise. The destructor completes it too, but cannot report a failure, so
    // call this after the last copy has printed.
    virtual void close() {}
    // True when the target is a printer queue without a driver, which prints the rendered PDF
    // as it is (a printer that does not read PDF prints its bytes as text, or nothing).
    virtual bool raw_queue() const { return false; }
};

// Receives the bytes of a rendered document as they are produced.
class byte_sink {
  public:
    virtual ~byte_sink() = default;
    // Failure raises (windows_error naming the call that failed).
    virtual void write(const unsigned char* data, std::size_t size) = 0;
};

// Physical sheet size in PostScript points (1/72 inch), portrait.
struct paper_size {
    double width_pt = 595.276;  // A4
    double height_pt = 841.890;
};

// The paper of pdf: targets: the DOLM_PAPER setting when set, else the system's paper, else A4
// (choose_paper in dolm/platform/paper.h, without a queue). An unknown DOLM_PAPER raises
// std::runtime_error.
paper_size default_paper(const settings& s);

// Whether `name` is a paper the DOLM_PAPER setting may give (a media name or a paper name the
// system knows). The Windows build takes any name: the printer's driver chooses its paper.
bool paper_name_known(std::string_view name);

// A device that renders one PDF document into `sink`: the whole sheet is the printable area,
// landscape turns the sheet. The document is complete when the device's job has ended and the
// device is destroyed. The document's bytes are characters of the DOLM_CODEPAGE setting's page
// (checked by then) and its pages are compressed on DOLM_PDF_THREADS threads.
std::unique_ptr<device> create_pdf_device(byte_sink& sink, const paper_size& paper,
                                          orientation_type orientation, const settings& s);

// The printer names of graphic printing: "pdf:FILE" renders into a file, "pdf:-" onto standard
// output; every other name is a queue. These three functions are the only place that reads them.
inline constexpr std::string_view pdf_target_prefix = "pdf:";

// True for a printer name of the form "pdf:FILE".
inline bool is_pdf_file_target(std::string_view printer) {
    return printer.starts_with(pdf_target_prefix);
}

// The FILE of "pdf:FILE". REQUIRES: is_pdf_file_target(printer).
inline std::string pdf_target_file(std::string_view printer) {
    return std::string(printer.substr(pdf_target_prefix.size()));
}

// True for the FILE that means standard output ("-"; a file of that name is "./-").
inline bool is_standard_output_file(std::string_view file) {
    return file == "-";
}

// "pdf:FILE": every copy goes into the same PDF file, one after another. The document is written
// to a temporary file beside FILE and takes FILE's place at close(), once complete: a run that
// fails leaves FILE as it was and no partial file, and an empty document leaves no file. A file
// that cannot be created raises windows_error "StartDoc" about FILE at once, before any input is
// read. The file "-" is standard output: the PDF goes there as it is drawn, and is flushed (not
// closed) at the end.
std::unique_ptr<print_target> open_pdf_file_target(const std::string& file,
                                                   orientation_type orientation, const settings& s);

// The same on the sheet `paper` (portrait; landscape turns it) instead of default_paper(s): a
// CUPS filter prints on the paper of its job and queue.
std::unique_ptr<print_target> open_pdf_file_target(const std::string& file, const paper_size& paper,
                                                   orientation_type orientation, const settings& s);

}  // namespace dolm
