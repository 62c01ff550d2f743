// A file replaced by a writer stays the same file to everyone who knew it:
// its mode, owner, group, ACL and extended attributes, its other names, the
// descriptors held on it, and the mount that stands on its name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include "Child.h"
#include "OS.h"
#include "ScratchFolder.h"
#include "Streams.h"
#include "TestUtil.h"

using namespace tsk;
using namespace tsk::test;

namespace {

// User and group 65534 give an owner other than root for chown, for the ACL entry and for the
// child that drops its rights.
constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

// A failed stat is only a non-fatal expectation here; the zeroed struct is returned so that later
// checks still run.
struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// Reads up to 4096 bytes. A missing attribute or any error (n < 0) gives an empty vector, so a
// comparison against the expected value fails cleanly.
std::vector<char> Attribute(const std::string& path, const char* name) {
    std::vector<char> value(4096);
    const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
    value.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return value;
}

// The writes of a user without root.
void BecomeOtherUser() {
    // setgroups and setgid must run before setuid, because once the user id is dropped the process
    // may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0)
        throw std::runtime_error("cannot become another user");
}

}  // namespace

// For each row, the test prepares an old file and replaces its contents in a child process. It
// then checks that the file it replaced is unchanged in every way but its bytes.
TEST(ReplacingFile, KeepsTheIdentityOfTheFileItReplaces) {
    const bool root = ::geteuid() == 0;
    // 100000 bytes differ plainly from the three-byte "old" content, and their count is what the
    // held-descriptor row reads back.
    const std::vector<uint8_t> bytes(100000, 'n');
    struct Row {
        const char* name;
        bool needsRoot;
        // Makes the old file at target (its folder is folder) what the row is about.
        std::function<void(const std::string& folder, const std::string& target)> prepare;
        // When set, the child writes as user 65534 instead of as the test's own user.
        bool asOtherUser;
        // before: the old file's status; held: a descriptor opened on it before.
        std::function<void(const std::string& target, const struct stat& before, int held)> check;
    };
    // A replacement that renamed a new file over the name would show a new inode number here.
    const auto sameInode = [](const std::string& target, const struct stat& before, int) {
        EXPECT_EQ(Stat(target).st_ino, before.st_ino);
    };
    // Filled in by the ACL row's prepare step and compared by its check step, which runs after it.
    std::vector<char> acl;
    const Row rows[] = {
        {"mode", false, [](const std::string&, const std::string& t) { ::chmod(t.c_str(), 0640); }, false,
         [](const std::string& t, const struct stat&, int) { EXPECT_EQ(Stat(t).st_mode & 07777, 0640u); }},
        {"owner and group", true,
         [](const std::string&, const std::string& t) { ASSERT_EQ(::chown(t.c_str(), kOtherUser, kOtherGroup), 0); },
         false,
         [](const std::string& t, const struct stat&, int) {
             EXPECT_EQ(Stat(t).st_uid, kOtherUser);
             EXPECT_EQ(Stat(t).st_gid, kOtherGroup);
         }},
        {"ACL entries", false,
         [&](const std::string&, const std::string& t) {
             // Grants read to user 65534, then keeps the raw attribute bytes for an exact
             // comparison.
             ASSERT_EQ(std::system(("setfacl -m u:65534:r '" + t + "'").c_str()), 0);
             acl = Attribute(t, "system.posix_acl_access");
             ASSERT_FALSE(acl.empty());
         },
         false,
         [&](const std::string& t, const struct stat&, int) {
             EXPECT_EQ(Attribute(t, "system.posix_acl_access"), acl);
         }},
        {"extended attribute", false,
         [](const std::string&, const std::string& t) {
             ASSERT_EQ(::setxattr(t.c_str(), "user.tsk", "kept", 4, 0), 0);
         },
         false,
         [](const std::string& t, const struct stat&, int) {
             EXPECT_EQ(Attribute(t, "user.tsk"), (std::vector<char>{'k', 'e', 'p', 't'}));
         }},
        {"second hard link", false,
         [](const std::string& f, const std::string& t) { ASSERT_EQ(::link(t.c_str(), (f + "/other").c_str()), 0); },
         false,
         [&](const std::string& t, const struct stat& before, int) {
             // The second name shows the new bytes only if the same inode was rewritten.
             sameInode(t, before, -1);
             EXPECT_EQ(ReadFile(ExtractFilePath(t) + "other"), bytes);
         }},
        {"a folder the user cannot write", true,
         [](const std::string& f, const std::string& t) {
             // The file is writable by the other user, but the root-owned 0755 folder is not.
             // Nothing new can be created beside the file, so the write must go into the file
             // itself.
             ASSERT_EQ(::chmod(t.c_str(), 0666), 0);
             ASSERT_EQ(::chmod(f.c_str(), 0755), 0);
         },
         true, sameInode},
        {"another user's file in a sticky folder", true,
         [](const std::string& f, const std::string& t) {
             // In a sticky folder the other user may create files but may not rename over root's
             // file. The owner must still be root afterwards.
             ASSERT_EQ(::chmod(t.c_str(), 0666), 0);
             ASSERT_EQ(::chmod(f.c_str(), 01777), 0);
         },
         true,
         [&](const std::string& t, const struct stat& before, int) {
             sameInode(t, before, -1);
             EXPECT_EQ(Stat(t).st_uid, 0u);
         }},
        // A thumbnail client makes its output empty and reads it through the
        // descriptor it keeps.
        {"an empty file read through a descriptor held on it", false,
         [](const std::string&, const std::string& t) { ASSERT_EQ(::truncate(t.c_str(), 0), 0); }, false,
         [&](const std::string& t, const struct stat& before, int held) {
             sameInode(t, before, -1);
             std::vector<uint8_t> seen(bytes.size() + 1);
             // Opened before the write, the descriptor must see exactly the new bytes. Asking for
             // one byte more and getting bytes.size() shows that nothing follows them.
             EXPECT_EQ(::pread(held, seen.data(), seen.size(), 0), static_cast<ssize_t>(bytes.size()));
         }},
        {"a bind-mounted file", true,
         [](const std::string& f, const std::string& t) {
             // The original file moves aside to "source", a placeholder takes its name, and
             // "source" is bind-mounted over the placeholder. Writes through the target name must
             // therefore land in the source file.
             const std::string source = f + "/source";
             ASSERT_EQ(::rename(t.c_str(), source.c_str()), 0);
             std::ofstream(t).put('x');
             ASSERT_EQ(::mount(source.c_str(), t.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
         },
         false,
         [&](const std::string& t, const struct stat& before, int) {
             sameInode(t, before, -1);
             ::umount2(t.c_str(), MNT_DETACH);
             // After the mount is detached, the source file itself holds the new bytes.
             EXPECT_EQ(ReadFile(ExtractFilePath(t) + "source"), bytes);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !root) {
            std::cout << "[ SKIPPED  ] " << row.name << ": needs root\n";
            continue;
        }
        // Each row gets a fresh folder, so the rows cannot see each other's files.
        const ScratchFolder scratch("replacing");
        ::chmod(scratch.Path().c_str(), 0755);  // for the other user
        const std::string folder = scratch / "f";
        std::filesystem::create_directory(folder);
        const std::string target = scratch.Write("f/target", {'o', 'l', 'd'});
        row.prepare(folder, target);
        // An ASSERT failing inside prepare only leaves the lambda, so the whole test stops here
        // instead of checking a half-prepared file.
        if (HasFatalFailure()) return;
        const struct stat before = Stat(target);
        // Opened before the replacement, so the check can read through a descriptor that predates
        // the write.
        const int held = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        // The write runs in a child so that dropping to another user does not affect the test
        // process.
        const ChildResult r = RunInChild([&] {
            if (row.asOtherUser) BecomeOtherUser();
            TMemoryStream(bytes).SaveToFile(target);
        });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(target), bytes);
        row.check(target, before, held);
        ::close(held);
        // Nothing beside it: no new file left over.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
        // No name starting with ".tsk" may remain in the folder after the write.
        for (const std::string& n : names) EXPECT_NE(n.rfind(".tsk", 0), 0u) << n;
        ::chmod(folder.c_str(), 0755);
    }
}
