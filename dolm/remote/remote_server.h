// The client's side of a remote command: a server whose operations send the command to a print
// server and then answer that server's requests until it replies "done".
#pragma once

#include <string>
#include <vector>

#include "dolm/base/client.h"
#include "dolm/base/server.h"

namespace dolm {

class sockstream;

// Forwards info, print_raw and print over `connection`. The local client's input answers "in"
// for print_raw and print only, its output takes "out" for info only (the other stream is
// answered "error"); background files are identified and opened only when the print server
// names one of the command's own background files ("error" for any other name, no file touched).
// Neither the client nor the connection is owned; both must outlive the object. A conversation
// that ends without "done" raises stream_error ("corrupted stream"). Single-threaded.
class remote_server : public server {
  public:
    remote_server(client& local, sockstream& connection);

    void info() override;
    void print_raw(const std::string& printer, bool crlf, unsigned copies) override;
    // Not available remotely: std::runtime_error "not supported".
    void xml(unsigned lines_per_page) override;
    void print(const std::string& printer, unsigned lines_per_page, unsigned copies,
               const document_layout& layout) override;

  private:
    enum class uses { input, output };  // the one client stream a command exposes
    void run_conversation(uses streams, const std::vector<std::string>& bitmap_files);

    client& client_;
    sockstream& connection_;
};

// The identifier of one version of one client file: "<" + its complete path (made absolute
// against the current folder and lexically normalised) + "><" + its last modification time in
// UTC as YYYYMMDDhhmmss + ">". A file whose time cannot be read raises the file-system error.
std::string bitmap_identifier(const std::string& file);

}  // namespace dolm
