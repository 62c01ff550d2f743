/*
 * Checks the OS wrappers against a real scratch folder: case-insensitive wildcard masks, directory
 * listing with attribute flags, read-only toggling, existence checks, recursive folder creation,
 * deletion, path splitting and the OS error exception. The listing test relies on its own order of
 * steps. The files it lists are the ones it later marks read-only and deletes, so the final delete
 * of an already removed file must report failure.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Exceptions.h"
#include "OS.h"
#include "ScratchFolder.h"

using namespace tsk;

// A `?` takes exactly one character, so "a.tsk" fails "a?.tsk" while "ab.tsk" matches. A `*` may
// take none, so ".tsk" and the empty name both match.
TEST(OS, MatchesMaskIsCaseInsensitiveWithWildcards) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {{"a.tsk", "*.tsk", true},   {"A.TSK", "*.tsk", true}, {"a.tsk.bak", "*.tsk", false},
                 {".tsk", "*.tsk", true},    {"atsk", "*.tsk", false}, {"ab.tsk", "a?.tsk", true},
                 {"a.tsk", "a?.tsk", false}, {"x", "*", true},         {"", "*", true}};
    for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

TEST(OS, FindFilesListsEveryKindOfMatchingEntry) {
    const test::ScratchFolder dir;
    const std::string& d = dir.Path();
    for (const char* name : {"one.tsk", "TWO.TSK", ".hidden.tsk", "other.txt"})
        close(creat((d + "/" + name).c_str(), 0644));
    mkdir((d + "/folder.tsk").c_str(), 0755);
    std::vector<std::string> names;
    for (const TSearchRec& r : FindFiles(d, "*.tsk")) {
        names.push_back(r.Name);
        if (r.Name == "folder.tsk") {
            EXPECT_TRUE(r.Attr & faDirectory);
        }
        if (r.Name == ".hidden.tsk") {
            EXPECT_TRUE(r.Attr & faHidden);
        }
    }
    std::sort(names.begin(), names.end());
    // The sort is by byte value, so "." comes before "T", and "T" comes before the lowercase
    // names. "other.txt" is absent, and the folder matches like a file.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.tsk", "TWO.TSK", "folder.tsk", "one.tsk"}));
    // A folder that does not exist yields an empty list rather than an exception.
    EXPECT_TRUE(FindFiles(d + "/missing", "*").empty());

    const std::string file = d + "/one.tsk";
    EXPECT_FALSE(IsReadOnly(file));
    EXPECT_TRUE(SetReadOnly(file, true));
    EXPECT_TRUE(IsReadOnly(file));
    EXPECT_TRUE(SetReadOnly(file, false));
    EXPECT_TRUE(FileExists(file));
    // FileExists is false for a directory, even one whose name matches.
    EXPECT_FALSE(FileExists(d + "/folder.tsk"));
    EXPECT_TRUE(DirectoryExists(d + "/folder.tsk"));
    EXPECT_TRUE(ForceDirectories(d + "/a/b/c"));
    EXPECT_TRUE(DirectoryExists(d + "/a/b/c"));
    for (const char* name : {"one.tsk", "TWO.TSK", ".hidden.tsk", "other.txt"}) EXPECT_TRUE(DeleteFile(d + "/" + name));
    // The loop above already removed this file, so a second delete returns false.
    EXPECT_FALSE(DeleteFile(file));
}

TEST(OS, PathsAndErrors) {
    // The folder part keeps its trailing slash.
    EXPECT_EQ(ExtractFilePath("/a/b/c.tsk"), "/a/b/");
    EXPECT_EQ(ExtractFileName("/a/b/c.tsk"), "c.tsk");
    // A dot inside a folder name is not an extension.
    EXPECT_EQ(ExtractFileExt("/a.d/b"), "");
    EXPECT_EQ(ExtractFileExt("/a/b.x.TSK"), ".TSK");
    EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
    // A relative name is made absolute, so its first character is a slash.
    EXPECT_EQ(ExpandFileName("x").front(), '/');
    EXPECT_FALSE(GetEnvironmentVariable("TSK_SURELY_UNSET_VARIABLE").has_value());

    SetLastOSError(ENOENT);
    try {
        RaiseLastOSError();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode, ENOENT);
        // The message joins the numeric code and the system text with a CRLF.
        EXPECT_EQ(e.Message, "System Error.  Code: 2.\r\nNo such file or directory");
    }
    EXPECT_STREQ(EOSError(0, "").what(), "A call to an OS function failed");
}
