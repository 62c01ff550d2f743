// The binding of the cabinet library, seen from a probe process whose
// library search the test sets: missing library, incomplete library, and a
// library bound once however many contexts are made.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <string>
#include <vector>

#include "CabIntf.h"
#include "CabTestUtil.h"

namespace tsk::test {
namespace {

// Runs the probe with only the given environment; its standard output.
// Sanitizer builds: LeakSanitizer's thread walk misreads the dynamic TLS of a
// library that brings new dependencies when loaded into so small a process
// (gcc 12's runtime on glibc 2.36) and dies before stdout is flushed; leaks
// are the other tests' business.
std::string Probe(const std::string& count, std::vector<std::string> env) {
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return RunProgram({TSK_CABINET_PROBE, count}, &env).out;
}

TEST(BindingTest, MissingLibraryRaisesTheLoaderErrorEveryTime) {
    // The probe has no RUNPATH: without a search path the library is not found.
    const std::string out = Probe("2", {});
    const std::string line =
        "EOSError 79 [System Error.  Code: 79.\r\nlibtskcabinet.so: cannot open shared object file: No such file or "
        "directory] handle empty\n";
    EXPECT_EQ(out, line + line);
}

TEST(BindingTest, LibraryWithoutAnEntryPointIsRefused) {
    const std::string out = Probe("2", {std::string("LD_LIBRARY_PATH=") + TSK_CABINET_INCOMPLETE_DIR});
    const std::string line = std::string("EOSError 38 [System Error.  Code: 38.\r\n") + TSK_CABINET_INCOMPLETE_DIR +
                             "/libtskcabinet.so: undefined symbol: FCIFlushFolder] handle empty\n";
    EXPECT_EQ(out, line + line);
}

TEST(BindingTest, LibraryIsBoundOnce) {
    EXPECT_EQ(Probe("50", {std::string("LD_LIBRARY_PATH=") + TSK_CABINET_LIBRARY_DIR}), "bound once\n");
}

TEST(BindingTest, LibraryExportsTheNineEntryPoints) {
    void* library = dlopen(CabinetLibraryName, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"FCICreate", "FCIAddFile", "FCIFlushCabinet", "FCIFlushFolder", "FCIDestroy", "FDICreate",
                             "FDIIsCabinet", "FDICopy", "FDIDestroy"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    dlclose(library);
}

}  // namespace
}  // namespace tsk::test
