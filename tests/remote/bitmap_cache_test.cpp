// The bitmap cache on a real folder: scopes and content names, what survives a restart, the
// quota and its eviction order, the bounds, and fetches from several threads.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dolm/base/client.h"
#include "dolm/base/sha256.h"
#include "dolm/remote/bitmap_cache.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fetch that writes `bytes` and counts itself.
dolm::bitmap_cache::fetcher writes(std::string bytes, int* count = nullptr) {
    // The bytes are captured by copy, the counter by pointer, so the counter has to outlive the
    // fetcher. It moves only when the cache really calls the fetch, which is how the tests tell a
    // hit from a transfer.
    return [bytes, count](dolm::bitmap_cache::sink& out) {
        if (count != nullptr) ++*count;
        out.write(bytes.data(), bytes.size());
    };
}

// The lowercase hex digest is the name under which resolve_content takes these bytes.
std::string digest_of(const std::string& bytes) {
    dolm::sha256 h;
    h.update(bytes.data(), bytes.size());
    return h.finish_hex();
}

std::string content(const dolm::bitmap_cache::handle& h) {
    return test_support::read_file(h.path().string());
}

// What the folder holds, by name.
std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The order of the members matters: the folder's path is built from the temporary folder, which
// has to exist first. The cache folder itself is not made here, so each test starts without one.
struct bitmap_cache_test : ::testing::Test {
    test_support::temp_dir temp;
    fs::path folder = temp.path() / "srv.cache";
};

TEST_F(bitmap_cache_test, ScopesKeepIdentifiersApartAndContentNamesAreShared) {
    dolm::bitmap_cache cache(folder);
    EXPECT_FALSE(fs::exists(folder));  // nothing happens before the first request
    int fetches = 0;
    const auto victim =
        cache.resolve("10.0.0.1", "<c:\\logo.bmp><20260101000000>", writes("victim", &fetches));
    // The same identifier from another address is another entry, fetched from that address.
    const auto attacker =
        cache.resolve("10.0.0.2", "<c:\\logo.bmp><20260101000000>", writes("attacker", &fetches));
    const auto again =
        cache.resolve("10.0.0.1", "<c:\\logo.bmp><20260101000000>", writes("never", &fetches));
    // Three requests, two transfers: the third found the entry of its own scope, so its "never"
    // was not fetched.
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(content(victim), "victim");
    EXPECT_EQ(content(attacker), "attacker");
    EXPECT_EQ(again.path(), victim.path());

    // Content names: checked against the bytes, then shared by everyone.
    const std::string image = "image bytes";
    // The inner try checks the message and throws again, so that the macro around it can check the
    // type as well.
    EXPECT_THROW(
        try {
            cache.resolve_content(digest_of(image), writes("other bytes"));
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "immagine diversa dal suo hash");
            throw;
        },
        std::runtime_error);
    // Content names are listed under the scope "*". The bytes that did not match their digest left
    // no entry there.
    EXPECT_TRUE(cache.keys("*").empty());
    const auto named = cache.resolve_content(digest_of(image), writes(image, &fetches));
    const auto shared = cache.resolve_content(digest_of(image), writes("never", &fetches));
    // Only one more than before: the second request found the shared entry, and the refused
    // transfer had no counter.
    EXPECT_EQ(fetches, 3);
    EXPECT_EQ(content(shared), image);
    // Refused for its form alone, since "ABC" is not a digest.
    EXPECT_THROW(cache.resolve_content("ABC", writes(image)), std::runtime_error);
    // A scoped identifier cannot pose as a content name.
    EXPECT_THROW(cache.resolve("*", digest_of("x"), writes("x")), std::runtime_error);
}

TEST_F(bitmap_cache_test, EntriesSurviveARestartAndAnythingElseInTheFolderGoes) {
    {
        // Lives only in this scope, so the cache made further down has to learn its entries from
        // the folder.
        dolm::bitmap_cache cache(folder);
        cache.resolve("10.0.0.1", "<a>", writes("a"));
        cache.resolve_content(digest_of("b"), writes("b"));
    }
    // An older version's index and files, an unfinished transfer, a key without its image.
    for (const char* stray :
         {"index", "file-1", "part-0123456789abcdef", "file-2.part", "e-0123456789abcdef.key"}) {
        test_support::write_file((folder / stray).string(), "old");
    }
    dolm::bitmap_cache cache(folder);
    int fetches = 0;
    // The fetch offers "new", so getting "a" proves that the file from before the restart was
    // used.
    EXPECT_EQ(content(cache.resolve("10.0.0.1", "<a>", writes("new", &fetches))), "a");
    EXPECT_EQ(content(cache.resolve_content(digest_of("b"), writes("b", &fetches))), "b");
    EXPECT_EQ(fetches, 0);
    const std::set<std::string> names = files_in(folder);
    // The count is what catches the stray key file, because its name starts with "e-" like those
    // of real entries and would pass the check of the prefixes.
    EXPECT_EQ(names.size(), 4u) << "two entries, an image and a key file each";
    for (const std::string& n : names) EXPECT_TRUE(n.starts_with("e-")) << n;
}

TEST_F(bitmap_cache_test, QuotaEvictsTheLeastRecentlyUsedEntryNotInUse) {
    // Room for three entries of 1000 bytes with one-letter keys and scope "s".
    dolm::bitmap_cache::limits bounds;
    // An entry is charged its bytes, its key and scope, and 4096 more: 1000 + 2 + 4096 = 5098.
    // Three of them make 15294, so a fourth has to push one out.
    bounds.max_total_bytes = 3 * (1000 + 2 + 4096);
    dolm::bitmap_cache cache(folder, bounds);
    const std::string k(1000, 'k');
    // The returned handle is dropped at once, which leaves the entry unused and open to eviction.
    // The handles kept further down have the opposite effect.
    cache.resolve("s", "A", writes(k));
    { const auto b = cache.resolve("s", "B", writes(k)); }
    cache.resolve("s", "C", writes(k));
    cache.resolve("s", "A", writes(k));  // A is used again: B is now the oldest
    // No room is left for a fourth entry, so the one used longest ago has to go, which is B after
    // the second use of A.
    cache.resolve("s", "D", writes(k));
    EXPECT_EQ(cache.keys("s"), (std::set<std::string>{"A", "C", "D"}));
    EXPECT_LE(cache.charged_bytes(), bounds.max_total_bytes);

    // Entries in use stay; with all of them in use a new one finds no room.
    const auto a = cache.resolve("s", "A", writes(k));
    const auto c = cache.resolve("s", "C", writes(k));
    const auto d = cache.resolve("s", "D", writes(k));
    // The three handles above are still held, so nothing can be evicted and the request has to
    // fail instead of exceeding the quota.
    try {
        cache.resolve("s", "E", writes(k));
        ADD_FAILURE() << "a full cache took an entry";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cache delle immagini piena");
    }
    EXPECT_EQ(cache.keys("s"), (std::set<std::string>{"A", "C", "D"}));
    // Three entries with an image and a key file each.
    EXPECT_EQ(files_in(folder).size(), 6u) << "the refused transfer left a file";

    // A lower quota at the next start keeps the most recently used.
    bounds.max_total_bytes = 1000 + 2 + 4096;
    dolm::bitmap_cache smaller(folder, bounds);
    // The quota now fits one entry of 5098 bytes. Only the number of those left is checked, not
    // which one it is.
    EXPECT_EQ(smaller.keys("s").size(), 1u);
}

TEST_F(bitmap_cache_test, BoundsRefuseLongIdentifiersLargeFilesAndWhatTheValidatorRefuses) {
    dolm::bitmap_cache::limits bounds;
    bounds.max_file_bytes = 100;
    bounds.max_key_bytes = 10;
    // The validator gets the path of the transferred file and refuses it by throwing. Its own
    // message has to reach the caller unchanged.
    dolm::bitmap_cache cache(folder, bounds, [](const fs::path& file) {
        if (test_support::read_file(file.string()) == "junk") throw std::runtime_error("not BMP");
    });
    struct row {
        std::string key;
        std::string bytes;
        const char* error;
    };
    // Each row breaks one bound: a key of 11 bytes where 10 are allowed, an empty key, a key with
    // a newline, a file of 101 bytes where 100 are allowed, and bytes that the validator refuses.
    const row rows[] = {
        {std::string(11, 'k'), "ok", "identificatore bitmap non valido"},
        {"", "ok", "identificatore bitmap non valido"},
        {"<a>\n<b>", "ok", "identificatore bitmap non valido"},
        {"big", std::string(101, 'b'), "file bitmap troppo grande"},
        {"junk", "junk", "not BMP"},
    };
    for (const row& r : rows) {
        try {
            cache.resolve("s", r.key, writes(r.bytes));
            ADD_FAILURE() << r.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), r.error);
        }
    }
    EXPECT_TRUE(cache.keys("s").empty());
    EXPECT_TRUE(files_in(folder).empty()) << "a refused transfer left a file";
    // Exactly 100 bytes are still accepted, so the bound is inclusive. It also shows that the
    // refusals did not harm the cache.
    EXPECT_EQ(content(cache.resolve("s", "fine", writes(std::string(100, 'f')))),
              std::string(100, 'f'));
}

TEST_F(bitmap_cache_test, FolderThatIsAFileOrHasNoParentFails) {
    test_support::write_file(folder.string(), "a file");
    // The constructor does not fail on a bad folder; the error comes with the first request, as it
    // does for the second cache below.
    dolm::bitmap_cache cache(folder);
    EXPECT_THROW(
        try { cache.resolve("s", "A", writes("a")); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "impossibile accedere alla cache");
            throw;
        },
        std::runtime_error);
    dolm::bitmap_cache orphan(temp.path() / "missing" / "srv.cache");
    // Only the last folder of the path is made. With its parent missing, the file system's own
    // exception comes through, not the cache's message.
    EXPECT_THROW(orphan.resolve("s", "A", writes("a")), fs::filesystem_error);
}

TEST_F(bitmap_cache_test, StalledFetchHoldsUpOnlyItsOwnEntryAndItsWaitersCanLeave) {
    dolm::bitmap_cache::limits bounds;
    // Far longer than the test runs, so that no waiter here reaches the limit and starts a
    // transfer of its own.
    bounds.wait_limit = 60s;
    dolm::bitmap_cache cache(folder, bounds);
    std::promise<void> release;
    // A shared future, so that each run of the slow fetch could wait on the same release, should
    // the cache wrongly start a second one.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> fetches{0};
    const auto slow = [&](dolm::bitmap_cache::sink& out) {
        ++fetches;
        released.wait();
        out.write("slow", 4);
    };
    // Runs on its own thread. The loop after it waits until the fetch has begun; otherwise a later
    // request could become the one that fetches, and the test would prove nothing.
    auto first = std::async(std::launch::async, [&] { return cache.resolve("s", "<slow>", slow); });
    while (fetches.load() == 0) std::this_thread::yield();
    // Another entry is fetched and recorded while the first transfer hangs.
    EXPECT_EQ(content(cache.resolve("s", "<other>", writes("other"))), "other");
    // A request for the same entry whose client goes gives up its wait.
    std::atomic<bool> gone{false};
    auto leaving = std::async(std::launch::async, [&] {
        return cache.resolve("s", "<slow>", slow, [&] { return gone.load(); });
    });
    // Still waiting after 300 ms: the request neither failed nor fetched for itself while its
    // client was there.
    EXPECT_EQ(leaving.wait_for(300ms), std::future_status::timeout);
    gone = true;
    // Five seconds are well below the limit of 60, so an end within them comes from the client
    // leaving and not from the limit.
    ASSERT_EQ(leaving.wait_for(5s), std::future_status::ready);
    EXPECT_THROW(leaving.get(), dolm::cancelled_error);
    // One that stays waits for the transfer under way and takes its file: fetched once.
    auto second =
        std::async(std::launch::async, [&] { return cache.resolve("s", "<slow>", slow); });
    // The waiter that left did not end the transfer under way, so this one still waits for it.
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    const auto a = first.get();
    const auto b = second.get();
    EXPECT_EQ(a.path(), b.path());
    // The first request alone ran the slow fetch; the one that left and the one that stayed did
    // not.
    EXPECT_EQ(fetches.load(), 1);
    EXPECT_EQ(content(a), "slow");
}

TEST_F(bitmap_cache_test, AWaiterPastItsLimitFetchesTheEntryItself) {
    dolm::bitmap_cache::limits bounds;
    // Short, so that the second request soon gives up on the stalled transfer and the test stays
    // quick.
    bounds.wait_limit = 300ms;
    dolm::bitmap_cache cache(folder, bounds);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> stalled{false};
    // Has to be inside its fetch before the second request starts, which the loop below makes sure
    // of through the flag.
    auto stalling = std::async(std::launch::async, [&] {
        return cache.resolve("s", "<k>", [&](dolm::bitmap_cache::sink& out) {
            stalled = true;
            released.wait();
            out.write("late", 4);
        });
    });
    while (!stalled) std::this_thread::yield();
    const auto begun = std::chrono::steady_clock::now();
    const auto own = cache.resolve("s", "<k>", writes("own"));
    // The wait takes about 300 ms; three seconds leave room for a busy machine and still fail if
    // the request hangs on the stalled transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
    EXPECT_EQ(content(own), "own");
    release.set_value();
    // The entry recorded first holds. The stalled transfer ends later, its "late" bytes are
    // dropped, and its caller gets the file that is already there.
    EXPECT_EQ(content(stalling.get()), "own") << "the later transfer replaced a recorded entry";
}

TEST_F(bitmap_cache_test, FailedFetchLeavesNothingAndTheNextOneFetchesAgain) {
    dolm::bitmap_cache cache(folder);
    EXPECT_THROW(cache.resolve("s", "<k>",
                               [](dolm::bitmap_cache::sink& out) {
                                   out.write("half", 4);
                                   throw std::runtime_error("broken");
                               }),
                 std::runtime_error);
    // The four bytes already written have to go together with the failed transfer, and nothing may
    // stay charged to the quota.
    EXPECT_TRUE(files_in(folder).empty());
    EXPECT_EQ(cache.charged_bytes(), 0u);
    // A failure is not remembered: the same key is fetched again and can succeed.
    EXPECT_EQ(content(cache.resolve("s", "<k>", writes("whole"))), "whole");
}

TEST(Sha256, KnownDigests) {
    struct row {
        std::string input;
        const char* digest;
    };
    // The third input has 56 bytes. With the padding byte and the 8-byte length that makes 65, one
    // more than a block of 64, so the padding spills into a second block.
    const row rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const row& r : rows) {
        dolm::sha256 whole;
        whole.update(r.input.data(), r.input.size());
        EXPECT_EQ(whole.finish_hex(), r.digest);
        // The same bytes in uneven pieces.
        dolm::sha256 pieces;
        // Seven does not divide the block size of 64, so pieces cross block ends: the tenth covers
        // bytes 63 to 69. The last piece is cut to what is left, one byte for the million. For the
        // empty input the loop does not run, and the digest is taken without any update.
        for (std::size_t at = 0; at < r.input.size(); at += 7)
            pieces.update(r.input.data() + at, std::min<std::size_t>(7, r.input.size() - at));
        EXPECT_EQ(pieces.finish_hex(), r.digest);
    }
}

}  // namespace
