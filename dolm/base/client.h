// The side that owns a command's streams.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>

namespace dolm {

struct code_page;

// Printing for a client whose cancelled() turned true stops with this error; a job that was open
// is cancelled as for any other failure.
class cancelled_error : public std::runtime_error {
  public:
    cancelled_error() : std::runtime_error("stampa annullata") {}
};

class client {
  public:
    virtual ~client() = default;
    // The command's input document.
    virtual std::istream& input() = 0;
    // Where the command writes its text output (information report, XML).
    virtual std::ostream& output() = 0;
    // The name of a local, readable file holding the background image the user named `file`.
    virtual std::string resolve_bitmap(const std::string& file) = 0;
    // True when the command's work has nobody left to serve (its client has gone, or the server
    // that runs it stops). Printing asks between copies and between pages and then ends with
    // cancelled_error; a local command is never cancelled.
    virtual bool cancelled() { return false; }
    // Whether the command may see and use the print queue `name`: a print server shows and
    // serves its remote clients only the queues it lists. A local command may use every queue.
    virtual bool printer_allowed(const std::string& /*name*/) { return true; }
    // Bytes of the input the command may keep to print its copies.
    virtual std::uint64_t spool_limit() { return ~std::uint64_t{0}; }
    // Tells the user something the command does not stop for (a queue that prints the PDF as
    // it is, text that runs past its cell): one line of text, without its line end.
    virtual void warning(const std::string& text) = 0;
    // The code page the document is written in, when the client named one; null leaves the
    // choice to the side that draws it (its own DOLM_CODEPAGE).
    virtual const code_page* document_page() { return nullptr; }
};

// A command typed on this machine: streams given at construction (not owned), bitmap names
// already local, warnings on standard error.
class local_client : public client {
  public:
    local_client(std::istream& in, std::ostream& out);
    // Warnings go to `warnings` instead (not owned).
    local_client(std::istream& in, std::ostream& out, std::ostream& warnings)
        : in_(in), out_(out), warnings_(warnings) {}
    std::istream& input() override { return in_; }
    std::ostream& output() override { return out_; }
    std::string resolve_bitmap(const std::string& file) override;
    // Writes "attenzione: " and the text as one line.
    void warning(const std::string& text) override;

  private:
    std::istream& in_;
    std::ostream& out_;
    std::ostream& warnings_;
};

}  // namespace dolm
