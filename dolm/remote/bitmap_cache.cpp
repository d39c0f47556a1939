#include "dolm/remote/bitmap_cache.h"

#include <random>
#include <stdexcept>
#include <system_error>

namespace dolm {

namespace {

constexpr const char* temporary_prefix = "part-";

}  // namespace

bitmap_cache::bitmap_cache(std::filesystem::path folder, std::uint64_t max_file_bytes)
    : folder_(std::move(folder)), max_file_bytes_(max_file_bytes) {}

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
            if (files_.count(line) == 0) files_.emplace(line, next_name());
        }
    }
    // Line feeds only, on every system: one index reads the same everywhere.
    index_.open(index_path, std::ios::out | std::ios::app | std::ios::binary);
    if (!index_.is_open()) throw std::runtime_error("impossibile accedere alla cache");
    // Transfers a killed server left unfinished: never recorded, never served, only in the way.
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(temporary_prefix) || name.ends_with(".part")) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

void bitmap_cache::record(const std::string& key) {
    files_.emplace(key, next_name());
    index_ << key << '\n';
    index_.flush();
}

std::filesystem::path bitmap_cache::temporary_name() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = temporary_prefix;
    std::uint64_t bits = random();
    for (int i = 0; i < 16; ++i, bits >>= 4) name += digits[bits & 15];
    return folder_ / name;
}

bool bitmap_cache::lookup(const std::string& key, std::filesystem::path& path) {
    std::lock_guard hold(lock_);
    if (!index_.is_open()) load();
    const auto found = files_.find(key);
    const bool cached = found != files_.end();
    path = folder_ / (cached ? found->second : next_name());
    return cached;
}

void bitmap_cache::add(const std::string& key) {
    std::lock_guard hold(lock_);
    if (!index_.is_open()) load();
    record(key);
}

std::filesystem::path bitmap_cache::resolve(const std::string& key, const fetcher& fetch) {
    {
        std::unique_lock hold(lock_);
        if (!index_.is_open()) load();
        fetched_.wait(hold, [&] { return fetching_.count(key) == 0; });
        const auto found = files_.find(key);
        if (found != files_.end()) return folder_ / found->second;
        fetching_.insert(key);
    }
    // From here this thread fetches `key`; the others that want it wait until it is done.
    const auto release = [&] {
        std::lock_guard hold(lock_);
        fetching_.erase(key);
        fetched_.notify_all();
    };
    const std::filesystem::path temporary = temporary_name();
    try {
        {
            std::ofstream create(temporary, std::ios::binary | std::ios::trunc);
            if (!create.is_open()) throw std::runtime_error("impossibile creare file in cache");
        }
        fetch(temporary);
        std::lock_guard hold(lock_);
        const std::filesystem::path target = folder_ / next_name();
        // Renamed before it is recorded: a server killed in between leaves an unrecorded file
        // that the next key's rename replaces.
        std::filesystem::rename(temporary, target);
        record(key);
        fetching_.erase(key);
        fetched_.notify_all();
        return target;
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        release();
        throw;
    }
}

}  // namespace dolm
