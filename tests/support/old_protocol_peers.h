// Peers that speak only the 64-byte remote protocol, written from docs/protocol.md as it stood
// before the protocol grew a negotiated mode, and sharing no code with dolm's own protocol
// (their own sockets, message lines and records). They stand for every client and server of
// that generation: dolm of this version must serve the old client peer and be served by the old
// serving peer with byte-identical results.
//
// Where the document was silent, the peers do what a careful reader of it would do, noted at the
// place (old_protocol_peers.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace old_protocol {

// One message line: key, then the unescaped value.
struct line {
    std::string key;
    std::string value;
};

std::string escape(const std::string& value);

// A blocking TCP connection that reads and writes message lines. Lines longer than 64 KiB, bad
// escapes and lines without a colon throw std::runtime_error("corrupted stream").
class connection {
  public:
    explicit connection(int fd) : fd_(fd) {}
    connection(connection&& other) noexcept;
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
    connection& operator=(connection&&) = delete;

    static connection open(const std::string& host, const std::string& port);

    void send(const std::string& key, const std::string& value);
    void send_bytes(const std::string& bytes);
    // The next line; nothing when the connection ended (end of file, reset, or 20 s of silence).
    std::optional<line> read();
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::string buffer_;
    std::size_t start_ = 0;
};

// Records, as archive version 3 texts.
struct margins {
    unsigned top = 0, right = 0, bottom = 0, left = 0;
};
struct bitmap {
    std::string file;
    std::int32_t left = 0, top = 0;
    unsigned width = 0, height = 0;
};
struct print_raw_record {
    std::string printer;
    bool crlf = false;
    unsigned copies = 1;
};
struct print_record {
    std::string printer;
    unsigned lines_per_page = 66;
    unsigned copies = 1;
    int orientation = 0;
    margins page;
    unsigned char_width = 144, line_height = 240, cols = 1, rows = 1;
    int fill = 0;
    margins cell{360, 360, 360, 360};
    unsigned fit_cols = 0, fit_rows = 0;
    std::vector<bitmap> bitmaps;
};
struct bitmap_record {
    std::string file;
    std::string id;
};

std::string archive(const print_raw_record& r);
std::string archive(const print_record& r);
std::string archive(const bitmap_record& r);
// Loaders of version-3 texts; std::runtime_error for anything else.
print_raw_record load_print_raw(const std::string& text);
print_record load_print(const std::string& text);
bitmap_record load_bitmap(const std::string& text);

// ---- The client side ----

struct client_command {
    std::string key;    // "info", "print-raw" or "print"
    std::string value;  // the record's archive (empty for info)
    std::string document;
    std::vector<std::string> bitmap_files;  // the command's background file names
    std::filesystem::path current_folder;   // where relative bitmap names are resolved
};

struct client_result {
    bool done = false;  // "done" arrived; otherwise the client would report "corrupted stream"
    std::string output;
    std::vector<line> requests;         // every line the server sent, in order
    std::vector<std::string> unknown;   // keys the client answered "error" as unknown
    std::size_t longest_out_chunk = 0;  // the longest "out" value seen
};

// Connects, sends the command and serves the server's requests until "done" or the end of the
// connection, answering in order one line at a time.
client_result run_client(const std::string& host, const std::string& port,
                         const client_command& command);

// ---- The serving side ----

// What one command brought to the serving peer.
struct served_command {
    std::string key;
    std::string value;
    std::string document;                        // every byte pulled with "in"
    std::vector<std::string> bitmap_ids;         // identifiers asked, in order
    std::map<std::string, std::string> fetched;  // id -> bytes, for those transferred here
    std::size_t longest_chunk = 0;               // the longest "in"/"bitmap" answer
    bool completed = false;                      // "done" was sent
};

// A server of the old protocol on 127.0.0.1 (a port the system picks), serving connections one
// after the other on a thread of its own. It pulls the document and the background files as a
// server of that generation does and records what it received.
class serving_peer {
  public:
    struct options {
        std::string info_report = "Sistema: peer di prova\nStampanti: nessuna\n";
        bool close_on_unknown = false;  // close instead of answering an unknown command "error"
    };
    serving_peer();
    explicit serving_peer(options o);
    ~serving_peer();
    serving_peer(const serving_peer&) = delete;
    serving_peer& operator=(const serving_peer&) = delete;

    std::string port() const { return port_; }
    std::vector<served_command> commands();
    std::vector<std::string> unknown_keys();  // command keys refused, in order
    std::size_t connections();                // connections that have ended

  private:
    void accept_loop();
    void serve(connection& c);
    void serve_command(connection& c, const line& command);

    options options_;
    int listen_fd_ = -1;
    std::string port_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<served_command> commands_;
    std::vector<std::string> unknown_;
    std::map<std::string, std::string> cache_;  // its own bitmap cache: id -> bytes
    std::size_t ended_ = 0;
    std::thread thread_;
};

}  // namespace old_protocol
