// File-system steps of the cabinet reader: the library's open flags mapped to
// POSIX, safe creation of member destinations, stamping, and opening a file
// with the desktop's default handler.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace tsk::cabfiles {

// Opens path (relative to dirfd) as the library's open flags ask. Only
// regular files are opened; creation never follows a symbolic link. The
// handle is never 0, which the library would take for "skip". -1 with errno
// set on failure.
intptr_t OpenMapped(int dirfd, const char* path, int oflag);

// Cabinet names come from systems whose file names ignore letter case: the
// existing file of the folder whose name matches the last component of path
// without regard to case (path itself when it exists), or empty.
std::string ResolveFileName(const std::string& path);

// Opens the folder a member destination lies in, creating missing folders.
// The part of dst below destFolder (the part a cabinet chooses) is walked one
// component at a time from destDir without following symbolic links; destDir
// is destFolder opened, or -1 to have it made when missing and opened here on
// first need. A destination outside destFolder was chosen by the reader's
// owner and is created as given. Returns the folder's descriptor and the
// file name in leaf, or -1 (errno).
int OpenDestinationFolder(const std::string& dst, const std::string& destFolder, int& destDir, std::string& leaf);

// A stored FAT date and time (local time) as a point in time; false when the
// fields do not form a valid date and time.
bool FatDateTimeToTime(uint16_t date, uint16_t time, timespec& out);

// Opens path with the desktop's default handler, started without a shell and
// not waited for.
void OpenWithDefaultHandler(const std::string& path);

}  // namespace tsk::cabfiles
