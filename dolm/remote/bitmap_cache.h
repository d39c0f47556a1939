// The print server's store of background images fetched from clients.
//
// Two kinds of entries:
// - scoped: named by the identifier the old protocol's client gives ("<path><time>"), which is
//   only that client's word. Such an entry belongs to the scope it was fetched for (the peer's
//   address): another scope never sees it, so no client can plant an image under another
//   client's identifier.
// - content-named: named by the SHA-256 of the image's bytes, which the cache checks against
//   what it received before it keeps them. Such an entry is the same for everyone and shared by
//   every scope.
//
// On disk, in the cache folder, each entry is two files: "e-<16 hex digits>" with the image's
// bytes as received, and the same name with ".key" holding the entry's name ("1", the scope,
// the identifier, one a line; content-named entries have the scope "*"). The last-write time of
// the image file is the entry's last use. Loading reads the ".key" files, so the memory it
// takes follows what is stored, not what ever was; anything else in the folder (an index of an
// older version, unfinished transfers, lone halves of an entry) is removed then.
//
// Bounds: an entry's bytes are at most max_file_bytes; all entries together, each charged its
// bytes and its name plus a block of 4 KiB, at most max_total_bytes: past it the least recently
// used entries not in use go first, and a transfer that cannot find room fails. Transfers in
// progress count too. Identifiers are at most max_key_bytes long. With a validator, a transfer
// whose bytes it refuses is not kept.
//
// Thread safety: every operation may be called from any thread. The cache's own lock is held
// only for one step (a lookup, a record, an eviction), never while a file is fetched: a
// connection whose transfer stalls holds up no other connection, except those that want the
// same entry, which wait for that transfer (giving up when their own client goes) and fetch it
// themselves after wait_limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace dolm {

// The bounds of a bitmap_cache.
struct bitmap_cache_limits {
    std::uint64_t max_file_bytes = std::uint64_t{256} << 20;
    std::uint64_t max_total_bytes = std::uint64_t{1} << 30;
    std::size_t max_key_bytes = 4096;
    // How long a request waits for another connection's transfer of the same entry before
    // it fetches the entry itself.
    std::chrono::milliseconds wait_limit{10000};
};

class bitmap_cache {
    struct entry;

  public:
    using limits = bitmap_cache_limits;
    // Checks a finished transfer (the server decodes it as an image); raises to refuse it.
    using validator = std::function<void(const std::filesystem::path& file)>;

    // A cache on `folder`; nothing on disk is read or created until the first request.
    explicit bitmap_cache(std::filesystem::path folder, limits bounds = {}, validator check = {});
    ~bitmap_cache();
    bitmap_cache(const bitmap_cache&) = delete;
    bitmap_cache& operator=(const bitmap_cache&) = delete;

    // Where a transfer writes a new entry's bytes. Raises std::runtime_error "file bitmap
    // troppo grande" past max_file_bytes and "cache delle immagini piena" when no room can be
    // made; "impossibile creare file in cache" when the file cannot be written.
    class sink {
      public:
        virtual void write(const char* data, std::size_t size) = 0;

      protected:
        ~sink() = default;
    };
    // Writes a new entry's bytes into the sink. Raising abandons the entry.
    using fetcher = std::function<void(sink& out)>;
    // True when the request has nobody left to serve; a wait then ends with cancelled_error.
    using cancelled_check = std::function<bool()>;

    // An entry in use: its file is not evicted while the handle lives. Movable.
    class handle {
      public:
        handle() = default;
        handle(handle&& other) noexcept;
        handle& operator=(handle&& other) noexcept;
        ~handle();
        const std::filesystem::path& path() const { return path_; }

      private:
        friend class bitmap_cache;
        handle(bitmap_cache* cache, std::shared_ptr<entry> held, std::filesystem::path path);
        bitmap_cache* cache_ = nullptr;
        std::shared_ptr<entry> entry_;
        std::filesystem::path path_;
    };

    // The entry of `key` in `scope`; fetched with `fetch` (on this thread, without the lock)
    // and recorded when new. Failures: an empty or too long key ("identificatore bitmap non
    // valido"), those of loading (below), of the fetch, of the sink and of the validator.
    handle resolve(const std::string& scope, const std::string& key, const fetcher& fetch,
                   const cancelled_check& cancelled = {});
    // The content-named entry of `digest` (64 lower-case hex digits of the SHA-256 of its
    // bytes): fetched and checked against the digest when new ("immagine diversa dal suo
    // hash" when the bytes differ, which keeps nothing); shared by every scope.
    handle resolve_content(const std::string& digest, const fetcher& fetch,
                           const cancelled_check& cancelled = {});

    // For tests and the log: the identifiers stored for `scope` ("*": the content-named ones),
    // and the bytes charged for all entries.
    std::set<std::string> keys(const std::string& scope);
    std::uint64_t charged_bytes();

    const std::filesystem::path& folder() const { return folder_; }
    std::uint64_t max_file_bytes() const { return bounds_.max_file_bytes; }

  private:
    class file_sink;
    using name = std::pair<std::string, std::string>;  // scope, key

    handle find_or_fetch(const name& wanted, const fetcher& fetch, const cancelled_check& cancelled,
                         const std::string* digest);
    void load();                           // REQUIRES: lock held
    void touch(entry& e);                  // REQUIRES: lock held
    bool make_room(std::uint64_t bytes);   // REQUIRES: lock held
    void evict(std::shared_ptr<entry> e);  // REQUIRES: lock held
    void release(entry& e);                // a handle ends
    std::string new_file_name();

    const std::filesystem::path folder_;
    const limits bounds_;
    const validator check_;
    std::mutex lock_;
    std::condition_variable fetched_;
    bool loaded_ = false;
    std::map<name, std::shared_ptr<entry>> entries_;
    std::list<std::shared_ptr<entry>> recent_;  // least recently used first
    std::set<name> fetching_;                   // entries being fetched right now
    std::uint64_t charged_ = 0;                 // entries stored
    std::uint64_t reserved_ = 0;                // transfers in progress
};

}  // namespace dolm
