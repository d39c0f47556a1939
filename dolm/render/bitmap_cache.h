// The print server's store of background images fetched from clients.
//
// On disk, in the cache folder: "index", the keys one per line in the order they were added
// (appended and flushed one line at a time, never rewritten), and "file-N", the bytes of the key
// on line N. A file's name follows from its key's position, so numbering is by count of distinct
// keys. Nothing is ever evicted.
//
// Thread safety: a bitmap_cache has no lock of its own. The print server's connection threads
// share the process-wide instance and use it only while holding cache_mutex(), from the lookup
// until the fetched file has been recorded with add (or the fetch has failed).
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace dolm {

class bitmap_cache {
  public:
    // A cache on `folder`; nothing on disk is read or created until the first lookup.
    explicit bitmap_cache(std::filesystem::path folder);

    // Creates the process-wide cache on the first call; later calls change nothing.
    static void init(const std::filesystem::path& folder);
    // The process-wide cache. REQUIRES: init has been called (else std::logic_error).
    static bitmap_cache& instance();

    // Whether `key` is cached. `path` receives the entry's file in either case: the file holding
    // the key, or for a new key the file it is to be stored in ("file-" and the number of known
    // entries plus 1). The first lookup loads the index, creating the folder (one level) when
    // nothing exists at its path (a failure there raises the file-system error) and opening the
    // index for appending ("impossibile accedere alla cache" when it cannot be). Lines of the
    // index lose a trailing CR; a repeated line is skipped and does not advance the numbering.
    bool lookup(const std::string& key, std::filesystem::path& path);

    // Records `key`, whose file has just been written under the path lookup gave for it: the key
    // maps to "file-" and (known entries + 1), and its line is appended to the index and flushed.
    // REQUIRES: the key is new, and no other key was added since its lookup.
    void add(const std::string& key);

    const std::filesystem::path& folder() const { return folder_; }

  private:
    void load();
    std::string next_name() const;

    std::ofstream index_;  // closed until the index has been loaded
    std::filesystem::path folder_;
    std::map<std::string, std::string> files_;  // key -> file name within the folder
};

// The process-wide cache mutex. Never held together with the log mutex.
std::mutex& cache_mutex();

}  // namespace dolm
