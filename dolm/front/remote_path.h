// The front end's remote path: connect a socket stream to a print server and build the server
// object that forwards the command over it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace dolm {

class client;
class factory;
class server;
class sockstream;

// Owns the command's socket stream; empty until the remote path connects it.
class remote_connection {
  public:
    remote_connection();
    ~remote_connection();
    remote_connection(const remote_connection&) = delete;
    remote_connection& operator=(const remote_connection&) = delete;
    // Flushes and closes the connection.
    void reset();
    sockstream* stream() { return stream_.get(); }

  private:
    friend std::unique_ptr<server> connect_remote_server(factory&, client&, const std::string&,
                                                         const std::string&, remote_connection&,
                                                         std::chrono::seconds, int);
    std::unique_ptr<sockstream> stream_;
};

// Connects `connection` to host:port and returns a remote server for `c` on it. A print server
// that stays silent for `timeout` (the DOLM_CLIENT_TIMEOUT setting) ends the command.
// `code_page`, when not 0, is the code page the user set for the document, named to the print
// server for a graphic print. Should the server close the connection on the offer without a
// word, the server object connects again once, alone. Failures raise socket_error with the
// failing call's name.
std::unique_ptr<server> connect_remote_server(factory& objects, client& c, const std::string& host,
                                              const std::string& port,
                                              remote_connection& connection,
                                              std::chrono::seconds timeout, int code_page = 0);

}  // namespace dolm
