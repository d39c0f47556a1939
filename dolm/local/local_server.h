// What every local back end shares: the client it serves, the print-stream interpreter with its
// state, and the XML command.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "dolm/base/client.h"
#include "dolm/base/server.h"
#include "dolm/render/document_printer.h"

namespace dolm {

class local_server : public server {
public:
    explicit local_server(client& c);

    // Reads `in` through its buffer to the end and drives `sink`. lines_per_page 0 means pages
    // end only at form feeds. Memory stays constant whatever the input; sink and stream errors
    // propagate unchanged.
    void interpret(document_printer& sink, std::istream& in, unsigned lines_per_page);

    // Writes the XML representation of the client's input on the client's output.
    void xml(unsigned lines_per_page) override;

protected:
    client& client_;

private:
    // The four output steps of the interpreter.
    void open_line();
    void flush();
    void close_line();
    void close_page();

    document_printer* sink_ = nullptr;
    std::string pending_;      // bytes received, not yet emitted as a run
    std::uint32_t column_ = 0;  // 0 = no line open, else 1 + bytes emitted on the line
    std::uint32_t line_ = 0;    // 0 = no page open, else the open or next line (from 1)
    std::uint32_t page_ = 0;    // 0 = no document begun, else the open or next page (from 1)
    text_style style_;
};

}  // namespace dolm
