// The local back end of the Linux family: CUPS printers, graphic printing through the drawing
// device, raw jobs.
#pragma once

#include <string>
#include <vector>

#include "dolm/local/local_server.h"

namespace dolm {

class server_linux : public local_server {
public:
    explicit server_linux(client& c) : local_server(c) {}

    void info() override;
    void print_raw(const std::string& printer, bool crlf, unsigned copies) override;
    void print(const std::string& printer, unsigned lines_per_page, unsigned copies,
               const document_layout& layout) override;

    // "Linux " followed by the kernel release.
    virtual std::string system_name();
    // The default printer; empty when there is none or it cannot be learned.
    virtual std::string default_printer();
    // Empties `names`, then fills it with the printers in the order the spooler lists them.
    virtual void printers(std::vector<std::string>& names);
};

}  // namespace dolm
