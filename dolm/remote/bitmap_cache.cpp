/*
 * Keeps fetched images as files in one folder and hands out handles that pin them. A request looks
 * its name up in a map, waits if another thread is fetching the same name, and otherwise fetches
 * into a temporary file with the lock released. It then takes the lock again to make room, write
 * the key file, rename the image into place and record the entry. The map, the recency list and
 * the byte counts are shared by all threads and guarded by that one lock. The map is filled from
 * the folder on first use, so loading has to come before a lookup.
 */
#include "dolm/remote/bitmap_cache.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "dolm/base/client.h"
#include "dolm/base/sha256.h"

namespace dolm {

namespace {

namespace fs = std::filesystem;

constexpr const char* entry_prefix = "e-";
constexpr const char* key_suffix = ".key";
constexpr const char* temporary_prefix = "part-";
// resolve refuses this value as a scope, so a scoped entry cannot take the name of a content-named
// one.
constexpr const char* content_scope = "*";
// First line of a key file; load discards an entry whose key file begins with anything else.
constexpr const char* key_format = "1";
// Charged to every entry besides its bytes and its name: about what a file costs on disk.
constexpr std::uint64_t entry_overhead = 4096;
// How often a waiting request looks whether its own client has gone.
constexpr std::chrono::milliseconds wait_step{200};
// A hit writes the entry's last use to disk at most this often.
constexpr std::chrono::seconds touch_interval{60};

// Appends sixteen hex digits, lowest four bits first: 0x2f gives "f2" and fourteen zeros. The
// generator is per thread, so callers need no lock for it.
std::string random_name(const char* prefix) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = prefix;
    std::uint64_t bits = random();
    for (int i = 0; i < 16; ++i, bits >>= 4) name += digits[bits & 15];
    return name;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

[[noreturn]] void bad_identifier() {
    throw std::runtime_error("identificatore bitmap non valido");
}

bool has_line_end(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

// Shared by the map, the recency list and the handles. Its fields are guarded by the cache's lock
// once it is recorded.
struct bitmap_cache::entry {
    name id;
    std::string file;  // within the folder
    // Fixed when the entry is made, so evict subtracts exactly what was added to charged_.
    std::uint64_t charge = 0;
    // Handles now holding the entry; make_room skips it while this is above zero.
    int pins = 0;
    // The entry's own node in recent_. List iterators survive splicing and the removal of other
    // nodes, so it stays valid until evict erases it.
    std::list<std::shared_ptr<entry>>::iterator place;
    // When the last use was last written to disk, not when the entry was last used.
    std::chrono::steady_clock::time_point touched;
};

// Writes a transfer into its temporary file, reserving room in the cache as it grows, and
// hashes what it writes when the entry is named by its content.
class bitmap_cache::file_sink final : public bitmap_cache::sink {
  public:
    file_sink(bitmap_cache& cache, fs::path path, bool hash)
        : cache_(cache), path_(std::move(path)), hash_(hash) {
        file_.open(path_, std::ios::binary | std::ios::trunc);
        if (!file_.is_open()) throw std::runtime_error("impossibile creare file in cache");
    }
    ~file_sink() { give_back(); }

    // Counts the bytes before writing them, so a transfer over a limit stops before the excess
    // reaches the disk. With 8192 bytes reserved and 4096 more arriving, written_ becomes 12288
    // and another 4096 are reserved. A failed disk write is not noticed here; the stream stays
    // failed until close tests it.
    void write(const char* data, std::size_t size) override {
        written_ += size;
        if (written_ > cache_.bounds_.max_file_bytes)
            throw std::runtime_error("file bitmap troppo grande");
        if (written_ > reserved_) {
            const std::uint64_t more = written_ - reserved_;
            std::lock_guard hold(cache_.lock_);
            if (!cache_.make_room(more)) throw std::runtime_error("cache delle immagini piena");
            cache_.reserved_ += more;
            reserved_ += more;
        }
        file_.write(data, static_cast<std::streamsize>(size));
        if (hash_) digest_.update(data, size);
    }
    // Ends the file; a failed write raises "impossibile creare file in cache".
    void close() {
        file_.close();
        if (file_.fail()) throw std::runtime_error("impossibile creare file in cache");
    }
    std::uint64_t written() const { return written_; }
    std::string digest() { return digest_.finish_hex(); }
    // Hands the reserved room back. REQUIRES: the cache's lock not held by this thread.
    void give_back() {
        // This return also keeps the destructor from locking after give_back_locked, when the same
        // thread still holds the mutex.
        if (reserved_ == 0) return;
        std::lock_guard hold(cache_.lock_);
        cache_.reserved_ -= reserved_;
        reserved_ = 0;
    }
    // give_back with the lock held.
    void give_back_locked() {
        cache_.reserved_ -= reserved_;
        reserved_ = 0;
    }

  private:
    bitmap_cache& cache_;
    fs::path path_;
    bool hash_;
    std::ofstream file_;
    std::uint64_t written_ = 0;
    std::uint64_t reserved_ = 0;
    sha256 digest_;
};

// Takes over a pin already counted by the caller; it does not add one. The cache is kept as a
// plain pointer and must outlive the handle.
bitmap_cache::handle::handle(bitmap_cache* cache, std::shared_ptr<entry> held, fs::path path)
    : cache_(cache), entry_(std::move(held)), path_(std::move(path)) {}

// The pin moves along uncounted; clearing the source's cache_ keeps its destructor from releasing
// it a second time.
bitmap_cache::handle::handle(handle&& other) noexcept
    : cache_(other.cache_), entry_(std::move(other.entry_)), path_(std::move(other.path_)) {
    other.cache_ = nullptr;
}

bitmap_cache::handle& bitmap_cache::handle::operator=(handle&& other) noexcept {
    if (this != &other) {
        // The entry held so far loses its pin before the new one is taken over.
        if (cache_ != nullptr && entry_) cache_->release(*entry_);
        cache_ = other.cache_;
        entry_ = std::move(other.entry_);
        path_ = std::move(other.path_);
        other.cache_ = nullptr;
    }
    return *this;
}

bitmap_cache::handle::~handle() {
    if (cache_ != nullptr && entry_) cache_->release(*entry_);
}

bitmap_cache::bitmap_cache(fs::path folder, limits bounds, validator check)
    : folder_(std::move(folder)), bounds_(bounds), check_(std::move(check)) {}

bitmap_cache::~bitmap_cache() = default;

// Takes the lock itself, so a handle must not end on a thread that already holds it. The entry
// stays stored and merely becomes evictable again.
void bitmap_cache::release(entry& e) {
    std::lock_guard hold(lock_);
    --e.pins;
}

std::string bitmap_cache::new_file_name() {
    for (;;) {
        std::string name = random_name(entry_prefix);
        std::error_code ignored;
        if (!fs::exists(folder_ / name, ignored)) return name;
    }
}

// Rebuilds the map, the recency list and the charge from the key files. Files that fit no valid
// entry are gathered in strays and deleted after the scan.
void bitmap_cache::load() {
    std::error_code error;
    if (!fs::exists(folder_, error)) fs::create_directory(folder_);
    if (!fs::is_directory(folder_, error))
        throw std::runtime_error("impossibile accedere alla cache");
    struct found {
        std::shared_ptr<entry> e;
        fs::file_time_type used;
    };
    std::vector<found> kept;
    std::vector<fs::path> strays;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        // "e-" and sixteen digits make 18 characters, and ".key" brings a key file to 22. The
        // digits themselves are not checked.
        const bool data = file.starts_with(entry_prefix) && file.size() == 18;
        const bool key = file.starts_with(entry_prefix) && file.ends_with(key_suffix) &&
                         file.size() == 18 + std::string_view(key_suffix).size();
        if (data) continue;  // taken with its key file, or removed below
        if (!key) {
            strays.push_back(it->path());  // an older index, an unfinished transfer
            continue;
        }
        const fs::path data_path = folder_ / file.substr(0, 18);
        std::ifstream in(it->path(), std::ios::binary);
        std::string format, scope, id;
        std::error_code data_error;
        const auto size = fs::file_size(data_path, data_error);
        // Applies the limits that requests obey, needs the image file to exist, and rejects a name
        // already loaded, so two files never stand for one entry.
        const bool valid =
            std::getline(in, format) && format == key_format && std::getline(in, scope) &&
            std::getline(in, id) && !id.empty() && id.size() <= bounds_.max_key_bytes &&
            scope.size() <= bounds_.max_key_bytes && !data_error &&
            (scope != content_scope || is_sha256_hex(id)) && entries_.count({scope, id}) == 0;
        if (!valid) {
            strays.push_back(it->path());
            strays.push_back(data_path);
            continue;
        }
        auto e = std::make_shared<entry>();
        e->id = {scope, id};
        e->file = data_path.filename().string();
        e->charge = size + scope.size() + id.size() + entry_overhead;
        entries_.emplace(e->id, e);
        kept.push_back({e, fs::last_write_time(data_path, data_error)});
    }
    for (const fs::path& stray : strays) remove_quietly(stray);
    // Image files without their key file.
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        if (!file.starts_with(entry_prefix) || file.size() != 18) continue;
        if (!fs::exists(folder_ / (file + key_suffix), error)) remove_quietly(it->path());
    }
    // Oldest first, because the loop below appends to recent_ and make_room evicts from its front.
    std::sort(kept.begin(), kept.end(),
              [](const found& a, const found& b) { return a.used < b.used; });
    const auto now = std::chrono::steady_clock::now();
    for (found& f : kept) {
        f.e->place = recent_.insert(recent_.end(), f.e);
        // Counts as just written, so hits in the first minute after loading leave the file time
        // alone.
        f.e->touched = now;
        charged_ += f.e->charge;
    }
    loaded_ = true;
    // A quota lowered since: the least recently used go.
    make_room(0);
}

void bitmap_cache::touch(entry& e) {
    // Moves the node to the most recently used end without copying it; e.place still points to it.
    recent_.splice(recent_.end(), recent_, e.place);
    const auto now = std::chrono::steady_clock::now();
    if (now - e.touched < touch_interval) return;
    e.touched = now;
    std::error_code ignored;
    fs::last_write_time(folder_ / e.file, fs::file_time_type::clock::now(), ignored);
}

// Takes the pointer by value: the entry must outlive its removal from the map and the list, since
// its id, place and file are still read here. The caller makes sure it is not pinned.
void bitmap_cache::evict(std::shared_ptr<entry> e) {
    entries_.erase(e->id);
    recent_.erase(e->place);
    charged_ -= e->charge;
    remove_quietly(folder_ / (e->file + key_suffix));
    remove_quietly(folder_ / e->file);
}

// Evicts unpinned entries, oldest first, until `bytes` more would fit; the caller adds them to a
// count itself. With a limit of 1000000, 990000 charged and 15000 wanted, at least 5000 must go.
// On false, what was evicted on the way stays evicted.
bool bitmap_cache::make_room(std::uint64_t bytes) {
    auto candidate = recent_.begin();
    while (charged_ + reserved_ + bytes > bounds_.max_total_bytes) {
        while (candidate != recent_.end() && (*candidate)->pins > 0) ++candidate;
        if (candidate == recent_.end()) return false;
        // Steps past the node before evict erases it, which would invalidate the iterator.
        std::shared_ptr<entry> victim = *candidate++;
        evict(std::move(victim));
    }
    return true;
}

bitmap_cache::handle bitmap_cache::resolve(const std::string& scope, const std::string& key,
                                           const fetcher& fetch, const cancelled_check& cancelled) {
    // Key files hold one value a line, so a line end inside a name would read back as a different
    // name: "a\nb" would load as "a".
    if (key.empty() || key.size() > bounds_.max_key_bytes || has_line_end(key) ||
        has_line_end(scope) || scope.size() > bounds_.max_key_bytes || scope == content_scope) {
        bad_identifier();
    }
    return find_or_fetch({scope, key}, fetch, cancelled, nullptr);
}

bitmap_cache::handle bitmap_cache::resolve_content(const std::string& digest, const fetcher& fetch,
                                                   const cancelled_check& cancelled) {
    if (!is_sha256_hex(digest)) bad_identifier();
    // Passing the digest makes find_or_fetch hash the transfer and compare the result.
    return find_or_fetch({content_scope, digest}, fetch, cancelled, &digest);
}

bitmap_cache::handle bitmap_cache::find_or_fetch(const name& wanted, const fetcher& fetch,
                                                 const cancelled_check& cancelled,
                                                 const std::string* digest) {
    std::unique_lock hold(lock_);
    if (!loaded_) load();
    const auto begun = std::chrono::steady_clock::now();
    // Must run with the lock held: the pin is counted before any other thread can evict the entry.
    const auto use = [this](const std::shared_ptr<entry>& e) {
        touch(*e);
        ++e->pins;
        return handle(this, e, folder_ / e->file);
    };
    // Another connection fetching the same entry is waited for, within limits.
    for (;;) {
        if (const auto found = entries_.find(wanted); found != entries_.end())
            return use(found->second);
        // Reached when there is no entry. If the fetch waited for has failed, its name is gone
        // from fetching_ too, and this request fetches instead.
        if (fetching_.count(wanted) == 0) break;
        fetched_.wait_for(hold, wait_step);
        // Called with the lock held, so the check must be quick and must not call into the cache.
        if (cancelled && cancelled()) throw cancelled_error();
        if (std::chrono::steady_clock::now() - begun > bounds_.wait_limit) break;
    }
    // False when the wait ran out and the other fetch is still registered; done_fetching then
    // leaves that registration to its owner.
    const bool registered = fetching_.insert(wanted).second;
    hold.unlock();

    const fs::path temporary = folder_ / random_name(temporary_prefix);
    const auto done_fetching = [&] {
        if (registered) fetching_.erase(wanted);
        fetched_.notify_all();
    };
    try {
        file_sink out(*this, temporary, digest != nullptr);
        fetch(out);
        // Closed before the checks, so that the validator reads a complete file.
        out.close();
        if (digest != nullptr && out.digest() != *digest)
            throw std::runtime_error("immagine diversa dal suo hash");
        if (check_) check_(temporary);

        hold.lock();
        // Released first, as make_room below would otherwise count these bytes twice. It also
        // leaves the sink's destructor nothing to lock for if a later step raises.
        out.give_back_locked();
        // Fetched meanwhile by another request that did not wait for this one.
        if (const auto found = entries_.find(wanted); found != entries_.end()) {
            remove_quietly(temporary);
            done_fetching();
            return use(found->second);
        }
        auto e = std::make_shared<entry>();
        e->id = wanted;
        // A 100000 byte image with an 8 character scope and a 20 character key is charged 100000 +
        // 8 + 20 + 4096 = 104124.
        e->charge = out.written() + wanted.first.size() + wanted.second.size() + entry_overhead;
        if (!make_room(e->charge)) throw std::runtime_error("cache delle immagini piena");
        e->file = new_file_name();
        // The key file first: a server killed in between leaves a key without its image,
        // which the next load removes.
        {
            std::ofstream key(folder_ / (e->file + key_suffix), std::ios::binary | std::ios::trunc);
            key << key_format << '\n' << wanted.first << '\n' << wanted.second << '\n';
            // Closed before the test, so a failure while flushing is seen as well.
            key.close();
            if (!key) {
                remove_quietly(folder_ / (e->file + key_suffix));
                throw std::runtime_error("impossibile creare file in cache");
            }
        }
        std::error_code renamed;
        // Both names are in the same folder, so the finished image appears under its final name in
        // one step, never half written.
        fs::rename(temporary, folder_ / e->file, renamed);
        if (renamed) {
            remove_quietly(folder_ / (e->file + key_suffix));
            throw std::runtime_error("impossibile creare file in cache");
        }
        e->touched = std::chrono::steady_clock::now();
        e->place = recent_.insert(recent_.end(), e);
        entries_.emplace(wanted, e);
        charged_ += e->charge;
        // The entry is recorded by now, so waiters that wake find it in the map.
        done_fetching();
        return use(e);
    } catch (...) {
        remove_quietly(temporary);
        // The failure may have come before or after the lock was retaken; fetching_ may be changed
        // only under it. The sink is already destroyed here and has returned its room.
        if (!hold.owns_lock()) hold.lock();
        done_fetching();
        throw;
    }
}

std::set<std::string> bitmap_cache::keys(const std::string& scope) {
    std::lock_guard hold(lock_);
    if (!loaded_) load();
    std::set<std::string> result;
    for (const auto& [id, e] : entries_)
        if (id.first == scope) result.insert(id.second);
    return result;
}

// Does not load the folder, so it gives 0 until a request or keys has done so. Room reserved by
// running transfers is left out.
std::uint64_t bitmap_cache::charged_bytes() {
    std::lock_guard hold(lock_);
    return charged_;
}

}  // namespace dolm
