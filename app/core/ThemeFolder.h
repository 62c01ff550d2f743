// The folders packages are unpacked into. Fixed member names in a folder that
// other local users can write to would let them redirect our writes, so the
// viewer unpacks into a private folder of its own.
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

// The viewer's folder: ThemeFolderPath(), made with mode 0700 when missing.
// ETempFolder, before anything is written, when it is a link, not a folder,
// not ours, or open to other users.
std::string ThemeFolder();

// ETempFolder unless path is a folder (not a link) owned by us that no other
// user can enter.
void CheckPrivateFolder(const std::string& path);

// A fresh private folder beside the viewer's, removed with its contents when
// the object goes, and also when SIGINT, SIGTERM or SIGHUP ends the process:
// one per run of a command, so that runs side by side never share members,
// and a file manager that gives up on a slow thumbnail leaves nothing behind.
class TScratchFolder {
public:
    TScratchFolder();
    ~TScratchFolder();
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int parent_ = -1;  // the folder it was made in, held open for the removal
    TCleanupOnSignal cleanup_;
};

}  // namespace tsk
