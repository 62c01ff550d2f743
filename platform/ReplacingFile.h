// Writing a file under a name so that the name holds its old bytes or the
// complete new ones, whatever happens meanwhile, and stays the same file to
// everyone who knew it.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>

#include "SignalCleanup.h"

namespace tsk {

// Opens path for reading without blocking and refuses, before any byte is
// read, what is not a regular file (a folder, a named pipe, a device, a
// socket): EFOpenError naming it. access is O_RDONLY or O_RDWR. Returns the
// descriptor (close-on-exec), or -1 with errno when the open itself fails.
int OpenRegularFile(const std::string& path, int access);

// The one way a regular file is written for the user, by name in a folder.
// The bytes go to a new file without a name (a hidden name where the file
// system cannot make one without), which is flushed and only then given the
// name. A file that stood there keeps its identity: the new file takes its
// mode, owner, group, ACL and extended attributes; where that is impossible
// or renaming would make it another file (other hard links, an owner or group
// we cannot give, a folder that refuses new files or renames, a mount point)
// and where it is empty (a thumbnail client's output, which it reads through
// its own descriptor), the complete bytes are written over it instead.
class TNewFile {
public:
    TNewFile() = default;
    ~TNewFile();  // unplaced: the new file goes, the old one stays
    TNewFile(TNewFile&& other) noexcept;
    TNewFile& operator=(TNewFile&& other) noexcept;

    // Makes the file that is to stand as leaf in the folder dir, which the
    // caller keeps open until Place. old is what stands there now (fstatat
    // without following a link), or null. flush: whether the data and the
    // name must survive a crash (not for scratch copies). shareLinks: whether
    // a file with other hard links is written through to them; bytes that
    // come from outside (cabinet members) must not reach past their folder
    // that way. mode: the permissions a file that replaces none is made with
    // (the umask applies). False with errno.
    bool Open(int dir, const std::string& leaf, const struct stat* old, bool flush, bool shareLinks = true,
              mode_t mode = 0666);

    int Handle() const { return fd_; }
    // The new file stands under a hidden name until placed (no unnamed files
    // on this file system), holding a place in the signal cleanup table.
    bool HasHiddenName() const { return !hidden_.empty(); }
    // Applied to the file that ends up under the name.
    void SetModificationTime(const timespec& when);
    void SetOwnerWritable(bool writable);
    // Flushes the data (unless the caller flushed the file system since the
    // last write) and puts the file under its name; the caller flushes the
    // folder after. False with errno, the name then holding what it held.
    bool Place(bool dataFlushed = false);
    // After a failed Place: it was the naming that failed, not the bytes.
    bool NamingFailed() const { return namingFailed_; }
    // The new file goes; the old one stays as it was.
    void Discard() noexcept;
    // As Discard, for a handle someone else has closed already.
    void DiscardClosed() noexcept;

private:
    bool CarryIdentity();
    bool WriteInPlace();
    bool Stamp(int fd);
    bool LinkOver();
    void Reset() noexcept;

    int dir_ = -1;     // not owned
    int fd_ = -1;      // the new bytes
    int target_ = -1;  // the old file, opened to be written in place
    std::string leaf_;
    std::string hidden_;  // the new file's name where it has one
    struct stat old_ {};
    bool replaces_ = false;
    bool mayWriteOver_ = false;  // the old file may be written in place
    bool inPlace_ = false;
    bool flush_ = true;
    mode_t mode_ = 0;      // the new file's mode, once known (0: not yet)
    mode_t madeWith_ = 0;  // the mode asked for a file that replaces none
    bool stampTime_ = false;
    timespec time_{};
    int ownerWritable_ = -1;  // -1: as it comes
    bool namingFailed_ = false;
    TCleanupOnSignal cleanup_;  // the hidden name, should a signal end the process
};

// Flushes a folder after names in it changed: false with errno.
bool FlushFolder(int dir);

// A file written under a name the user chose, through TNewFile. A target
// that is a link is written beside the link's final target, so the link
// stays; a target that is not a regular file (a pipe, a terminal, a device)
// is written in place, directly.
class TReplacingFile {
public:
    // Handle() is -1 and Error() the reason when the new file cannot be
    // made, the target cannot be opened in place, or an existing regular
    // target is not writable (callers report "Cannot create file %s").
    explicit TReplacingFile(const std::string& path);
    ~TReplacingFile();  // without Commit: the new file is removed
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    int Handle() const { return direct_ >= 0 ? direct_ : file_.Handle(); }
    int Error() const { return error_; }
    // Everything must be written by then. Flushes the new file, puts it under
    // the name and flushes the folder. EWriteError "Stream write error" when
    // a write, flush or close fails, EFCreateError when the naming does; the
    // new file is then removed.
    void Commit();
    // Removes the new file; the target stays as it was.
    void Discard() noexcept;

private:
    std::string path_;  // as given, for messages
    int dir_ = -1;      // the folder of the final target of path_'s links
    int direct_ = -1;   // a target that is not a regular file, opened as is
    int error_ = 0;
    TNewFile file_;
};

}  // namespace tsk
