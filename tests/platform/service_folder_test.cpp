// The service's folders as a start without systemd makes them, as systemd does for a unit's
// LogsDirectory= and CacheDirectory=: made, and given to the service's user with whatever
// another account (a server run as root) left inside.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "dolm/platform/systemd.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(ServiceFolder, MadeAndGivenToTheServiceWithWhatIsInside) {
    if (geteuid() != 0) GTEST_SKIP() << "only root gives files to another account";
    test_support::temp_dir dir;
    const fs::path folder = dir.path() / "cache" / "dolm";
    // What a server run as root left: a cache folder and an entry, root's.
    fs::create_directories(folder / "dolm-0.0.0.0-60000.cache");
    test_support::write_file((folder / "dolm-0.0.0.0-60000.cache" / "1.bmp").string(), "BM");
    dolm::prepare_service_folder(folder, "nobody");
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (const fs::path& path : {folder, folder / "dolm-0.0.0.0-60000.cache",
                                 folder / "dolm-0.0.0.0-60000.cache" / "1.bmp"}) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, nobody->pw_uid) << path;
        EXPECT_EQ(st.st_gid, nobody->pw_gid) << path;
    }
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    // Made when missing; an unknown account is an error naming it.
    dolm::prepare_service_folder(dir.path() / "log" / "dolm", "nobody");
    EXPECT_TRUE(fs::is_directory(dir.path() / "log" / "dolm"));
    EXPECT_THROW(dolm::prepare_service_folder(dir.path() / "x", "dolm-no-such-user"),
                 std::exception);
}

}  // namespace
