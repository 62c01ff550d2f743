// What a process leaves behind only when something ends it midway: new files
// still under their temporary names, and scratch folders. Registered here,
// they are removed when SIGINT, SIGTERM or SIGHUP ends the process, which
// then ends by that signal as it would have, or, where the signal cannot end
// it (the first process of a PID namespace), by _exit(128 + signal). A
// signal the process ignores (nohup) stays ignored.
#pragma once

#include <csignal>
#include <string>

namespace tsk {

// One registered thing, unregistered (not removed) when the object goes.
// Entries are named relative to a folder descriptor that the caller keeps
// open while registered, so that a path swapped meanwhile redirects nothing.
// The table is fixed: beyond its size, or for a name longer than a file name
// may be, nothing is registered (Registered() is false).
class TCleanupOnSignal {
public:
    TCleanupOnSignal() = default;
    // The file name in the folder dir.
    static TCleanupOnSignal File(int dir, const std::string& name);
    // The file at path, whose folder is opened now and held while registered.
    static TCleanupOnSignal File(const std::string& path);
    // The folder name in the folder dir, with everything in it; links inside
    // are removed, never followed.
    static TCleanupOnSignal Folder(int dir, const std::string& name);

    TCleanupOnSignal(TCleanupOnSignal&& other) noexcept;
    TCleanupOnSignal& operator=(TCleanupOnSignal&& other) noexcept;
    ~TCleanupOnSignal();

    void Release();
    bool Registered() const { return slot_ >= 0; }

private:
    explicit TCleanupOnSignal(int slot, int ownedDir = -1) : slot_(slot), ownedDir_(ownedDir) {}
    int slot_ = -1;
    int ownedDir_ = -1;
};

// Holds the ending signals back for a scope, on every thread: making a file
// and registering it, or renaming it into place and unregistering it, is one
// step for them. A signal that comes meanwhile waits for the scope's end.
// Nests.
class TSignalsHeld {
public:
    TSignalsHeld();
    ~TSignalsHeld();
    TSignalsHeld(const TSignalsHeld&) = delete;
    TSignalsHeld& operator=(const TSignalsHeld&) = delete;

private:
    sigset_t before_;
};

}  // namespace tsk
