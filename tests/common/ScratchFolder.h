// A scratch folder for a test: fresh, private, and gone with everything in it
// at the end of its scope.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsk::test {

class ScratchFolder {
public:
    // Made under $TMPDIR (else /tmp) as prefix-XXXXXX; throws when it cannot be.
    explicit ScratchFolder(const std::string& prefix = "tsktest");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + "/" + name
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Writes the file below the folder; its path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::string path_;
};

}  // namespace tsk::test
