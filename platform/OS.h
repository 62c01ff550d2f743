// Operating-system helpers used by the viewer and the cabinet reader.
#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tsk {

std::optional<std::string> GetEnvironmentVariable(const std::string& name);

// errno of the calling thread and its text.
int GetLastOSError();
void SetLastOSError(int code);
std::string SysErrorMessage(int code);
// Raises EOSError for the last OS error.
[[noreturn]] void RaiseLastOSError();

bool FileExists(const std::string& path);  // not a folder
bool DirectoryExists(const std::string& path);
bool DeleteFile(const std::string& path);
std::string ExpandFileName(const std::string& path);  // absolute, normalised
bool ForceDirectories(const std::string& path);
std::string ExtractFilePath(const std::string& path);  // with the trailing '/'
std::string ExtractFileName(const std::string& path);
std::string ExtractFileExt(const std::string& path);  // with the dot
// Joins the non-empty parts with exactly one '/' between neighbours: where
// both sides of a joint have one, one is dropped; where neither has, one is
// put in. JoinPath({"a/", "b"}) and JoinPath({"a", "/b"}) are "a/b".
std::string JoinPath(std::initializer_list<std::string> parts);
// Removes everything in folder (files, links and folders with their
// contents), never following a link; the folder itself stays. What cannot be
// removed is passed over.
void EmptyFolder(const std::string& folder);
// The same for the folder open as dir, and for the folder name in dir with
// the folder itself, at any depth. Only system calls, no heap: safe in a
// signal handler.
void EmptyFolderAt(int dir);
bool RemoveFolderAt(int dir, const char* name);

// Attribute bits as the events report them.
inline constexpr uint32_t faReadOnly = 0x01;
inline constexpr uint32_t faHidden = 0x02;
inline constexpr uint32_t faSysFile = 0x04;
inline constexpr uint32_t faVolumeID = 0x08;
inline constexpr uint32_t faDirectory = 0x10;
inline constexpr uint32_t faArchive = 0x20;
inline constexpr uint32_t faAnyFile = 0x3F;

// Read-only is the owner's write bit being clear.
bool IsReadOnly(const std::string& path);
bool SetReadOnly(const std::string& path, bool readOnly);
// Modification time; creation time does not exist here.
bool SetFileModificationTime(int fd, const timespec& time);

struct TSearchRec {
    std::string Name;
    uint32_t Attr = 0;
    int64_t Size = 0;
    timespec Time{};
};
// Entries of folder matching a wildcard pattern ('*', '?'), case-insensitively,
// of every kind (hidden files and matching folders included), in the order the
// folder lists them. Empty when the folder cannot be read.
std::vector<TSearchRec> FindFiles(const std::string& folder, const std::string& pattern);
bool MatchesMask(const std::string& name, const std::string& pattern);

}  // namespace tsk
