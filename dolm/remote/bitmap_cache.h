// The print server's store of background images fetched from clients.
//
// On disk, in the cache folder: "index", the keys one per line in the order they were added
// (appended and flushed one line at a time, never rewritten), and "file-N", the bytes of the key
// on line N. A file's name follows from its key's position, so numbering is by count of distinct
// keys. Nothing is ever evicted. A transfer writes into a temporary file of its own ("part-"
// and a random name), which becomes "file-N" only once complete; temporary files left by a
// server that was killed are removed when the index is first loaded.
//
// Thread safety: every operation may be called from any thread. The cache's own lock is held
// only for one step (a lookup, a record), never while a file is fetched: a connection whose
// transfer stalls holds up no other connection, except those that want the same key, which
// wait for that transfer and then use its file (or, if it failed, fetch it themselves).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace dolm {

class bitmap_cache {
  public:
    // A cache on `folder` whose files hold at most `max_file_bytes` each; nothing on disk is read
    // or created until the first lookup.
    explicit bitmap_cache(std::filesystem::path folder,
                          std::uint64_t max_file_bytes = std::uint64_t{256} << 20);

    // Writes the bytes of a new key into the temporary file it is given (created empty).
    // Raising abandons the key: the file is removed and nothing is recorded.
    using fetcher = std::function<void(const std::filesystem::path& temporary)>;

    // The local file holding `key`'s bytes. When the key is new, calls `fetch` (on this thread,
    // without the lock), then records the key; while one thread fetches a key, others asking
    // for it wait. Failures: those of the first lookup (below), fetch's own, and the file-system
    // error when the finished file cannot take its name.
    std::filesystem::path resolve(const std::string& key, const fetcher& fetch);

    // Whether `key` is cached. `path` receives the entry's file in either case: the file holding
    // the key, or for a new key the file it would be stored in if recorded next ("file-" and the
    // number of known entries plus 1). The first lookup loads the index, creating the folder (one
    // level) when nothing exists at its path (a failure there raises the file-system error),
    // removing temporary files of earlier runs and opening the index for appending ("impossibile
    // accedere alla cache" when it cannot be). Lines of the index lose a trailing CR; a repeated
    // line is skipped and does not advance the numbering.
    bool lookup(const std::string& key, std::filesystem::path& path);

    // Records `key`, whose file has just been written under the path lookup gave for it: the key
    // maps to "file-" and (known entries + 1), and its line is appended to the index and flushed.
    // REQUIRES: the key is new, and no other key was added since its lookup.
    void add(const std::string& key);

    const std::filesystem::path& folder() const { return folder_; }
    std::uint64_t max_file_bytes() const { return max_file_bytes_; }

  private:
    void load();                          // REQUIRES: lock held
    std::string next_name() const;        // REQUIRES: lock held
    void record(const std::string& key);  // REQUIRES: lock held
    std::filesystem::path temporary_name();

    const std::filesystem::path folder_;
    const std::uint64_t max_file_bytes_;
    std::mutex lock_;
    std::condition_variable fetched_;
    std::ofstream index_;                       // closed until the index has been loaded
    std::map<std::string, std::string> files_;  // key -> file name within the folder
    std::set<std::string> fetching_;            // keys being fetched right now
};

}  // namespace dolm
