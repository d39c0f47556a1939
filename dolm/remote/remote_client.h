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
#include "dolm/remote/negotiation.h"
#include "dolm/remote/remote_stream.h"

namespace dolm {

class factory;
class sockstream;
struct document_layout;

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
// stream "out"; pending output always leaves before any other request. Requests run ahead of
// their answers as the command's terms allow (request_channel). The connection and the
// services are not owned and must outlive the object. Used by the connection's thread only.
class remote_client : public client {
  public:
    remote_client(sockstream& connection, const connection_services& services);
    ~remote_client() override;

    std::istream& input() override;
    std::ostream& output() override;
    // Asks the client for the file's identifier and looks it up among this peer's entries of
    // the server's bitmap cache (with content names, among the entries shared by all), fetching
    // the file into the cache when it is new. Returns the local path of the cached copy, which
    // stays in the cache until the command ends. A file is identified once per command.
    // Failures: "impossibile accedere al file bitmap" when the client refuses or the identifier
    // has a line end or is no content name where one is due, "immagine diversa dal suo hash"
    // when more bytes come than a content name says, the cache's ("identificatore bitmap non
    // valido", "impossibile creare file in cache", "file bitmap troppo grande" (with content
    // names before the transfer), "cache delle immagini piena", the digest's and the
    // validator's), stream_error when the transfer breaks, cancelled_error when the client goes
    // while another connection's transfer of the same file is awaited; a failed transfer leaves
    // no entry.
    std::string resolve_bitmap(const std::string& file) override;
    // True when the server stops or the connection has ended (closed or reset by the client):
    // the work of a command has nobody left to serve.
    bool cancelled() override;
    // Within the server's queue list (all when the list is empty or there are no bounds).
    bool printer_allowed(const std::string& name) override;
    std::uint64_t spool_limit() override;
    // Hands the warning to the server (its log): the protocol has no message that carries it.
    void warning(const std::string& text) override;
    // The code page the client named for this command, when this server knows it.
    const code_page* document_page() override;

  private:
    friend void serve_connection(sockstream&, factory&, const connection_services&);

    // A command starts under `terms`: the document is read afresh, no file is identified yet.
    void begin_command(const link_terms& terms);
    // Work of the stream mode before the local server runs: the document is requested at once;
    // for a print (`layout` set) that has a document, its backgrounds are fetched before the
    // rest of it, so that no answer has to wait in memory behind another.
    void prepare(const document_layout* layout);
    // The command's output has all been delivered and its streams are sound; stream_error if not.
    void finish_command();
    // Takes the answers still due and returns to the 64-byte terms. False when the connection
    // ended meanwhile.
    bool end_command();
    // Sends `reason` as a "fail" line, then gives it time to arrive before the connection closes:
    // ends sending and drops what the client still sends, for at most two seconds. Errors are
    // ignored (the client may be gone).
    void send_reason(const std::string& reason) noexcept;
    bitmap_cache::handle fetch_bitmap(const std::string& file);

    sockstream& connection_;
    const connection_services& services_;
    request_channel channel_;  // before the streams, which use it until they are gone
    remote_istream in_;
    remote_ostream out_;
    // The files identified for this command, by the client's file name: their cache entries
    // stay while the command may draw them.
    std::map<std::string, bitmap_cache::handle> in_use_;
};

// Serves the commands of one accepted connection until the peer ends it: makes a remote_client
// on it (with `services`) and a local server for that client through `objects`, then executes
// "info", "print-raw" and "print", replying "done" after each, "error" to any other key, and
// "accept" to an "offer" (whose terms hold for the next command only).
// With bounds: more copies than max_copies fail ("troppe copie: N (al massimo M)"), a document
// longer than max_document_bytes fails when its reading passes the limit ("documento troppo
// grande: oltre N byte"), and a queue outside the list fails ("coda di stampa non ammessa").
// Returns when the connection ends between commands. A failing command, a malformed record, a
// broken stream or a cancelled command leaves as an exception, with no reply written (with
// "reasons" accepted, a "fail" line with its text first); the caller logs it and closes the
// connection.
void serve_connection(sockstream& connection, factory& objects,
                      const connection_services& services);

}  // namespace dolm
