// The print server's side of one connection: the client whose document, output and background
// files live on the far side, and the loop that executes the commands it sends.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "dolm/base/client.h"
#include "dolm/remote/bitmap_cache.h"
#include "dolm/remote/remote_stream.h"

namespace dolm {

class factory;
class sockstream;

// What one command of a remote client may use and cost.
struct command_bounds {
    // The print queues a remote client may see and use (compared without regard to case);
    // empty: all.
    std::vector<std::string> queues;
    // Copies above this are refused.
    unsigned max_copies = 9999;
    // Bytes of the document read for one command; past it the command fails.
    std::uint64_t max_document_bytes = std::uint64_t{256} << 20;
    // Bytes of the document kept to print its copies.
    std::uint64_t max_spool_bytes = std::uint64_t{256} << 20;
};

// What the commands of one connection use of the server that runs them.
struct connection_services {
    // The server's bitmap cache, shared by all its connections (thread-safe).
    bitmap_cache& cache;
    // True once the server is stopping; empty when nothing stops it but the connection's end.
    // Called from the connection's thread.
    std::function<bool()> stopping = {};
    // The peer's address: the old protocol's bitmap identifiers are the peer's own words, so
    // its cache entries are kept apart from every other address's.
    std::string peer = {};
    // The bounds of each command; null: none (a test's serving side).
    const command_bounds* bounds = nullptr;
    // Called when a command has been answered (the server starts the next one's deadline).
    std::function<void()> command_done = {};
    // Records a warning of a command (one line of text); empty: warnings are dropped. Called
    // from the connection's thread.
    std::function<void(const std::string&)> warn = {};
};

// A client on an accepted connection. input() is the remote stream "in", output() the remote
// stream "out" (which the connection is tied to, so pending output always precedes any other
// traffic). The connection and the services are not owned and must outlive the object. Used by
// the connection's thread only.
class remote_client : public client {
  public:
    remote_client(sockstream& connection, const connection_services& services);
    ~remote_client() override;

    std::istream& input() override;
    std::ostream& output() override;
    // Asks the client for the file's identifier and looks it up among this peer's entries of
    // the server's bitmap cache, fetching the file into the cache when it is new. Returns the
    // local path of the cached copy, which stays in the cache while this object lives.
    // Failures: "impossibile accedere al file bitmap" when the client refuses or the identifier
    // has a line end, the cache's ("identificatore bitmap non valido", "impossibile creare file
    // in cache", "file bitmap troppo grande", "cache delle immagini piena", the validator's),
    // stream_error when the transfer breaks, cancelled_error when the client goes while another
    // connection's transfer of the same file is awaited; a failed transfer leaves no entry.
    std::string resolve_bitmap(const std::string& file) override;
    // True when the server stops or the connection has ended (closed or reset by the client):
    // the work of a command has nobody left to serve.
    bool cancelled() override;
    // Within the server's queue list (all when the list is empty or there are no bounds).
    bool printer_allowed(const std::string& name) override;
    std::uint64_t spool_limit() override;
    // Hands the warning to the server (its log): the protocol has no message that carries it.
    void warning(const std::string& text) override;

  private:
    sockstream& connection_;
    const connection_services& services_;
    remote_istream in_;
    remote_ostream out_;
    std::map<std::string, bitmap_cache::handle> in_use_;  // by the client's file name
};

// Serves the commands of one accepted connection until the peer ends it: makes a remote_client
// on it (with `services`) and a local server for that client through `objects`, then executes
// "info", "print-raw" and "print", replying "done" after each, and "error" to any other key.
// With bounds: more copies than max_copies fail ("troppe copie: N (al massimo M)"), a document
// longer than max_document_bytes fails when its reading passes the limit ("documento troppo
// grande: oltre N byte"), and a queue outside the list fails ("coda di stampa non ammessa").
// Returns when the connection ends between commands. A failing command, a malformed record, a
// broken stream or a cancelled command leaves as an exception, with no reply written; the caller
// logs it and closes the connection.
void serve_connection(sockstream& connection, factory& objects,
                      const connection_services& services);

}  // namespace dolm
