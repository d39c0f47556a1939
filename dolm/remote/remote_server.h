// The client's side of a remote command: a server whose operations send the command to a print
// server and then answer that server's requests until it replies "done".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dolm/base/client.h"
#include "dolm/base/server.h"
#include "dolm/remote/negotiation.h"

namespace dolm {

class sockstream;

// How a remote command may reach its print server.
struct remote_options {
    // Opens a new connection to the same print server (the one given before is closed and not
    // used again). Empty: no second connection. Used once, after a server that closed the
    // connection on the offer without a word, to send the command again without one.
    std::function<sockstream&()> reconnect = {};
    // The code page the document is written in, named to the print server for a graphic
    // print; 0 leaves the choice to the server.
    int code_page = 0;
    // False: the command goes alone, in the 64-byte protocol, as clients before the negotiated
    // mode sent it.
    bool offer = true;
};

// Forwards info, print_raw and print over `connection`. Each command goes out with an offer of
// the negotiated mode in front of it, without waiting for an answer: a server of this version
// accepts it and the conversation streams; an older one refuses it with "error" and serves the
// command in the 64-byte protocol; one that closes without a word is asked again, without the
// offer, over a new connection. The local client's input answers "in" for print_raw and print
// only, its output takes "out" for info only (the other stream is answered "error"); background
// files are identified and opened only when the print server names one of the command's own
// background files ("error" for any other name, no file touched). Neither the
// client nor the connection is owned; both must outlive the object. A conversation that ends
// without "done" raises stream_error ("corrupted stream"), or, in the negotiated mode, the
// reason the server gave ("fail"). Single-threaded.
class remote_server : public server {
  public:
    remote_server(client& local, sockstream& connection, remote_options options = {});

    void info() override;
    void print_raw(const std::string& printer, bool crlf, unsigned copies) override;
    // Not available remotely: std::runtime_error "not supported".
    void xml(unsigned lines_per_page) override;
    void print(const std::string& printer, unsigned lines_per_page, unsigned copies,
               const document_layout& layout) override;

  private:
    enum class uses { input, output };  // the one client stream a command exposes
    struct command {
        const char* key;
        std::string record;
        uses streams;
        std::vector<std::string> bitmap_files;
        int code_page;  // named in the offer; 0: none
    };
    void run(const command& c);
    // Answers the server's requests under `terms` until "done". `first`, when set, is a line
    // already read that belongs to the conversation.
    void converse(const link_terms& terms, const command& c,
                  const std::pair<std::string, std::string>* first);

    client& client_;
    sockstream* connection_;
    remote_options options_;
};

// The identifier of one version of one client file: "<" + its complete path (made absolute
// against the current folder and lexically normalised) + "><" + its last modification time in
// UTC as YYYYMMDDhhmmss + ">". A file whose time cannot be read raises the file-system error.
std::string bitmap_identifier(const std::string& file);

// A print server's reason made fit for a terminal: control characters (C0, DEL and, in UTF-8,
// C1) and malformed UTF-8 become "?", and the text is cut at 1000 bytes.
std::string printable_reason(std::string_view text);

}  // namespace dolm
