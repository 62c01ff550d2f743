// Running a program as a user would, without a shell, and collecting what it
// says: tsktool, the cabinet probe, the peer tools.
#pragma once

#include <string>
#include <vector>

namespace tsk::test {

struct RunResult {
    int status = -1;  // the exit code; -1 when it did not start or a signal ended it
    std::string out, err;
};

// argv[0] is a path, or a name searched in PATH; env replaces the
// environment when given.
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>* env = nullptr);
// The exit code alone, with the output thrown away.
int RunQuietly(const std::vector<std::string>& argv);
bool HaveProgram(const std::string& name);

// The tsktool of this build with the arguments.
RunResult RunTsktool(const std::vector<std::string>& args);

}  // namespace tsk::test
