// tsktool run as a user runs it, from a scratch folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Run.h"
#include "ScratchFolder.h"

namespace tsk::test {

class ToolTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return scratch_ / name; }

    // args as a shell takes them: the caller quotes paths.
    static RunResult Tool(const std::string& args) { return RunProgram({"/bin/sh", "-c", TSKTOOL_PATH " " + args}); }

    // The file's path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        return scratch_.Write(name, bytes);
    }

    const ScratchFolder scratch_{"tsktool"};
    const std::string dir_ = scratch_.Path();
};

}  // namespace tsk::test
