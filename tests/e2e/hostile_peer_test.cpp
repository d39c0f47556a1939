// The built dolm as a print server under faulty and hostile peers: each row of the table is a
// small scripted peer that misbehaves in one way from other loopback addresses (127.0.0.2,
// 127.0.0.3 ...), which stand for other hosts. For each, the server's memory, threads and CPU
// must stay bounded, the attacker's cost must stay its own, a normal client (the real dolm -h,
// from 127.0.0.1) must be served within 2 s during the attack and after it, and "dolm -stop"
// must end the server promptly while the attack runs.
// Prints the figures of every attack (peak memory growth, normal client latency, stop time).
// Bounded: every peer sends a fixed amount, every wait has a limit.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/base/records.h"
#include "dolm/platform/socket_handle.h"
#include "dolm/remote/archive.h"
#include "dolm/remote/message.h"
#include "dolm/remote/remote_server.h"
#include "dolm/remote/sockstream.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/connect_from.h"
#include "tests/support/loopback.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using test_support::background_process;
using test_support::process_options;
using test_support::process_result;
namespace fs = std::filesystem;

// The settings the server runs with in these tests: short enough that the table runs in a few
// seconds per row, the same mechanisms as the defaults.
constexpr int idle_timeout_s = 3;
constexpr int max_connections = 20;
constexpr long decode_budget = 96L << 20;

double ms_since(clock_type::time_point begun) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - begun).count();
}

using test_support::free_port;

// A field of /proc/PID/status in its unit (kB for memory), or -1.
long status_field(int pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return -1;
}

// CPU time used by the process so far, in clock ticks.
long cpu_ticks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
}

// An RLE8 BMP of `side` x `side` pixels in about 270 KB: rows of runs of 255 pixels of colour
// 0, as many as make the file plausible for its size, then the end of the bitmap. Decoding it
// allocates side * side pixels.
std::string rle_bomb(int side) {
    std::string rows;
    while (rows.size() < 270000) {
        for (int left = side; left > 0; left -= 255) {
            rows += static_cast<char>(std::min(left, 255));
            rows += '\0';
        }
        rows += std::string("\0\0", 2);
    }
    rows += std::string("\0\1", 2);
    std::string b;
    auto put16 = [&](unsigned v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8 & 0xFF);
    };
    auto put32 = [&](unsigned v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const unsigned offset = 14 + 40 + 256 * 4;
    b += "BM";
    put32(offset + static_cast<unsigned>(rows.size()));
    put32(0);
    put32(offset);
    put32(40);
    put32(static_cast<unsigned>(side));
    put32(static_cast<unsigned>(side));
    put16(1);
    put16(8);
    put32(1);  // RLE8
    put32(static_cast<unsigned>(rows.size()));
    put32(3780);
    put32(3780);
    put32(256);
    put32(0);
    for (unsigned i = 0; i < 256; ++i) put32(i * 0x010101U);
    return b + rows;
}

// A peer that plays the client's side of a print command with one background, scripted:
// `on_bitmap` answers each "bitmap" request of the opened file (false: silence from then on).
// With an offer it speaks the negotiated mode (its identifiers are then content names).
struct print_peer {
    std::function<bool(dolm::sockstream&, int request)> on_bitmap;  // false: stop answering
    unsigned copies = 1;
    bool raw = false;
    bool vanish_after_document = false;
    std::string printer = test_support::private_cupsd::raw_queue;
    // The answer to the n-th "in" request (empty: the end of the document).
    std::function<std::string(int)> document = [](int n) {
        return n == 0 ? std::string("page one\n") : std::string();
    };
    // The identifier given for the n-th "bitmap-id" request; empty: one of this peer's own.
    std::function<std::string(int)> bitmap_id = {};
    std::function<void(dolm::print_parms&)> adjust = {};
    std::string* ended = nullptr;  // receives the key that ended the conversation
    std::string offer;             // empty: the 64-byte protocol
};

// The offer of a client of this version.
const std::string full_offer = "stream=32760 window=64 reasons content-names";

// Runs a scripted print on a connection from `source` until the conversation ends, the script
// stops, or `limit` passes. Every failure of the connection ends it quietly.
void run_print_peer(const std::string& source, const std::string& port, const print_peer& script,
                    std::chrono::milliseconds limit, std::atomic<bool>& engaged) {
    const auto deadline = clock_type::now() + limit;
    std::string last = "<end>";
    try {
        dolm::sockstream s;
        test_support::connect_from(s.socket(), source, port);
        if (!script.offer.empty()) dolm::write_message(s, "offer", script.offer);
        if (script.raw) {
            dolm::write_message(
                s, "print-raw",
                dolm::save_record(dolm::print_raw_parms{script.printer, false, script.copies}));
        } else {
            dolm::print_parms parms;
            parms.printer = script.printer;
            parms.copies = script.copies;
            parms.layout.bitmaps.push_back({"attack.bmp", 0, 0, 1440, 1440});
            if (script.adjust) script.adjust(parms);
            dolm::write_message(s, "print", dolm::save_record(parms));
        }
        s.flush();
        int document = 0, ids = 0, bitmaps = 0;
        std::string key, value;
        while (clock_type::now() < deadline && dolm::read_message(s, key, value)) {
            if (key == "in") {
                dolm::write_message(s, "ok", script.document(document++));
                s.flush();
                engaged = true;
                // Once the document has been read whole (the server asks no more), the printing
                // of copies begins: vanish then (the zero-linger close resets the connection).
                if (document >= 2 && script.vanish_after_document && s.rdbuf()->in_avail() == 0 &&
                    !s.socket().wait_readable(300ms)) {
                    return;
                }
            } else if (key == "bitmap-id") {
                dolm::bitmap_parms parms;
                dolm::load_record(value, parms);
                const int n = ids++;
                parms.id = script.bitmap_id ? script.bitmap_id(n)
                                            : "<attack-" + std::to_string(getpid()) + "-" +
                                                  std::to_string(std::hash<std::thread::id>{}(
                                                      std::this_thread::get_id())) +
                                                  "><20260101000000>";
                dolm::write_message(s, "ok", dolm::save_record(parms));
                s.flush();
            } else if (key == "accept") {
                continue;  // the terms: nothing to answer
            } else if (key == "bitmap-open") {
                bitmaps = 0;
                dolm::write_message(s, "ok", "");
                s.flush();
            } else if (key == "bitmap") {
                engaged = true;
                if (!script.on_bitmap(s, bitmaps++)) {
                    // Silence from here on; what the server still sends (its requests in
                    // flight) is read and dropped until it closes the connection.
                    s.flush();
                    char drop[4096];
                    while (clock_type::now() < deadline) {
                        if (!s.socket().wait_readable(50ms)) continue;
                        if (s.socket().receive(drop, sizeof drop) == 0) break;
                    }
                    return;
                }
                s.flush();
            } else if (key == "done") {
                last = key;
                break;
            } else {
                dolm::write_message(s, "error", "");
                s.flush();
            }
        }
    } catch (const std::exception&) {
        // The server ended the connection: that is what a bounded server does.
    }
    if (script.ended != nullptr) *script.ended = last;
    engaged = true;
}

// A "bitmap" answerer that serves `bytes` in chunks of the protocol's 64.
std::function<bool(dolm::sockstream&, int)> serves(std::shared_ptr<const std::string> bytes) {
    return [bytes](dolm::sockstream& s, int request) {
        const std::size_t at = static_cast<std::size_t>(request) * 64;
        dolm::write_message(s, "ok", at < bytes->size() ? bytes->substr(at, 64) : "");
        return true;
    };
}

struct attack_context {
    bool first_run = true;             // the second run is cut short by -stop
    std::string source = "127.0.0.2";  // the attacker's address; normal clients use 127.0.0.1
    // What the attack saw, for the row's check (first run only).
    std::shared_ptr<std::vector<std::string>> outcome =
        std::make_shared<std::vector<std::string>>();
    std::string port;
    fs::path dir;
    std::string dolm;
    std::map<std::string, std::string> env;
    // Ready once the test no longer needs the attack held (its measures are taken): an attack
    // that holds its connections holds them until then.
    std::shared_future<void> measured;
};

struct attack {
    const char* name;
    // Runs the attack; sets `engaged` once it has reached the server; returns when done.
    std::function<void(const attack_context&, std::atomic<bool>& engaged)> run;
    long max_growth_kb;           // bound on the server's peak memory growth
    double max_during_ms = 3000;  // bound on a normal client's latency during the attack
    int descriptor_limit = 0;     // the server's descriptor limit (0: unchanged)
    // Extra checks after the attack, given the server's log so far.
    std::function<void(const attack_context&, const std::string& log)> check = {};
    // Server CPU the attack may cost beyond half the window, in seconds: a spinning server
    // burns a whole core for the whole window, which no allowance here comes near.
    double cpu_allowance_s = 0.5;
    // The background the normal client prints during the attack.
    const char* during_background = "cached.bmp";
    // Settings of the server for this row, over the common ones ("" unsets one).
    std::map<std::string, std::string> env = {};
    // Heavy enough (thousands of threads, gigapixel decodes) that a sanitizer's slowdown breaks
    // its time bounds: run in the plain build only, where its figures mean something. The
    // sanitizers meet the same code in the lighter rows.
    bool heavy = false;
};

// Built with a sanitizer: the server is several times slower and its memory larger.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

void endless_line(const attack_context& c, std::atomic<bool>& engaged) {
    try {
        dolm::socket_handle s;
        test_support::connect_from(s, c.source, c.port);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 100; ++i) {
            s.send(block.data(), block.size());
            engaged = true;
        }
    } catch (const std::exception&) {
    }
    engaged = true;
}

// Makes `script` a peer of the negotiated mode, whose background gets a content name for `size`
// bytes with the digest `digit` x 64 (not its bytes' own).
void negotiate(print_peer& script, char digit, std::uint64_t size) {
    script.offer = full_offer;
    const std::string name = "sha256:" + std::string(64, digit) + ":" + std::to_string(size) +
                             ":20260101000000.000000000";
    script.bitmap_id = [name](int) { return name; };
}

void huge_chunk_in(bool negotiated, const attack_context& c, std::atomic<bool>& engaged) {
    print_peer script;
    if (negotiated) negotiate(script, 'a', 1 << 20);
    const std::string big(1 << 20, 'B');
    script.on_bitmap = [big](dolm::sockstream& s, int request) {
        dolm::write_message(s, "ok", request < 100 ? big : "");
        return true;
    };
    run_print_peer(c.source, c.port, script, 20s, engaged);
}

void silent_peer(const attack_context& c, std::atomic<bool>& engaged) {
    try {
        dolm::socket_handle s;
        test_support::connect_from(s, c.source, c.port);
        engaged = true;
        const auto begun = clock_type::now();
        // The server closes the connection after its idle time-out: the socket turns readable.
        const bool closed = s.wait_readable(std::chrono::seconds(idle_timeout_s + 4));
        if (c.first_run) {
            EXPECT_TRUE(closed) << "a silent connection was kept open";
            EXPECT_GE(ms_since(begun), idle_timeout_s * 1000 - 500) << "closed before its time-out";
        }
    } catch (const std::exception&) {
    }
    engaged = true;
}

void stalled_transfer_in(bool negotiated, const attack_context& c, std::atomic<bool>& engaged) {
    print_peer script;
    if (negotiated) negotiate(script, 'b', 100000);
    const std::size_t chunk = negotiated ? 30000 : 64;
    script.on_bitmap = [chunk](dolm::sockstream& s, int request) {
        if (request > 0) return false;  // one chunk, then silence
        dolm::write_message(s, "ok", std::string(chunk, 'S'));
        return true;
    };
    run_print_peer(c.source, c.port, script, std::chrono::seconds(idle_timeout_s + 7), engaged);
}

void flood(const attack_context& c, std::atomic<bool>& engaged) {
    std::vector<std::unique_ptr<dolm::socket_handle>> held;
    for (int i = 0; i < 150; ++i) {
        try {
            auto s = std::make_unique<dolm::socket_handle>();
            test_support::connect_from(*s, c.source, c.port);
            held.push_back(std::move(s));
        } catch (const std::exception&) {
        }
    }
    engaged = true;
    c.measured.wait_for(30s);
}

void abandoned_copies_in(bool negotiated, const attack_context& c, std::atomic<bool>& engaged) {
    print_peer script;
    if (negotiated) negotiate(script, 'e', 0);
    script.raw = true;
    script.copies = 9999;  // the most a server allows by default
    script.vanish_after_document = true;
    run_print_peer(c.source, c.port, script, 10s, engaged);
}

// Four prints at once, from four addresses, each with its own decode bomb as background.
void decode_bombs(const attack_context& c, std::atomic<bool>& engaged) {
    const auto bomb = std::make_shared<const std::string>(rle_bomb(8192));
    std::vector<std::future<std::string>> prints;
    for (int i = 0; i < 4; ++i) {
        prints.push_back(std::async(std::launch::async, [&c, &engaged, bomb, i] {
            print_peer script;
            script.on_bitmap = serves(bomb);
            std::string ended;
            script.ended = &ended;
            run_print_peer("127.0.0." + std::to_string(2 + i), c.port, script, 60s, engaged);
            return ended;
        }));
    }
    std::vector<std::string> ends;
    for (auto& p : prints) ends.push_back(p.get());
    if (c.first_run) c.outcome->assign(ends.begin(), ends.end());
}

// From an address outside the allow-list: connections closed unread, and never an answer.
// From an allowed one: the hidden queue is neither listed nor printed on.
void outsider(const attack_context& c, std::atomic<bool>& engaged) {
    std::size_t answered = 0;
    for (int i = 0; i < 300; ++i) {
        try {
            dolm::sockstream s;
            test_support::connect_from(s.socket(), "127.0.0.2", c.port);
            engaged = true;
            dolm::write_message(s, "info", "");
            s.flush();
            std::string key, value;
            if (dolm::read_message(s, key, value)) ++answered;
        } catch (const std::exception&) {
        }
    }
    std::string report;
    try {
        dolm::sockstream s;
        test_support::connect_from(s.socket(), "127.0.0.3", c.port);
        dolm::write_message(s, "info", "");
        s.flush();
        std::string key, value;
        while (dolm::read_message(s, key, value) && key == "out") {
            report += value;
            dolm::write_message(s, "ok", "");
            s.flush();
        }
    } catch (const std::exception&) {
    }
    print_peer hidden;
    hidden.raw = true;
    hidden.printer = test_support::private_cupsd::pdf_queue;
    std::string ended;
    hidden.ended = &ended;
    run_print_peer("127.0.0.3", c.port, hidden, 10s, engaged);
    if (c.first_run) *c.outcome = {std::to_string(answered), report, ended};
}

void outsider_check(const attack_context& c, const std::string& log) {
    const auto& seen = *c.outcome;
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "0") << "a peer outside the list was answered";
    EXPECT_NE(seen[1].find(test_support::private_cupsd::raw_queue), std::string::npos) << seen[1];
    EXPECT_EQ(seen[1].find(test_support::private_cupsd::pdf_queue), std::string::npos) << seen[1];
    EXPECT_EQ(seen[2], "<end>") << "a print on a hidden queue was done";
    EXPECT_NE(log.find("] coda di stampa non ammessa: " +
                       std::string(test_support::private_cupsd::pdf_queue)),
              std::string::npos);
    std::size_t refusals = 0;
    for (std::size_t at = 0;
         (at = log.find("Connessione rifiutata: 127.0.0.2 non ammesso", at)) != std::string::npos;
         ++at)
        ++refusals;
    EXPECT_EQ(refusals, 1u) << "refusals are logged once a minute per address";
    EXPECT_TRUE(
        test_support::private_cupsd::shared().jobs(test_support::private_cupsd::pdf_queue).empty());
}

// A hundred connections from one address, each trickling a byte a second into its command.
void trickled_commands(const attack_context& c, std::atomic<bool>& engaged) {
    std::vector<std::unique_ptr<dolm::socket_handle>> held;
    for (int i = 0; i < 100; ++i) {
        try {
            auto s = std::make_unique<dolm::socket_handle>();
            test_support::connect_from(*s, c.source, c.port);
            held.push_back(std::move(s));
        } catch (const std::exception&) {
        }
    }
    engaged = true;
    const std::string line = "print:22 serialization::archive 3 0 0 0 0 66 1";
    for (std::size_t at = 0; at < line.size() && at < 7; ++at) {
        for (auto& s : held) {
            try {
                s->send(&line[at], 1);
            } catch (const std::exception&) {
            }
        }
        std::this_thread::sleep_for(1s);
    }
}

// Prints whose sheets never end: no line height, no page length, endless lines.
void endless_sheets(const attack_context& c, std::atomic<bool>& engaged) {
    std::vector<std::future<void>> prints;
    for (int i = 0; i < 4; ++i) {
        prints.push_back(std::async(std::launch::async, [&c, &engaged, i] {
            print_peer script;
            script.adjust = [](dolm::print_parms& p) {
                p.lines_per_page = 0;
                p.layout.line_height = 0;
                p.layout.bitmaps.clear();
            };
            const std::string lines = std::string(63, 'x') + "\n";
            script.document = [lines](int) { return lines; };
            run_print_peer("127.0.0." + std::to_string(2 + i), c.port, script, 8s, engaged);
        }));
    }
}

void copies_past_the_cap(const attack_context& c, std::atomic<bool>& engaged) {
    print_peer script;
    script.raw = true;
    script.copies = 4294967295U;
    script.document = [](int) { return std::string(); };  // then silent: an empty document
    run_print_peer(c.source, c.port, script, 5s, engaged);
}

void copies_check(const attack_context&, const std::string& log) {
    EXPECT_NE(log.find("] troppe copie: 4294967295 (al massimo 9999)\n"), std::string::npos);
    EXPECT_TRUE(
        test_support::private_cupsd::shared().jobs(test_support::private_cupsd::raw_queue).size() <=
        3)
        << "jobs beyond the normal client's";
}

// Two copies of a document that never ends: everything is kept for the second copy.
void endless_copies(const attack_context& c, std::atomic<bool>& engaged) {
    print_peer script;
    script.raw = true;
    script.copies = 2;
    const std::string chunk(64, 'd');
    script.document = [chunk](int) { return chunk; };
    run_print_peer(c.source, c.port, script, 8s, engaged);
}

// Junk as a background, a key longer than any identifier, then a fresh key and a small image
// on every page of a long document.
void cache_fillers(const attack_context& c, std::atomic<bool>& engaged) {
    // Below the quota, so that only decoding can refuse it.
    auto junk = std::make_shared<const std::string>(std::string(512 << 10, 'J'));
    print_peer junk_print;
    junk_print.on_bitmap = serves(junk);
    run_print_peer(c.source, c.port, junk_print, 20s, engaged);

    print_peer long_key;
    long_key.on_bitmap =
        serves(std::make_shared<const std::string>(test_support::make_bmp({8, 8})));
    long_key.bitmap_id = [](int) { return "<" + std::string(65000, 'k') + "><20260101000000>"; };
    run_print_peer(c.source, c.port, long_key, 5s, engaged);

    // A print identifies each of its files once: fresh keys come from 150 backgrounds.
    print_peer fresh;
    fresh.on_bitmap = serves(std::make_shared<const std::string>(test_support::make_bmp({40, 40})));
    fresh.adjust = [](dolm::print_parms& p) {
        for (int n = 0; n < 150; ++n) {
            p.layout.bitmaps.push_back({"fresh-" + std::to_string(n) + ".bmp", 0, 0, 100, 100});
        }
    };
    const long run = c.first_run ? 1 : 2;
    fresh.bitmap_id = [run](int n) {
        return "<fresh-" + std::to_string(run) + "-" + std::to_string(n) + "><20260101000000>";
    };
    run_print_peer(c.source, c.port, fresh, 30s, engaged);
}

void cache_check(const attack_context& c, const std::string& log) {
    EXPECT_NE(log.find("] immagine bitmap non valida"), std::string::npos);
    EXPECT_NE(log.find("] identificatore bitmap non valido"), std::string::npos);
    std::uintmax_t bytes = 0;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(c.dir)) {
        if (entry.is_regular_file() && entry.path().parent_path().extension() == ".cache") {
            bytes += entry.file_size();
            ++files;
        }
    }
    // 1 MiB of quota, each entry charged 4 KiB besides its bytes.
    EXPECT_LT(bytes, 1u << 20) << "the cache outgrew its quota";
    EXPECT_LT(files, 2u * ((1u << 20) / 4096)) << files;
}

// An image uploaded from another address under the identifier of the normal client's own file.
void poisoned_identifier(const attack_context& c, std::atomic<bool>& engaged) {
    print_peer script;
    script.on_bitmap =
        serves(std::make_shared<const std::string>(test_support::make_bmp({48, 48})));
    const std::string victim = dolm::bitmap_identifier((c.dir / "victim.bmp").string());
    script.bitmap_id = [victim](int) { return victim; };
    run_print_peer(c.source, c.port, script, 10s, engaged);
}

// The normal client's print during the attack used its own image, not the planted one.
void victim_check(const attack_context& c, const std::string&) {
    auto& cups = test_support::private_cupsd::shared();
    const auto jobs = cups.wait_for_jobs(test_support::private_cupsd::raw_queue, 1);
    ASSERT_FALSE(jobs.empty());
    // Sizes of the images in each job: the attacker's own print shows its 48x48 image once, the
    // victim's print its own 32x32 one.
    std::map<std::string, int> jobs_with;
    for (const auto& job : jobs) {
        const std::string pdf = (c.dir / "job.pdf").string();
        test_support::write_file(pdf, job.data);
        const std::string list =
            test_support::run_process({"/usr/bin/pdfimages", "-list", pdf}).out;
        for (const std::string& line : test_support::lines_of(list)) {
            std::istringstream columns(line);
            std::string page, num, type, width, height;
            if (columns >> page >> num >> type >> width >> height && type == "image")
                ++jobs_with[width + "x" + height];
        }
    }
    EXPECT_LE(jobs_with["48x48"], 1) << "the planted image was printed for another client";
    EXPECT_GE(jobs_with["32x32"], 1) << "the victim's own image is in no job";
}

// The transfer of the identifier the normal client is about to need, trickled from another
// address a chunk at a time within the idle time-out.
void trickled_transfer(const attack_context& c, std::atomic<bool>& engaged) {
    print_peer script;
    const std::string victim = dolm::bitmap_identifier((c.dir / "fresh.bmp").string());
    script.bitmap_id = [victim](int) { return victim; };
    script.on_bitmap = [](dolm::sockstream& s, int request) {
        if (request > 0) std::this_thread::sleep_for(std::chrono::seconds(idle_timeout_s - 1));
        dolm::write_message(s, "ok", request < 8 ? "B" : "");
        return true;
    };
    run_print_peer(c.source, c.port, script, 15s, engaged);
}

// Connections opened and reset as fast as they go, for three seconds.
void connection_storm(const attack_context& c, std::atomic<bool>& engaged) {
    const auto end = clock_type::now() + 3s;
    for (int i = 0; i < 30000 && clock_type::now() < end; ++i) {
        try {
            dolm::socket_handle s;
            test_support::connect_from(s, c.source, c.port);
            engaged = true;
        } catch (const std::exception&) {
        }
    }
}

void storm_check(const attack_context&, const std::string& log) {
    std::size_t lines = 0;
    for (const std::string& line : test_support::lines_of(log))
        if (line.find("127.0.0.2") != std::string::npos) ++lines;
    EXPECT_LE(lines, 62u) << "connection lines of one address are not limited";
    EXPECT_EQ(log.find("<unknown>"), std::string::npos) << "a peer's address was lost";
    EXPECT_EQ(log.rfind("Servizio avviato"), log.find("Servizio avviato"));
}

// One print with a decode bomb beyond the test's budget.
void oversized_images_small(const attack_context& c, std::atomic<bool>& engaged) {
    print_peer script;
    script.on_bitmap = serves(std::make_shared<const std::string>(rle_bomb(8192)));
    run_print_peer(c.source, c.port, script, 30s, engaged);
}

void bombs_check(const attack_context& c, const std::string&) {
    EXPECT_EQ(*c.outcome, std::vector<std::string>(4, "done"))
        << "prints within the decoding budget failed";
}

class hostile_server {
  public:
    hostile_server(const attack_context& c, int descriptor_limit)
        : process_(argv(c, descriptor_limit), options(c)) {}
    int pid() const { return process_.pid(); }
    background_process& process() { return process_; }

  private:
    static std::vector<std::string> argv(const attack_context& c, int limit) {
        const std::string endpoint = "127.0.0.1:" + c.port;
        if (limit == 0) return {c.dolm, "-console", endpoint};
        return {
            "/bin/sh", "-c",       "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
            c.dolm,    "-console", endpoint};
    }
    static process_options options(const attack_context& c) {
        process_options o;
        o.env = c.env;
        o.timeout = 120s;
        return o;
    }
    background_process process_;
};

// A normal client: a graphic print with the cached background, through the real client.
// Waits up to `limit` for the server's log so far, kept in `log`, to hold what `done` looks for:
// the event a test waits on, a line of the log.
bool wait_for_output(hostile_server& server, std::string& log,
                     const std::function<bool(const std::string&)>& done,
                     std::chrono::milliseconds limit = 10s) {
    const auto deadline = clock_type::now() + limit;
    for (;;) {
        log = server.process().output_so_far();
        if (done(log)) return true;
        if (clock_type::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Whether a line of `log` after `from` names an attacker: a loopback address other than the
// normal clients' 127.0.0.1.
bool names_an_attacker(const std::string& log, std::size_t from) {
    const std::string loopback = "127.0.0.";
    for (std::size_t at = log.find(loopback, from); at != std::string::npos;
         at = log.find(loopback, at + 1)) {
        const std::size_t digits = at + loopback.size();
        const std::size_t end = log.find_first_not_of("0123456789", digits);
        if (end > digits && log.compare(digits, end - digits, "1") != 0) return true;
    }
    return false;
}

process_result normal_print(const attack_context& c, std::chrono::milliseconds timeout,
                            const std::string& background) {
    process_options o;
    o.env = c.env;
    o.working_dir = c.dir.string();
    o.timeout = timeout;
    return test_support::run_process({c.dolm, "-prn", test_support::private_cupsd::raw_queue, "-f",
                                      "doc.prn", "-bg", background, "-h", "127.0.0.1:" + c.port},
                                     o);
}

// A normal client's print, retried while the server refuses it for want of a free slot (at most
// `limit`); returns the last result and the time until it was served.
process_result served_within(const attack_context& c, std::chrono::milliseconds limit, double& ms,
                             const std::string& background = "cached.bmp") {
    const auto begun = clock_type::now();
    process_result r;
    do {
        r = normal_print(c, limit, background);
        if (r.exit_code == 0) break;
        std::this_thread::sleep_for(100ms);
    } while (clock_type::now() - begun < limit);
    ms = ms_since(begun);
    return r;
}

// Rows show by name in test output.
void PrintTo(const attack& row, std::ostream* out) {
    *out << row.name;
}

class HostilePeers : public ::testing::TestWithParam<attack> {};

TEST_P(HostilePeers, ServerStaysBoundedServesOthersAndStops) {
    const attack& row = GetParam();
    if (sanitized && row.heavy) GTEST_SKIP() << "too heavy for a sanitizer's time bounds";
    auto& cups = test_support::private_cupsd::shared();
    cups.reset();
    test_support::temp_dir dir;
    attack_context c;
    c.port = free_port();
    c.dir = dir.path();
    c.dolm = test_support::dolm_binary();
    c.env = cups.env();
    c.env["DOLM_SERVICE_DIR"] = dir.path().string();
    c.env["DOLM_IDLE_TIMEOUT"] = std::to_string(idle_timeout_s);
    c.env["DOLM_MAX_CONNECTIONS"] = std::to_string(max_connections);
    c.env["DOLM_DECODE_BUDGET_BYTES"] = std::to_string(decode_budget);
    c.env["DOLM_MAX_BITMAP_BYTES"] = std::to_string(4 << 20);
    for (const auto& [name, value] : row.env) c.env[name] = value;
    test_support::write_file(dir.file("doc.prn"), "normal client\n");
    test_support::write_file(dir.file("cached.bmp"), test_support::make_bmp({64, 64}));
    test_support::write_file(dir.file("victim.bmp"), test_support::make_bmp({32, 32}));
    test_support::write_file(dir.file("fresh.bmp"), test_support::make_bmp({24, 24}));

    hostile_server server(c, row.descriptor_limit);
    // The first print caches the background; from then on, a normal print needs no transfer.
    double first_ms = 0;
    const process_result first = served_within(c, 10s, first_ms);
    ASSERT_EQ(first.exit_code, 0) << first.err << server.process().output_so_far();
    // The figures before the attack are taken once the first print's connection has ended.
    std::string log_so_far;
    ASSERT_TRUE(wait_for_output(server, log_so_far, [](const std::string& log) {
        return log.find("] Disconnesso: 127.0.0.1") != std::string::npos;
    }));
    const long rss_before = status_field(server.pid(), "VmRSS");
    const long threads_before = status_field(server.pid(), "Threads");

    std::atomic<bool> engaged{false};
    std::promise<void> measured;
    c.measured = measured.get_future().share();
    auto attacking = std::async(std::launch::async, [&] { row.run(c, engaged); });
    for (int i = 0; i < 200 && !engaged; ++i) std::this_thread::sleep_for(25ms);
    // The measures start once the server has met the attack: a line of its log names an
    // attacker's address (a connection taken, or refused).
    const std::size_t before_attack = log_so_far.size();
    EXPECT_TRUE(wait_for_output(server, log_so_far, [before_attack](const std::string& log) {
        return names_an_attacker(log, before_attack);
    })) << "the server never met the attack";
    long max_threads = status_field(server.pid(), "Threads");
    const long ticks_before = cpu_ticks(server.pid());
    double during_ms = 0;
    const process_result during = served_within(c, std::chrono::seconds(idle_timeout_s + 5),
                                                during_ms, row.during_background);
    max_threads = std::max(max_threads, status_field(server.pid(), "Threads"));
    const double cpu_s =
        static_cast<double>(cpu_ticks(server.pid()) - ticks_before) / sysconf(_SC_CLK_TCK);
    measured.set_value();
    const double window_s = during_ms / 1000;
    EXPECT_EQ(during.exit_code, 0) << "a normal client during the attack: " << during.err;
    EXPECT_EQ(attacking.wait_for(60s), std::future_status::ready);

    double after_ms = 0;
    const process_result after = served_within(c, 10s, after_ms);
    EXPECT_EQ(after.exit_code, 0) << "a normal client after the attack: " << after.err;
    const long growth_kb = status_field(server.pid(), "VmHWM") - rss_before;
    if (row.check) row.check(c, server.process().output_so_far());

    // The same attack again, and "dolm -stop" while it runs.
    // The attack holds on until the server has stopped.
    std::atomic<bool> again{false};
    std::promise<void> stopped;
    attack_context second = c;
    second.first_run = false;
    second.measured = stopped.get_future().share();
    auto attacking_again = std::async(std::launch::async, [&] { row.run(second, again); });
    for (int i = 0; i < 200 && !again; ++i) std::this_thread::sleep_for(25ms);
    const auto stop_begun = clock_type::now();
    process_options o;
    o.env = c.env;
    o.timeout = 10s;
    const process_result stop =
        test_support::run_process({c.dolm, "-stop", "127.0.0.1:" + c.port}, o);
    const process_result end = server.process().wait(10s);
    const double stop_ms = ms_since(stop_begun);
    EXPECT_EQ(stop.exit_code, 0) << stop.err;
    EXPECT_EQ(end.exit_code, 0) << "the server did not end after -stop";
    EXPECT_LT(stop_ms, 5000) << "-stop took too long";
    stopped.set_value();
    attacking_again.wait_for(60s);

    std::cout << "hostile: " << row.name << ": peak memory growth " << growth_kb / 1024
              << " MiB, threads " << threads_before << " -> max " << max_threads
              << ", normal client during " << static_cast<long>(during_ms) << " ms (idle "
              << first_ms << " ms first), after " << static_cast<long>(after_ms)
              << " ms, server CPU " << cpu_s << " s in " << window_s << " s, -stop "
              << static_cast<long>(stop_ms) << " ms\n";
    // A sanitizer's shadow memory grows with what the server touches.
    EXPECT_LT(growth_kb, row.max_growth_kb * (sanitized ? 4 : 1))
        << "the server's memory grew with the attack";
    EXPECT_LT(during_ms, row.max_during_ms) << "the attack held up a normal client";
    EXPECT_LT(after_ms, 2000) << "a normal client after the attack waited";
    EXPECT_LE(max_threads, threads_before + max_connections + 2);
    EXPECT_LT(cpu_s, 0.5 * window_s + row.cpu_allowance_s) << "the server spins";
    // The log of the attack, for a failing row.
    if (::testing::Test::HasFailure() || std::getenv("DOLM_TEST_VERBOSE") != nullptr) {
        std::cout << end.out.substr(0, 4000);
    }
}

// What the server keeps on disk: its cache folder, whatever the peer sent.
void disk_stays_small(const attack_context& c, const std::string& log) {
    EXPECT_NE(log.find("] corrupted stream\n"), std::string::npos) << "the chunk was not refused";
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(c.dir)) {
        if (entry.is_regular_file() && entry.path().parent_path().extension() == ".cache") {
            bytes += entry.file_size();
        }
    }
    EXPECT_LT(bytes, 8u << 20) << "the cache folder took what the peer sent";
}

// A check that the server logged `text` for the attack.
std::function<void(const attack_context&, const std::string&)> logged(std::string text) {
    return [text](const attack_context&, const std::string& log) {
        EXPECT_NE(log.find(text), std::string::npos) << "not logged: " << text;
    };
}

void copies_stop(const attack_context& c, const std::string& log) {
    EXPECT_NE(log.find("] stampa annullata\n"), std::string::npos) << log;
    auto& cups = test_support::private_cupsd::shared();
    const std::size_t now = cups.jobs(test_support::private_cupsd::raw_queue).size();
    EXPECT_GE(now, 2u) << "the attack did not reach the printing of copies";
    // One more normal print, a whole round through the server: it adds its own job and
    // nothing else, where a print that went on for the gone client would add more.
    EXPECT_EQ(normal_print(c, 10s, "cached.bmp").exit_code, 0);
    const std::size_t later = cups.jobs(test_support::private_cupsd::raw_queue).size();
    EXPECT_EQ(later, now + 1) << "copies kept printing for a client that has gone";
}

// ---- Peers that negotiate, then misbehave ----

// An attack of either mode, as a row runs it.
std::function<void(const attack_context&, std::atomic<bool>&)> in_mode(
    void (*attack_in)(bool, const attack_context&, std::atomic<bool>&), bool negotiated) {
    return [attack_in, negotiated](const attack_context& c, std::atomic<bool>& engaged) {
        attack_in(negotiated, c, engaged);
    };
}

// Content names that lie: one names fewer bytes than it sends, one more than the server takes.
void lying_content_names(const attack_context& c, std::atomic<bool>& engaged) {
    print_peer small;
    negotiate(small, 'c', 100);
    small.on_bitmap = [](dolm::sockstream& s, int request) {
        dolm::write_message(s, "ok", request < 200 ? std::string(30000, 'L') : "");
        return true;
    };
    run_print_peer(c.source, c.port, small, 10s, engaged);
    print_peer large = small;
    negotiate(large, 'd', std::uint64_t{1} << 40);
    run_print_peer(c.source, c.port, large, 10s, engaged);
}

void lies_refused(const attack_context& c, const std::string& log) {
    EXPECT_NE(log.find("] immagine diversa dal suo hash\n"), std::string::npos);
    EXPECT_NE(log.find("] file bitmap troppo grande\n"), std::string::npos);
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(c.dir)) {
        if (entry.is_regular_file() && entry.path().parent_path().extension() == ".cache") {
            bytes += entry.file_size();
        }
    }
    EXPECT_LT(bytes, 1u << 20) << "the cache kept what a lying peer sent";
}

// Terms far beyond the server's limits, then answers of the largest size it can have accepted,
// written without reading anything: 32 MiB of a document that never ends.
void negotiated_flood(const attack_context& c, std::atomic<bool>& engaged) {
    try {
        dolm::socket_handle s;
        test_support::connect_from(s, c.source, c.port);
        std::ostringstream start;
        dolm::write_message(start, "offer", "stream=999999999 window=999999999 reasons");
        dolm::write_message(start, "print-raw",
                            dolm::save_record(dolm::print_raw_parms{
                                test_support::private_cupsd::raw_queue, false, 1}));
        s.send(start.str().data(), start.str().size());
        std::ostringstream answer;
        dolm::write_message(answer, "ok", std::string(32760, 'F'));
        const std::string line = answer.str();
        engaged = true;
        for (int i = 0; i < 1024; ++i) s.send(line.data(), line.size());
    } catch (const std::exception&) {
    }
    engaged = true;
}

// The flood's print ends without a job: cancelled when its peer goes, or broken off.
void flood_ended(const attack_context&, const std::string& log) {
    EXPECT_TRUE(log.find("] stampa annullata\n") != std::string::npos ||
                log.find("] corrupted stream\n") != std::string::npos)
        << log;
}

// Settings of one row.
using settings = std::map<std::string, std::string>;

const attack attacks[] = {
    {"endless line", endless_line, 32 << 10, 2000, 0, logged("] corrupted stream\n")},
    {"huge chunk", in_mode(huge_chunk_in, false), 32 << 10, 2000, 0, disk_stays_small},
    {"silent peer", silent_peer, 16 << 10, 2000, 0,
     logged("] recv failed (110): Connection timed out\n")},
    {"stalled transfer", in_mode(stalled_transfer_in, false), 16 << 10, 2000, 0,
     logged("] recv failed (110): Connection timed out\n")},
    // One address holds only its share of the slots: the others stay free for everyone else.
    {"flood past the cap", flood, 32 << 10, 2000, 64,
     logged(" Connessione rifiutata: 127.0.0.2 ha già 10 connessioni")},
    {"abandoned copies", in_mode(abandoned_copies_in, false), 32 << 10, 2000, 0, copies_stop},
    {"decode bomb beyond the budget", oversized_images_small, 16 << 10, 2000, 0,
     logged("] immagine bitmap non valida: immagine BMP troppo grande: 8192x8192 pixel")},
    // The rows of the review: what a host on the same network did.
    {"any address, any queue", outsider, 16 << 10, 2000, 0, outsider_check, 1.0, "cached.bmp",
     settings{{"DOLM_ALLOW", "127.0.0.1 127.0.0.3"},
              {"DOLM_QUEUES", test_support::private_cupsd::raw_queue}}},
    {"a hundred trickled commands", trickled_commands, 32 << 10, 2000, 0,
     logged("] Comando interrotto: oltre 4 s"), 0.5, "cached.bmp",
     settings{{"DOLM_COMMAND_TIMEOUT", "4"}}},
    {"sheets that never end", endless_sheets, 96 << 10, 2000, 0, {}, 4.0},
    {"copies past the cap", copies_past_the_cap, 16 << 10, 2000, 0, copies_check},
    {"endless document with copies", endless_copies, 32 << 10, 2000, 0,
     logged("] documento troppo grande per le copie: oltre 2097152 byte"), 1.0, "cached.bmp",
     settings{{"DOLM_MAX_SPOOL_BYTES", "2097152"}}},
    {"junk and fresh keys", cache_fillers, 32 << 10, 2000, 0, cache_check, 2.0, "cached.bmp",
     settings{{"DOLM_CACHE_MAX_BYTES", "1048576"}}},
    {"another address identifier", poisoned_identifier, 16 << 10, 2000, 0, victim_check, 0.5,
     "victim.bmp"},
    {"trickled transfer of another key",
     trickled_transfer,
     16 << 10,
     2000,
     0,
     {},
     0.5,
     "fresh.bmp"},
    {"connection storm", connection_storm, 32 << 10, 2000, 0, storm_check, 2.0, "cached.bmp",
     settings{}, true},
    // Four 8192x8192 backgrounds at the default budget: each decode holds the whole of it, so
    // they take turns, and the growth stays near one image's.
    {"four decode bombs at default settings", decode_bombs, 1 << 20, 2000, 0, bombs_check, 8.0,
     "cached.bmp", settings{{"DOLM_DECODE_BUDGET_BYTES", ""}}, true},
    // The peers above in the negotiated mode, and peers that negotiate and then misbehave.
    {"huge chunk negotiated", in_mode(huge_chunk_in, true), 32 << 10, 2000, 0, disk_stays_small},
    {"stalled transfer negotiated", in_mode(stalled_transfer_in, true), 16 << 10, 2000, 0,
     logged("] recv failed (110): Connection timed out\n")},
    {"abandoned copies negotiated", in_mode(abandoned_copies_in, true), 32 << 10, 2000, 0,
     copies_stop},
    {"lying content names", lying_content_names, 32 << 10, 2000, 0, lies_refused},
    // 32 MiB printed as it comes (within the document bound): real work, no memory growth.
    {"negotiated flood", negotiated_flood, 32 << 10, 2000, 0, flood_ended, 1.5},
};

// What a scripted print server saw of the client: every answer to its requests, "key:value".
using answers = std::vector<std::string>;

// Sends one request and returns the answer as "key:value" ("<end>" when the client has gone).
std::string request(dolm::sockstream& s, const std::string& key, const std::string& value = "") {
    dolm::write_message(s, key, value);
    s.flush();
    std::string answer_key, answer_value;
    if (!dolm::read_message(s, answer_key, answer_value)) return "<end>";
    return answer_key + ":" + answer_value;
}

// Reads the command line, and the offer before it (which this server does not answer).
void read_command(dolm::sockstream& s) {
    std::string key, value;
    do {
        dolm::read_message(s, key, value);
    } while (key == "offer");
}

// The command line, then `requests` one by one, then "done" unless the client went.
answers converse(dolm::sockstream& s,
                 const std::vector<std::pair<std::string, std::string>>& requests) {
    read_command(s);
    answers seen;
    for (const auto& [k, v] : requests) {
        seen.push_back(request(s, k, v));
        if (seen.back() == "<end>") return seen;
    }
    dolm::write_message(s, "done", "");
    s.flush();
    return seen;
}

// The same bounds on the client's side, against a hostile or silent print server: the client
// keeps little memory, ends in time, and gives the server nothing the command does not use.
TEST(HostileServer, ClientStaysBoundedAndExposesOnlyWhatTheCommandUses) {
    // An OSC 52 sequence: written to a terminal it would set the clipboard.
    const std::string clipboard = "\x1b]52;c;dG91Y2ggUFdORUQ=\x07";
    struct row {
        const char* why;
        std::vector<std::string> command;                 // after "dolm"; "-h" follows
        std::function<answers(dolm::sockstream&)> serve;  // the server's side of the connection
        std::map<std::string, std::string> env;
        int exit_code;
        std::string err;
        answers seen;  // what the server got back
    };
    const row rows[] = {
        {"a line that never ends",
         {"-info"},
         [](dolm::sockstream& s) {
             const std::string block(1 << 20, 'x');
             for (int i = 0; i < 200; ++i) s.socket().send(block.data(), block.size());
             return answers{};
         },
         {},
         1,
         "corrupted stream\n",
         {}},
        {"an answer silent past the client's time-out",
         {"-info"},
         [](dolm::sockstream& s) {
             char command[256];
             s.socket().receive(command, sizeof command);  // the command, then never an answer
             s.socket().wait_readable(10s);                // until the client gives up and goes
             return answers{};
         },
         {{"DOLM_CLIENT_TIMEOUT", "1"}},
         1,
         "recv failed (110): Connection timed out\n",
         {}},
        {"-info reads no standard input",
         {"-info"},
         [](dolm::sockstream& s) {
             return converse(s, {{"in", ""}, {"in", ""}});
         },
         {},
         0,
         "",
         {"error:", "error:"}},
        {"-raw writes nothing to standard output",
         {"-raw", "coda"},
         [&](dolm::sockstream& s) {
             return converse(s, {{"out", clipboard}, {"in", ""}});
         },
         {},
         0,
         "",
         {"error:", "ok:db_password=segreto\n"}},
        {"printing writes nothing to standard output",
         {"-prn", "coda"},
         [&](dolm::sockstream& s) {
             return converse(s, {{"out", clipboard}});
         },
         {},
         0,
         "",
         {"error:"}},
        {"reads past the end of the document",
         {"-raw", "coda"},
         [](dolm::sockstream& s) {
             return converse(s, std::vector<std::pair<std::string, std::string>>(1000, {"in", ""}));
         },
         {},
         1,
         "corrupted stream\n",
         [] {
             // The document, its end, as many reads past it as a server's window may ask.
             answers a{"ok:db_password=segreto\n"};
             a.insert(a.end(), dolm::protocol::reads_after_end + 1, "ok:");
             a.push_back("<end>");
             return a;
         }()},
        // Servers that accept the offer and then break its terms, or bend a reason.
        {"an answer granting what was not offered",
         {"-info"},
         [](dolm::sockstream& s) {
             read_command(s);
             return answers{request(s, "accept", "stream=99999999 window=1")};
         },
         {},
         1,
         "corrupted stream\n",
         {"<end>"}},
        {"output past the chunk it accepted",
         {"-info"},
         [](dolm::sockstream& s) {
             read_command(s);
             dolm::write_message(s, "accept", "stream=100 window=4");
             return answers{request(s, "out", std::string(101, 'o'))};
         },
         {},
         1,
         "corrupted stream\n",
         {"<end>"}},
        {"a reason full of terminal controls",
         {"-info"},
         [&](dolm::sockstream& s) {
             read_command(s);
             dolm::write_message(s, "accept", "reasons");
             return answers{
                 request(s, "fail", clipboard + "rosso\xc2\x9b" + std::string(5000, 'r'))};
         },
         {},
         1,
         "?]52;c;dG91Y2ggUFdORUQ=?rosso?" + std::string(1000 - 30, 'r') + "\n",
         {"<end>"}},
    };
    for (const row& r : rows) {
        dolm::socket_handle listening;
        listening.listen_on(dolm::resolve_host("127.0.0.1"), 0);
        const std::string port = std::to_string(listening.local_port());
        auto server = std::async(std::launch::async, [&] {
            dolm::sockstream s;
            s.socket().accept(listening);
            try {
                return r.serve(s);
            } catch (const std::exception&) {
                return answers{"<gone>"};  // the client went: that is the point
            }
        });
        process_options o;
        o.env = r.env;
        o.timeout = 20s;
        o.input = "db_password=segreto\n";
        std::vector<std::string> argv{test_support::dolm_binary()};
        argv.insert(argv.end(), r.command.begin(), r.command.end());
        argv.insert(argv.end(), {"-h", "127.0.0.1:" + port});
        const auto begun = clock_type::now();
        const process_result client = test_support::run_process(argv, o);
        EXPECT_EQ(client.exit_code, r.exit_code) << r.why;
        EXPECT_EQ(client.err, r.err) << r.why;
        EXPECT_EQ(client.out, "") << r.why;
        EXPECT_LT(client.max_rss_kb, 64 << 10) << r.why << ": the client kept what it was sent";
        EXPECT_LT(ms_since(begun), 8000) << r.why;
        const answers seen = server.get();
        if (!r.seen.empty()) {
            EXPECT_EQ(seen, r.seen) << r.why;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostilePeers, ::testing::ValuesIn(attacks),
                         [](const ::testing::TestParamInfo<attack>& row) {
                             std::string name = row.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
