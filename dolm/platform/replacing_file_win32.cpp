/*
 * Reserves an empty, uniquely named file beside the target, leaves the caller to fill it through
 * path(), and moves it over the target in commit(). The members share done_: while it is false the
 * destructor deletes the temporary file, and once it is true both commit() and the destructor do
 * nothing.
 */
#include "dolm/platform/replacing_file.h"

#include <windows.h>

#include <cstdio>
#include <random>

#include "dolm/platform/errors.h"
#include "dolm/platform/replacing_file_name.h"

namespace dolm {

namespace {}  // namespace

replacing_file::replacing_file(const std::string& target, const char* call)
    : target_(target), final_(target) {
    const DWORD attributes = GetFileAttributesA(final_.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // Device names (NUL, CON, LPT1) and folders are written in place, as they always were.
    HANDLE probe = exists ? CreateFileA(final_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                          : INVALID_HANDLE_VALUE;
    // An existing target that cannot be opened here goes on to the temporary file.
    if (probe != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(probe);
        CloseHandle(probe);
        if (type != FILE_TYPE_DISK || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            path_ = final_;
            done_ = true;
            return;
        }
    }
    std::random_device entropy;
    std::mt19937 random(entropy());
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%06x", static_cast<unsigned>(random() & 0xFFFFFF));
        path_ = temporary_name(final_, suffix);
        // CREATE_NEW fails when the name is taken, and only that failure draws another suffix,
        // such as ".00002a" for 0x2a.
        file = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        if (file == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) throw windows_error(call, error).about(target_);
    // Share mode 0 would keep the writer from opening path() while this handle is open.
    CloseHandle(file);
}

replacing_file::~replacing_file() {
    if (!done_) DeleteFileA(path_.c_str());
}

void replacing_file::commit() {
    if (done_) return;
    // Set before the move because the failure branch deletes the file itself.
    done_ = true;
    if (!MoveFileExA(path_.c_str(), final_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Saved first, since DeleteFileA can overwrite the error.
        const DWORD error = GetLastError();
        DeleteFileA(path_.c_str());
        throw windows_error("MoveFile", error).about(target_);
    }
}

}  // namespace dolm
