// The print spooler as the local back end sees it: the printers, the default printer, and jobs
// that carry raw bytes or a rendered PDF document. The interface is plain C++ so portable code
// and tests can use it; cups_spooler() is the real one, on the CUPS scheduler that libcups finds
// (CUPS_SERVER, client.conf, the local socket).
//
// A job carries the options the user saved for its printer (lpoptions -p NAME -o ...), as lp
// sends them; dolm's own orientation and sheet win where they say otherwise.
//
// Errors follow the program's rule: a failed spooler call raises windows_error named after the
// operation ("OpenPrinter", "StartDocPrinter", "WritePrinter", "EndDocPrinter"), carrying the
// CUPS status (or errno) and CUPS's own text for it.
//
// Thread-safety: the CUPS spooler may be used from several threads at once; every open printer
// has its own connection to the scheduler. One spooler_printer is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dolm/base/records.h"
#include "dolm/platform/print_target.h"

namespace dolm {

enum class job_format {
    raw,  // bytes for the printer, passed through unchanged
    pdf,  // a PDF document the spooler renders for the printer
};

// One open printer, with at most one job open on it at a time.
class spooler_printer {
  public:
    // Closes the printer. A job started and not ended is cancelled: the spooler never prints
    // half a document.
    virtual ~spooler_printer() = default;

    // The printer's default sheet, portrait, when the spooler knows it: the media of the user's
    // options for the queue (lpoptions -o media=...), else the queue's media default (queues with
    // a driver or a driverless printer); nullopt for raw queues. The caller then picks the paper
    // (choose_paper in dolm/platform/paper.h).
    virtual std::optional<paper_size> default_paper() { return std::nullopt; }

    // True for a queue without a driver (a raw queue): the printer receives every document as
    // it is, a rendered one too.
    virtual bool raw_queue() { return false; }

    // Starts a job named `title`, with the printer's saved options. `orientation` other than
    // orientation_printer asks the spooler for that orientation, and `sheet` for that sheet,
    // in place of what the saved options say. REQUIRES: no job is open. Failure raises
    // "StartDocPrinter".
    virtual void start_job(const std::string& title, job_format format,
                           orientation_type orientation,
                           const std::optional<paper_size>& sheet = std::nullopt) = 0;
    // Sends the next bytes of the open job's document. REQUIRES: a job is open. Failure raises
    // "WritePrinter".
    virtual void write(const unsigned char* data, std::size_t size) = 0;
    // Completes the open job; the spooler then owns it. REQUIRES: a job is open. Failure (the
    // printer went away, the scheduler stopped) raises "EndDocPrinter" and cancels the job.
    virtual void end_job() = 0;
};

class spooler {
  public:
    virtual ~spooler() = default;
    // The printer names, in the order the spooler lists them (instances of the user's options
    // left out). Empty when there are none; a spooler that cannot be asked raises
    // "EnumPrinters" with its status and text.
    virtual std::vector<std::string> printers() = 0;
    // The user's default printer, as lp chooses it (with CUPS: LPDEST, PRINTER, the default of
    // the user's lpoptions, then the scheduler's default); empty when there is none or it
    // cannot be learned.
    virtual std::string default_printer() = 0;
    // Opens a printer by name, unchanged (an empty name is no printer). Failure raises
    // "OpenPrinter" with the spooler's status and text.
    virtual std::unique_ptr<spooler_printer> open(const std::string& name) = 0;
};

// The CUPS spooler, whose default printer falls back on the LPDEST and PRINTER settings of `s`.
std::unique_ptr<spooler> cups_spooler(const settings& s);

// The spooler of the system the program runs on: CUPS on Linux, the Windows spooler (winspool)
// on Windows.
std::unique_ptr<spooler> system_spooler(const settings& s);

// A print target on `printer` of `jobs`: every device context it gives renders one PDF
// document, on the paper choose_paper gives for the printer's default paper, streamed into a job of
// its own, started when the device's document starts (a copy that draws nothing leaves no job) and
// completed at its end. A job asks for the drawing's sheet when it is not the printer's own. A
// device destroyed before its document ended cancels its job. The printer is opened at once
// (failure raises "OpenPrinter"). `jobs` and `s` must outlive the target.
std::unique_ptr<print_target> open_spooler_target(spooler& jobs, const std::string& printer,
                                                  orientation_type orientation, const settings& s);

}  // namespace dolm
