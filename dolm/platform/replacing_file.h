// An output file that takes the place of its target only once it is complete.
//
// The output is written to a temporary file beside the target (in the same folder, so the rename
// stays on one file system), and commit() renames it over the target. Until then the target is as
// it was: a run that fails, or a process ended by SIGINT, SIGTERM or SIGHUP, leaves the previous
// file untouched and no temporary file behind.
//
// A target that exists and is no regular file (a device such as /dev/null, a pipe) is written
// directly, as any program would; a symbolic link is followed, so the file it names is replaced.
// The new file has the target's permissions when the target exists, else the usual ones (0666
// less the umask).
#pragma once

#include <string>

namespace dolm {

class replacing_file {
  public:
    // Creates the temporary file. Failure raises windows_error named `call` with the system's
    // error, about `target`.
    replacing_file(const std::string& target, const char* call);
    // Removes the temporary file unless it was committed.
    ~replacing_file();
    replacing_file(const replacing_file&) = delete;
    replacing_file& operator=(const replacing_file&) = delete;

    // The file to write: the temporary file (or the target itself when it is written directly).
    const std::string& path() const { return path_; }
    // Puts the written file in the target's place. Failure raises windows_error "MoveFile" about
    // the target, and the temporary file is removed.
    void commit();

  private:
    std::string target_;  // as the user named it, for messages
    std::string final_;   // the file replaced: the target, its link followed
    std::string path_;
    bool done_ = false;  // committed, or written in place: nothing to remove
};

}  // namespace dolm
