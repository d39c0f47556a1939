/*
 * Maps keys to numbered files, with the index file as the lasting record and files_ as its copy in
 * memory. An open index_ doubles as the sign that loading is done, so lookup and add load first if
 * needed. lookup only foretells a new key's name; add claims it.
 */
#include "dolm/render/bitmap_cache.h"

#include <memory>
#include <stdexcept>

namespace dolm {

namespace {

std::mutex the_cache_mutex;
std::unique_ptr<bitmap_cache> the_cache;  // guarded by init's once-only rule

}  // namespace

bitmap_cache::bitmap_cache(std::filesystem::path folder) : folder_(std::move(folder)) {}

void bitmap_cache::init(const std::filesystem::path& folder) {
    static std::once_flag once;
    // Only the first call's folder counts; if building the cache throws, the flag stays unset and
    // a later call tries again.
    std::call_once(once, [&] { the_cache = std::make_unique<bitmap_cache>(folder); });
}

bitmap_cache& bitmap_cache::instance() {
    if (!the_cache) throw std::logic_error("bitmap cache used before init");
    return *the_cache;
}

std::string bitmap_cache::next_name() const {
    return "file-" + std::to_string(files_.size() + 1);
}

void bitmap_cache::load() {
    if (!std::filesystem::exists(folder_)) std::filesystem::create_directory(folder_);
    const std::filesystem::path index_path = folder_ / "index";
    {
        std::ifstream reader(index_path);
        std::string line;
        while (std::getline(reader, line)) {
            // An index written with CR LF line ends reads the same keys.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Keys a, b, a, c get file-1, file-2, nothing and file-3. The same check lets a load
            // repeated after a failed open keep the names already given.
            if (files_.count(line) == 0) files_.emplace(line, next_name());
        }
    }
    // Line feeds only, on every system: one index reads the same everywhere.
    index_.open(index_path, std::ios::out | std::ios::app | std::ios::binary);
    if (!index_.is_open()) throw std::runtime_error("impossibile accedere alla cache");
}

bool bitmap_cache::lookup(const std::string& key, std::filesystem::path& path) {
    if (!index_.is_open()) load();
    const auto found = files_.find(key);
    const bool cached = found != files_.end();
    path = folder_ / (cached ? found->second : next_name());
    return cached;
}

void bitmap_cache::add(const std::string& key) {
    if (!index_.is_open()) load();
    files_.emplace(key, next_name());
    index_ << key << '\n';
    index_.flush();
}

std::mutex& cache_mutex() {
    return the_cache_mutex;
}

}  // namespace dolm
