// The local back end of the Linux family: the printers of the spooler (CUPS), raw jobs, and
// graphic printing through the drawing device into a spooler job or a PDF file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dolm/local/local_server.h"

namespace dolm {

class spooler;

class server_linux : public local_server {
  public:
    // On the system's spooler (CUPS; the Windows spooler in the Windows build), drawing as the
    // settings `s` say (code page, paper, PDF threads); `s` must outlive the server.
    server_linux(client& c, const settings& s);
    // On `jobs`, which must outlive the server (tests give an in-memory spooler).
    server_linux(client& c, spooler& jobs, const settings& s);
    ~server_linux() override;

    // Writes the report (version, system, default printer, printers) to the client's output.
    // A spooler that cannot be reached raises its error before anything is written; one that
    // has no printers gives the report without them.
    void info() override;
    // Sends the client's input to `printer` (empty: the default printer), one job named "dolm"
    // per copy, in chunks of at most 1023 bytes (1024 when a CR LF pair ends one); with `crlf`
    // every CR is dropped and every LF leaves as CR LF, so LF and CR LF both end as CR LF and a
    // lone CR disappears. The printer is opened even for 0
    // copies, so a wrong name still fails ("OpenPrinter").
    void print_raw(const std::string& printer, bool crlf, unsigned copies) override;
    // Draws the client's input once per copy. "pdf:FILE" renders into that file; any other
    // name (empty: the default printer) is a spooler queue, one job per copy.
    void print(const std::string& printer, unsigned lines_per_page, unsigned copies,
               const document_layout& layout) override;

    // "Linux " followed by the kernel release.
    virtual std::string system_name();
    // The default printer; empty when there is none or it cannot be learned.
    virtual std::string default_printer();
    // Empties `names`, then fills it with the printers in the order the spooler lists them.
    virtual void printers(std::vector<std::string>& names);

  private:
    std::string chosen_printer(const std::string& printer);

    std::unique_ptr<spooler> own_jobs_;  // the system's spooler, when no other was given
    spooler& jobs_;
};

}  // namespace dolm
