// The side that executes the four document commands for a client: locally or on a print server.
#pragma once

#include <string>

#include "dolm/base/records.h"

namespace dolm {

class server {
  public:
    virtual ~server() = default;
    virtual void info() = 0;                                                             // -info
    virtual void print_raw(const std::string& printer, bool crlf, unsigned copies) = 0;  // -raw
    virtual void xml(unsigned lines_per_page) = 0;                                       // -xml
    // Graphic printing, the default command. An empty printer name means the default printer.
    virtual void print(const std::string& printer, unsigned lines_per_page, unsigned copies,
                       const document_layout& layout) = 0;
};

}  // namespace dolm
