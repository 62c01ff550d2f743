// Writing a file under a name without ever leaving it cut short there.
#pragma once

#include <string>

#include "SignalCleanup.h"

namespace tsk {

// Opens path for reading without blocking and refuses, before any byte is
// read, what is not a regular file (a folder, a named pipe, a device, a
// socket): EFOpenError naming it. access is O_RDONLY or O_RDWR. Returns the
// descriptor (close-on-exec), or -1 with errno when the open itself fails.
int OpenRegularFile(const std::string& path, int access);

// A file written under a name the user chose. The bytes go to a new file
// beside the target and Commit renames it over the target, so a failed
// write leaves no file cut short under the name and a file that stood there
// exactly as it was. A target that is a link is written beside the link's
// final target, so the link stays; a target that is not a regular file (a
// pipe, a terminal, a device) is written in place.
class TReplacingFile {
public:
    // Handle() is -1 and Error() the reason when the new file cannot be
    // made, the target cannot be opened in place, or an existing regular
    // target is not writable (callers report "Cannot create file %s").
    explicit TReplacingFile(const std::string& path);
    ~TReplacingFile();  // without Commit: the new file is removed
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    int Handle() const { return fd_; }
    int Error() const { return error_; }
    // Closes the handle (everything must be written by then) and renames the
    // new file over the target. EWriteError "Stream write error" when the
    // close fails, EFCreateError when the rename does; the new file is then
    // removed.
    void Commit();
    // Closes the handle and removes the new file; the target stays as it was.
    void Discard() noexcept;

private:
    std::string path_;     // as given, for messages
    std::string target_;   // the final target of path_'s links
    std::string newPath_;  // beside target_; empty when writing in place
    int fd_ = -1;
    int error_ = 0;
    TCleanupOnSignal cleanup_;  // the new file, should a signal end the process
};

}  // namespace tsk
