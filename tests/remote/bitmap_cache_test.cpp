// The bitmap cache on a real folder: numbering by count, the index, and its failures.
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "dolm/render/bitmap_cache.h"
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

TEST_F(bitmap_cache_test, ProcessWideInstanceKeepsItsFirstFolder) {
    EXPECT_THROW(dolm::bitmap_cache::instance(), std::logic_error);
    dolm::bitmap_cache::init(folder);
    dolm::bitmap_cache::init(temp.path() / "other");
    EXPECT_EQ(dolm::bitmap_cache::instance().folder(), folder);
}

}  // namespace
