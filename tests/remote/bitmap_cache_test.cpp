// The bitmap cache on a real folder: numbering by count, the index, its failures, and fetches
// from several threads.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dolm/remote/bitmap_cache.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct bitmap_cache_test : ::testing::Test {
    test_support::temp_dir temp;
    fs::path folder = temp.path() / "srv.cache";
    std::string index() const { return test_support::read_file((folder / "index").string()); }
};

TEST_F(bitmap_cache_test, FirstUseCreatesFolderAndEmptyIndex) {
    dolm::bitmap_cache cache(folder);
    EXPECT_FALSE(fs::exists(folder));  // nothing happens before the first lookup
    fs::path path;
    EXPECT_FALSE(cache.lookup("<a><1>", path));
    EXPECT_EQ(path, folder / "file-1");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::exists(folder / "index"));
    EXPECT_EQ(fs::file_size(folder / "index"), 0u);
}

TEST_F(bitmap_cache_test, EarlierIndexesNumberTheirDistinctLines) {
    struct row {
        const char* why;
        std::string index;
        std::vector<std::pair<std::string, std::string>> expected;  // key -> file
        const char* next;                                           // a new key's file
    };
    const row rows[] = {
        {"three keys", "A\nB\nC\n", {{"A", "file-1"}, {"B", "file-2"}, {"C", "file-3"}}, "file-4"},
        {"repeat skipped, no gap", "A\nA\nB\n", {{"A", "file-1"}, {"B", "file-2"}}, "file-3"},
        {"CR LF line ends", "A\r\nB\r\n", {{"A", "file-1"}, {"B", "file-2"}}, "file-3"},
        {"last line without end", "A\nB", {{"A", "file-1"}, {"B", "file-2"}}, "file-3"},
        {"empty line is a key", "A\n\nB\n", {{"", "file-2"}, {"B", "file-3"}}, "file-4"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        fs::remove_all(folder);
        fs::create_directory(folder);
        test_support::write_file((folder / "index").string(), r.index);
        dolm::bitmap_cache cache(folder);
        fs::path path;
        for (const auto& [key, file] : r.expected) {
            EXPECT_TRUE(cache.lookup(key, path)) << key;
            EXPECT_EQ(path, folder / file) << key;
        }
        EXPECT_FALSE(cache.lookup("D", path));
        EXPECT_EQ(path, folder / r.next);
    }
}

TEST_F(bitmap_cache_test, AddAppendsOneFlushedLineAndNumbersStay) {
    fs::create_directory(folder);
    test_support::write_file((folder / "index").string(), "A\nB\nC\n");
    dolm::bitmap_cache cache(folder);
    fs::path first, second;
    EXPECT_FALSE(cache.lookup("D", first));
    EXPECT_FALSE(cache.lookup("D", second));  // no add between: same file, still new
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, folder / "file-4");
    cache.add("D");
    EXPECT_EQ(index(), "A\nB\nC\nD\n");  // on disk at once, the old lines untouched
    EXPECT_TRUE(cache.lookup("D", second));
    EXPECT_EQ(second, first);
    EXPECT_FALSE(cache.lookup("E", second));
    cache.add("E");
    EXPECT_EQ(index(), "A\nB\nC\nD\nE\n");

    // A later run reads the same numbering back.
    dolm::bitmap_cache again(folder);
    EXPECT_TRUE(again.lookup("E", second));
    EXPECT_EQ(second, folder / "file-5");
}

TEST_F(bitmap_cache_test, FolderThatIsAFileOrHasNoParentFails) {
    test_support::write_file(folder.string(), "not a folder");
    dolm::bitmap_cache on_file(folder);
    fs::path path;
    try {
        on_file.lookup("A", path);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "impossibile accedere alla cache");
    }
    dolm::bitmap_cache orphan(temp.path() / "missing" / "srv.cache");
    EXPECT_THROW(orphan.lookup("A", path), fs::filesystem_error);
}

TEST_F(bitmap_cache_test, StalledFetchHoldsUpOnlyItsOwnKey) {
    dolm::bitmap_cache cache(folder);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> fetches{0};
    const auto slow = [&](const fs::path& temporary) {
        ++fetches;
        released.wait();
        test_support::write_file(temporary.string(), "slow");
    };
    auto first = std::async(std::launch::async, [&] { return cache.resolve("<slow>", slow); });
    while (fetches.load() == 0) std::this_thread::yield();
    // Another key is fetched and recorded while the first transfer hangs.
    const fs::path other = cache.resolve("<other>", [](const fs::path& temporary) {
        test_support::write_file(temporary.string(), "other");
    });
    EXPECT_EQ(test_support::read_file(other.string()), "other");
    // The same key waits for the transfer under way and takes its file: fetched once.
    auto second = std::async(std::launch::async, [&] { return cache.resolve("<slow>", slow); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    const fs::path a = first.get(), b = second.get();
    EXPECT_EQ(a, b);
    EXPECT_EQ(fetches.load(), 1);
    EXPECT_EQ(test_support::read_file(a.string()), "slow");
    EXPECT_EQ(index(), "<other>\n<slow>\n");
}

TEST_F(bitmap_cache_test, FailedFetchLeavesNothingAndTheNextOneFetchesAgain) {
    dolm::bitmap_cache cache(folder);
    fs::path temporary_seen;
    EXPECT_THROW(cache.resolve("<k>",
                               [&](const fs::path& temporary) {
                                   temporary_seen = temporary;
                                   test_support::write_file(temporary.string(), "half");
                                   throw std::runtime_error("broken");
                               }),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(temporary_seen));
    EXPECT_EQ(index(), "");
    const fs::path path = cache.resolve("<k>", [](const fs::path& temporary) {
        test_support::write_file(temporary.string(), "whole");
    });
    EXPECT_EQ(path, folder / "file-1");
    EXPECT_EQ(test_support::read_file(path.string()), "whole");
}

TEST_F(bitmap_cache_test, TransfersOfAKilledServerAreRemovedAndNeverServed) {
    fs::create_directory(folder);
    test_support::write_file((folder / "index").string(), "A\n");
    test_support::write_file((folder / "file-1").string(), "a");
    test_support::write_file((folder / "part-0123456789abcdef").string(), "half");
    test_support::write_file((folder / "file-2.part").string(), "half, older form");
    test_support::write_file((folder / "file-2").string(), "renamed, never recorded");
    dolm::bitmap_cache cache(folder);
    fs::path path;
    EXPECT_FALSE(cache.lookup("B", path));
    EXPECT_FALSE(fs::exists(folder / "part-0123456789abcdef"));
    EXPECT_FALSE(fs::exists(folder / "file-2.part"));
    // The unrecorded file-2 is replaced by the next key's bytes.
    const fs::path b = cache.resolve(
        "B", [](const fs::path& temporary) { test_support::write_file(temporary.string(), "b"); });
    EXPECT_EQ(b, folder / "file-2");
    EXPECT_EQ(test_support::read_file(b.string()), "b");
}

}  // namespace
