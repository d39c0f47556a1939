// The print server's side of one connection: the client whose document, output and background
// files live on the far side, and the loop that executes the commands it sends.
#pragma once

#include <iosfwd>
#include <string>

#include "dolm/base/client.h"
#include "dolm/remote/remote_stream.h"

namespace dolm {

class factory;
class sockstream;

// A client on an accepted connection. input() is the remote stream "in", output() the remote
// stream "out" (which the connection is tied to, so pending output always precedes any other
// traffic). The connection is not owned and must outlive the object. Used by the connection's
// thread only.
class remote_client : public client {
  public:
    explicit remote_client(sockstream& connection);
    ~remote_client() override;

    std::istream& input() override;
    std::ostream& output() override;
    // Asks the client for the file's identifier and, under the process-wide cache mutex, looks
    // it up in the bitmap cache, fetching the file into the cache when it is new. Returns the
    // local path of the cached copy. Failures: "impossibile accedere al file bitmap" when the
    // client refuses or the identifier is unusable, "impossibile creare file in cache",
    // stream_error when the transfer breaks; a failed transfer leaves no cache entry.
    // REQUIRES: bitmap_cache::init has been called.
    std::string resolve_bitmap(const std::string& file) override;

  private:
    sockstream& connection_;
    remote_istream in_;
    remote_ostream out_;
};

// Serves the commands of one accepted connection until the peer ends it: makes a remote_client
// on it and a local server for that client through `objects`, then executes "info", "print-raw"
// and "print", replying "done" after each, and "error" to any other key. Returns when the
// connection ends between commands. A failing command, a malformed record or a broken stream
// leaves as an exception, with no reply written; the caller logs it and closes the connection.
void serve_connection(sockstream& connection, factory& objects);

}  // namespace dolm
