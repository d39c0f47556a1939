// The old-protocol peers (old_protocol_peers.h), from docs/protocol.md of the 64-byte protocol.
//
// Points the document left open, and what these peers do there:
// - A read request after the end of a stream: answered "ok" with an empty value again.
// - "out" with an empty value is a read request on a written stream ("error"); "in" or "bitmap"
//   with a value is a write on a read stream ("error").
// - A background file the client cannot open or stat when asked: the client ends the connection
//   (the command ends on the client, as a client-side failure).
// - The serving peer pulls the first chunk of the document, then resolves the backgrounds of the
//   record in order, then pulls the rest, as the document's sample conversation shows.
// - A server closes on a failed command without a reply; so does this one.
#include "tests/support/old_protocol_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace old_protocol {

namespace {

constexpr std::size_t chunk = 64;
constexpr std::size_t max_line = 64 * 1024;
// Applies to one wait for data, so it starts again whenever bytes arrive; a slow but steady peer
// is not cut off.
constexpr int silence_ms = 20000;

[[noreturn]] void corrupted() {
    throw std::runtime_error("corrupted stream");
}

// With lingering on and a time of zero, close() resets the connection at once, drops unsent data
// and leaves no TIME_WAIT state behind. Whatever must reach the other end has to be read there
// before the close.
void linger_zero(int fd) {
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

std::string unescape(const std::string& raw) {
    std::string value;
    value.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            value += raw[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the value has none
        // and is an error.
        if (++i == raw.size()) corrupted();
        switch (raw[i]) {
            case '\\':
                value += '\\';
                break;
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            default:
                corrupted();
        }
    }
    return value;
}

// ---- Archive version 3 ----

std::string str(const std::string& s) {
    // The length comes first, so the string may hold spaces: "my lp" becomes "5 my lp", and an
    // empty string becomes "0 " with the trailing space kept.
    return std::to_string(s.size()) + " " + s;
}

// The order is top, right, bottom, left, and read_margins() must read it the same way.
std::string margins_text(const margins& m) {
    return std::to_string(m.top) + " " + std::to_string(m.right) + " " + std::to_string(m.bottom) +
           " " + std::to_string(m.left);
}

// 22 is the length of the name that follows, the same form str() writes.
const std::string header = "22 serialization::archive 3";
// The pair of zeros that goes before a class's first object; tokens::class_info() demands exactly
// these.
const std::string ci = "0 0";

// Reads the tokens of a version-3 text: exactly one space between tokens.
class tokens {
  public:
    // The text is held by reference and must outlive this object. Reading starts just behind the
    // header, on the space before the first token, which is where word() and string() expect to
    // be.
    explicit tokens(const std::string& text) : text_(text) {
        if (text_.compare(0, header.size(), header) != 0) throw std::runtime_error("not v3");
        pos_ = header.size();
    }
    // Takes the separator first and stops on the next one without consuming it, so calls can
    // follow one another. Two spaces in a row give an empty token and are refused.
    std::string word() {
        if (pos_ >= text_.size() || text_[pos_] != ' ') throw std::runtime_error("separator");
        const std::size_t begin = ++pos_;
        while (pos_ < text_.size() && text_[pos_] != ' ') ++pos_;
        if (pos_ == begin) throw std::runtime_error("empty token");
        return text_.substr(begin, pos_ - begin);
    }
    long long number() {
        const std::string w = word();
        std::size_t used = 0;
        const long long n = std::stoll(w, &used);
        // stoll stops quietly at the first character that is not a digit: "12x" gives 12 with used
        // at 2, and the comparison with the length 3 refuses it.
        if (used != w.size()) throw std::runtime_error("number");
        return n;
    }
    unsigned uint() {
        const long long n = number();
        // Checked while still a long long, because the cast would turn -1 into 4294967295.
        if (n < 0 || n > 4294967295LL) throw std::runtime_error("range");
        return static_cast<unsigned>(n);
    }
    void class_info() {
        if (number() != 0 || number() != 0) throw std::runtime_error("class info");
    }
    // Cannot use word() for the content, as the bytes may contain spaces; the length alone decides
    // where the string ends.
    std::string string() {
        const auto size = static_cast<std::size_t>(uint());
        // Exactly one separator byte, then the raw bytes.
        if (pos_ >= text_.size() || text_[pos_] != ' ') throw std::runtime_error("separator");
        ++pos_;
        // pos_ is at most the size of the text here, so the subtraction cannot wrap. Comparing
        // this way also avoids adding an untested length to pos_.
        if (text_.size() - pos_ < size) throw std::runtime_error("string");
        std::string s = text_.substr(pos_, size);
        pos_ += size;
        return s;
    }
    void end() {
        // An empty last string leaves its separator space as the last byte.
        if (pos_ == text_.size() - 1 && text_.back() == ' ') ++pos_;
        if (pos_ != text_.size()) throw std::runtime_error("text after the record");
    }
    margins read_margins() {
        margins m;
        m.top = uint();
        m.right = uint();
        m.bottom = uint();
        m.left = uint();
        return m;
    }

  private:
    const std::string& text_;
    std::size_t pos_ = 0;
};

// Answers read requests from a whole byte string, 64 bytes at a time.
struct read_stream {
    std::string bytes;
    std::size_t pos = 0;
    // At the end pos equals the size, for which substr gives an empty string instead of throwing.
    // 150 bytes come out as 64, 64, 22 and then empty on each further call.
    std::string next() {
        const std::string piece = bytes.substr(pos, chunk);
        pos += piece.size();
        return piece;
    }
};

// False means the file could not be opened; an empty file gives true and empty bytes.
bool read_whole(const std::filesystem::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
    return true;
}

// "<" complete path "><" modification time in UTC ">".
std::optional<std::string> bitmap_id(const std::filesystem::path& folder, const std::string& file) {
    // An absolute file name replaces the folder in the join. The path is then tidied as text,
    // without looking at the disk, so "a/../b" becomes "b" even where a is a symbolic link.
    const std::filesystem::path complete = (folder / file).lexically_normal();
    struct stat st {};
    if (::stat(complete.c_str(), &st) != 0) return std::nullopt;
    std::tm utc{};
    gmtime_r(&st.st_mtime, &utc);
    char stamp[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. A modification time of 0
    // gives 19700101000000.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return "<" + complete.string() + "><" + stamp + ">";
}

}  // namespace

std::string escape(const std::string& value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (const char c : value) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

// ---- connection ----

connection::connection(connection&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), start_(other.start_) {
    // Leaves the moved-from object without a descriptor, so its destructor does not close the
    // socket the new one owns.
    other.fd_ = -1;
}

connection::~connection() {
    if (fd_ >= 0) {
        linger_zero(fd_);
        ::close(fd_);
    }
}

connection connection::open(const std::string& host, const std::string& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    // Takes ownership before the steps that can fail, so the throws below close the socket through
    // the destructor.
    connection c(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    // Accepts a numeric IPv4 address only; a host name such as "localhost" ends in the exception.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("address");
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    return c;
}

void connection::send_bytes(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take just part of the bytes, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the whole process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("send");
        sent += static_cast<std::size_t>(n);
    }
}

void connection::send(const std::string& key, const std::string& value) {
    // The key goes out as it is, so it must hold neither a colon nor a line end; the value may
    // hold both.
    send_bytes(key + ":" + escape(value) + "\n");
}

// Hands out a line from the buffer if a whole one is there and receives more only when it is not,
// so several lines arriving in one block come out one per call. Bytes of an unfinished line are
// dropped when the connection ends.
std::optional<line> connection::read() {
    for (;;) {
        const std::size_t lf = buffer_.find('\n', start_);
        if (lf != std::string::npos) {
            if (lf - start_ > max_line) corrupted();
            const std::string raw = buffer_.substr(start_, lf - start_);
            start_ = lf + 1;
            // The first colon parts key from value, so "out:a:b" has the key "out" and the value
            // "a:b".
            const std::size_t colon = raw.find(':');
            if (colon == std::string::npos) corrupted();
            return line{raw.substr(0, colon), unescape(raw.substr(colon + 1))};
        }
        // No line end so far: without this limit a peer that never sends one would make the buffer
        // grow without bound.
        if (buffer_.size() - start_ > max_line) corrupted();
        // Lines already handed out are removed only now, before more data is added, rather than
        // after each line. start_ must return to 0 with them.
        buffer_.erase(0, start_);
        start_ = 0;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, silence_ms) <= 0) return std::nullopt;
        char block[4096];
        const ssize_t n = ::recv(fd_, block, sizeof block, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // end of file or reset: the connection ended
        buffer_.append(block, static_cast<std::size_t>(n));
    }
}

// ---- records ----

std::string archive(const print_raw_record& r) {
    // For printer "lp", crlf set and 2 copies, the text is the header followed by " 0 0 2 lp 1 2".
    return header + " " + ci + " " + str(r.printer) + " " + (r.crlf ? "1" : "0") + " " +
           std::to_string(r.copies);
}

// Fields go out by position, without names, so load_print() has to read them in exactly this
// order. A field added or moved here must change there too.
std::string archive(const print_record& r) {
    std::string t = header + " " + ci + " " + str(r.printer) + " " +
                    std::to_string(r.lines_per_page) + " " + std::to_string(r.copies);
    // Orientation and page are nested objects with their own class information; the plain numbers
    // around them have none.
    t += " " + ci + " " + std::to_string(r.orientation);
    t += " " + ci + " " + margins_text(r.page);
    t += " " + std::to_string(r.char_width) + " " + std::to_string(r.line_height) + " " +
         std::to_string(r.cols) + " " + std::to_string(r.rows) + " " + std::to_string(r.fill);
    t += " " + margins_text(r.cell);
    t += " " + std::to_string(r.fit_cols) + " " + std::to_string(r.fit_rows);
    t += " " + ci + " " + std::to_string(r.bitmaps.size());
    for (std::size_t i = 0; i < r.bitmaps.size(); ++i) {
        const bitmap& b = r.bitmaps[i];
        // The class information of a bitmap stands before the first one only, as later objects of
        // the same class do not repeat it. An empty list writes just the count 0.
        if (i == 0) t += " " + ci;
        t += " " + str(b.file) + " " + std::to_string(b.left) + " " + std::to_string(b.top) + " " +
             std::to_string(b.width) + " " + std::to_string(b.height);
    }
    return t;
}

// Also used for a question with the id still empty; the text then ends in "0 " and string() reads
// it back as an empty id.
std::string archive(const bitmap_record& r) {
    return header + " " + ci + " " + str(r.file) + " " + str(r.id);
}

print_raw_record load_print_raw(const std::string& text) {
    tokens t(text);
    print_raw_record r;
    t.class_info();
    r.printer = t.string();
    const unsigned crlf = t.uint();
    // The flag is written as 0 or 1, so a larger number means the text is not this record.
    if (crlf > 1) throw std::runtime_error("bool");
    r.crlf = crlf == 1;
    r.copies = t.uint();
    t.end();
    return r;
}

// Mirrors archive(print_record) field by field. A text with a field too few fails in word() or
// string(), one with something left over in end().
print_record load_print(const std::string& text) {
    tokens t(text);
    print_record r;
    t.class_info();
    r.printer = t.string();
    r.lines_per_page = t.uint();
    r.copies = t.uint();
    t.class_info();
    // Read with number() because orientation, like fill and the bitmap offsets below, is signed
    // and uint() would refuse a negative value.
    r.orientation = static_cast<int>(t.number());
    t.class_info();
    r.page = t.read_margins();
    r.char_width = t.uint();
    r.line_height = t.uint();
    r.cols = t.uint();
    r.rows = t.uint();
    r.fill = static_cast<int>(t.number());
    r.cell = t.read_margins();
    r.fit_cols = t.uint();
    r.fit_rows = t.uint();
    t.class_info();
    // Nothing is reserved from the count, so one larger than the bitmaps present fails at the
    // first missing token instead of asking for a huge block of memory.
    const unsigned count = t.uint();
    for (unsigned i = 0; i < count; ++i) {
        // Must match the writer, which puts class information before the first bitmap alone.
        if (i == 0) t.class_info();
        bitmap b;
        b.file = t.string();
        b.left = static_cast<std::int32_t>(t.number());
        b.top = static_cast<std::int32_t>(t.number());
        b.width = t.uint();
        b.height = t.uint();
        r.bitmaps.push_back(b);
    }
    t.end();
    return r;
}

bitmap_record load_bitmap(const std::string& text) {
    tokens t(text);
    bitmap_record r;
    t.class_info();
    r.file = t.string();
    r.id = t.string();
    t.end();
    return r;
}

// ---- client ----

client_result run_client(const std::string& host, const std::string& port,
                         const client_command& command) {
    client_result result;
    // Connecting and sending the command stand outside the try, so a failure there reaches the
    // caller as an exception; a failure in the conversation below only leaves done false.
    connection c = connection::open(host, port);
    c.send(command.key, command.value);
    read_stream document{command.document};
    // Empty until the first "bitmap-open". It outlives a single request, because each "bitmap"
    // request takes the next 64 bytes from it.
    std::optional<read_stream> opened;
    try {
        while (const auto request = c.read()) {
            // Noted before it is looked at, so the list also holds the closing "done" or "error"
            // and requests that are refused.
            result.requests.push_back(*request);
            const std::string& key = request->key;
            const std::string& value = request->value;
            if (key == "done") {
                result.done = true;
                break;
            }
            if (key == "error") break;  // the server refused the command
            // The default answer is "ok" with an empty value, which is the full reply to "out" and
            // "bitmap-open"; the branches change only what differs.
            std::string answer_key = "ok";
            std::string answer;
            if (key == "in") {
                // The value decides the direction: an empty one asks for data, any other would be
                // a write to the document.
                if (value.empty()) {
                    answer = document.next();
                } else {
                    answer_key = "error";
                }
            } else if (key == "out") {
                if (value.empty()) {
                    answer_key = "error";
                } else {
                    result.output += value;
                    result.longest_out_chunk = std::max(result.longest_out_chunk, value.size());
                }
            } else if (key == "bitmap") {
                // A "bitmap" request before a file was opened is refused like a write.
                if (!opened || !value.empty()) {
                    answer_key = "error";
                } else {
                    answer = opened->next();
                }
            } else if (key == "bitmap-id" || key == "bitmap-open") {
                // A malformed record throws here and ends the command through the catch, without
                // an answer.
                bitmap_record record = load_bitmap(value);
                bool named = false;
                // The name must equal one of the command's own background names, character for
                // character. Otherwise the answer is "error" and the file is not looked at.
                for (const auto& file : command.bitmap_files) named = named || file == record.file;
                if (!named) {
                    answer_key = "error";
                } else if (key == "bitmap-id") {
                    const auto id = bitmap_id(command.current_folder, record.file);
                    if (!id) break;  // a client-side failure ends the command
                    // The answer is the question's record with the identifier filled in, so the
                    // file name goes back unchanged.
                    record.id = *id;
                    answer = archive(record);
                } else {
                    read_stream file;
                    if (!read_whole(command.current_folder / record.file, file.bytes)) break;
                    // Replaces a file opened earlier and starts at its first byte. The content was
                    // read whole, so later changes on disk do not affect the transfer.
                    opened = file;
                }
            } else {
                result.unknown.push_back(key);
                answer_key = "error";
            }
            // The single place that answers: one reply for each request that did not leave the
            // loop.
            c.send(answer_key, answer);
        }
    } catch (const std::exception&) {
        result.done = false;  // a corrupted stream ends the command
    }
    return result;
}

// ---- serving side ----

serving_peer::serving_peer() : serving_peer(options{}) {}

// Binds port 0, so the system picks a free one, and listens before the constructor returns.
// Clients may therefore connect to port() at once, even if the thread has not reached its first
// accept.
serving_peer::serving_peer(options o) : options_(std::move(o)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
        throw std::runtime_error("serving peer: listen");
    }
    // The address still holds port 0; the chosen number has to be asked from the socket.
    socklen_t size = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = std::to_string(ntohs(address.sin_port));
    // Started last, because the thread uses the descriptor and the options from its first step.
    thread_ = std::thread([this] { accept_loop(); });
}

// An idle thread sees stop_ within about 20 ms. One that is serving sees it only after that
// connection ends, which with a silent client takes up to 20 s, so close the clients first. The
// descriptor is closed after the join because the thread still polls it.
serving_peer::~serving_peer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
}

// Returns a copy made under the lock, since the serving thread may add to the list at the same
// time.
std::vector<served_command> serving_peer::commands() {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
}

std::vector<std::string> serving_peer::unknown_keys() {
    std::lock_guard<std::mutex> hold(lock_);
    return unknown_;
}

std::size_t serving_peer::connections() {
    std::lock_guard<std::mutex> hold(lock_);
    return ended_;
}

void serving_peer::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The short wait lets the loop look at stop_ again; a plain accept would block until the
        // next client came.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        {
            connection c(fd);
            linger_zero(fd);
            serve(c);
        }  // closed here, before the end is counted
        std::lock_guard<std::mutex> hold(lock_);
        ++ended_;
    }
}

// Keeps the connection open for more commands after one succeeds. It returns when the client ends
// the connection, when a command throws, or on an unknown key if close_on_unknown is set; the
// caller then closes.
void serving_peer::serve(connection& c) {
    try {
        while (const auto command = c.read()) {
            if (command->key == "info" || command->key == "print-raw" || command->key == "print") {
                serve_command(c, *command);
                continue;
            }
            {
                std::lock_guard<std::mutex> hold(lock_);
                unknown_.push_back(command->key);
            }
            if (options_.close_on_unknown) return;
            c.send("error", "");
        }
    } catch (const std::exception&) {
        // A failed command closes the connection without a reply.
    }
}

// Plays the server's part of one command: it sends requests, checks the answers and collects what
// arrives in served. That is added to commands_ exactly once, whether the command succeeds or
// fails.
void serving_peer::serve_command(connection& c, const line& command) {
    served_command served;
    served.key = command.key;
    served.value = command.value;
    // One request and its answer; anything but "ok" ends the command.
    auto exchange = [&c](const std::string& key, const std::string& value) {
        c.send(key, value);
        const auto answer = c.read();
        // An ended connection and a refusal are treated alike: both throw, which unwinds to
        // serve() and closes the connection.
        if (!answer || answer->key != "ok") corrupted();
        return answer->value;
    };
    // Fetches one piece and returns false on the empty one that marks the end. A document of 130
    // bytes takes four requests: 64, 64, 2 and 0 bytes.
    auto pull = [&](const std::string& key, std::string& into) {
        const std::string piece = exchange(key, "");
        if (piece.size() > chunk) corrupted();
        served.longest_chunk = std::max(served.longest_chunk, piece.size());
        into += piece;
        return !piece.empty();
    };
    auto record = [&] {
        std::lock_guard<std::mutex> hold(lock_);
        commands_.push_back(served);
    };
    try {
        if (command.key == "info") {
            // A report of 100 bytes goes out as 64 and 36. An empty one sends no "out" at all,
            // since an empty value would be a read request.
            for (std::size_t at = 0; at < options_.info_report.size(); at += chunk) {
                exchange("out", options_.info_report.substr(at, chunk));
            }
        } else if (command.key == "print-raw") {
            // Called for its check alone: a malformed record throws before anything is requested.
            load_print_raw(command.value);
            while (pull("in", served.document)) {
            }
        } else {
            const print_record parms = load_print(command.value);
            // False when the document is empty. The result is kept for the last loop, so the end
            // of the stream is not asked for a second time.
            bool more = pull("in", served.document);
            for (const bitmap& b : parms.bitmaps) {
                // The identifier goes out empty and comes back filled in by the client; it then
                // serves as the cache key.
                const bitmap_record asked =
                    load_bitmap(exchange("bitmap-id", archive(bitmap_record{b.file, ""})));
                // Noted before the cache is consulted, so a background used twice in a command
                // appears twice here but is transferred once.
                served.bitmap_ids.push_back(asked.id);
                bool cached;
                {
                    // The cache lasts as long as the peer and is shared by its connections, so a
                    // later client with the same identifier is not asked for the bytes. The lock
                    // ends before the transfer, so commands() does not wait on the network.
                    std::lock_guard<std::mutex> hold(lock_);
                    cached = cache_.count(asked.id) != 0;
                }
                if (cached) continue;
                exchange("bitmap-open", archive(asked));
                std::string bytes;
                while (pull("bitmap", bytes)) {
                }
                // Reached only after the empty last piece, so a transfer that breaks off leaves
                // nothing in fetched or in the cache.
                served.fetched[asked.id] = bytes;
                std::lock_guard<std::mutex> hold(lock_);
                cache_[asked.id] = bytes;
            }
            while (more && pull("in", served.document)) {
            }
        }
    } catch (...) {
        // Keeps what had arrived, with completed still false, then passes the exception on to
        // serve().
        record();
        throw;
    }
    // Recorded before the reply, so a client that has its reply finds the record complete.
    served.completed = true;
    record();
    // Outside the try on purpose: a failed send here must not reach the catch and record the
    // command a second time.
    c.send("done", "");
}

}  // namespace old_protocol
