// The folders packages are unpacked into. Fixed member names in a folder that
// other local users can write to would let them redirect our writes, so the
// viewer unpacks into a private folder of its own, and everything below it is
// reached through descriptors opened without following links, so that a
// path swapped after the checks redirects nothing.
#pragma once

#include <string>

#include "Exceptions.h"
#include "SignalCleanup.h"

namespace tsk {

// A temporary folder that is missing, cannot be made, or is not private.
class ETempFolder : public Exception {
    using Exception::Exception;
};

// $TEMP, else $TMPDIR, else /tmp (an empty variable counts as unset), plus
// "tskview-<uid>".
std::string ThemeFolderPath();

// The private folder ThemeFolderPath(), made with mode 0700 when missing
// (missing parents too, 0700 for those made here). ETempFolder, before
// anything is written, when it is a link, not a folder, not ours, or open to
// other users.
std::string ThemeFolder();

// ETempFolder unless path is a folder (not a link) owned by us that no other
// user can enter.
void CheckPrivateFolder(const std::string& path);

// A folder of one running viewer inside the private folder, made under a
// name nobody held ("<pid>-XXXXXX") and removed with its contents when the
// object goes, or when SIGINT, SIGTERM or SIGHUP ends the process, so that
// two viewers never empty each other's members. The viewer holds a lock on
// it for its life; folders that no live process holds (their viewer was
// killed or crashed, in whatever PID namespace) are removed when one is
// made, at any depth.
class TViewerFolder {
public:
    TViewerFolder();
    ~TViewerFolder();
    TViewerFolder(const TViewerFolder&) = delete;
    TViewerFolder& operator=(const TViewerFolder&) = delete;

    // For messages and for reading members.
    const std::string& Path() const { return path_; }
    // What every delete, create and write below it goes through.
    int Handle() const { return handle_; }

private:
    int private_ = -1;  // the private folder it stands in
    int handle_ = -1;
    std::string name_, path_;
    TCleanupOnSignal cleanup_;
};

// The running viewer's folder, made on first use and removed at exit.
const TViewerFolder& ViewerFolder();

// A fresh private folder beside the viewer's, removed with its contents when
// the object goes, and also when SIGINT, SIGTERM or SIGHUP ends the process:
// one per run of a command, so that runs side by side never share members,
// and a file manager that gives up on a slow thumbnail leaves nothing behind.
// Held like a viewer's folder: those of runs killed midway are removed when
// one is made.
class TScratchFolder {
public:
    TScratchFolder();
    ~TScratchFolder();
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    int Handle() const { return handle_; }

private:
    std::string path_;
    int parent_ = -1;  // the folder it was made in
    int handle_ = -1;
    TCleanupOnSignal cleanup_;
};

}  // namespace tsk
