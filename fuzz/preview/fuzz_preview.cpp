// `tsktool preview`'s whole path, as a file manager runs it on a download: a
// package made of two fuzzed members, unpacked into a scratch folder, both
// pictures loaded as the viewer loads them, the preview rendered and saved as
// PNG. The input is the Today member's length (two bytes, little-endian), the
// Today member, the Start-menu member, and a last byte of options: MSZIP or
// stored, member names in upper case, the Start-menu picture laid over, the
// preview saved. Saving is most of a run's time and its input is always a
// 240 x 320 bitmap, which fuzz_png covers better: only some runs save.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CabSTComps.h"
#include "CabWriter.h"
#include "PngObject.h"
#include "ThemeFolder.h"
#include "ThemePackage.h"

namespace fs = std::filesystem;
using namespace tsk;

namespace {

const std::string& Root() {
    static const std::string root = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz-preview-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return root;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string UpperCase(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// Makes the package; false when the writer refuses it.
bool MakePackage(const std::string& package, const uint8_t* today, size_t todaySize, const uint8_t* start,
                 size_t startSize, uint8_t options) {
    const std::string todayFile = Root() + "/today", startFile = Root() + "/start";
    WriteFile(todayFile, today, todaySize);
    WriteFile(startFile, start, startSize);
    const bool upper = options & 2;
    try {
        TSTCabWriter writer(package, {.Compression = (options & 1) ? TCabCompression::Stored : TCabCompression::MSZIP});
        writer.AddFile(todayFile, upper ? UpperCase(TodayMember) : TodayMember);
        writer.AddFile(startFile, upper ? UpperCase(StartMenuMember) : StartMenuMember);
        writer.Finish();
    } catch (const ESTCabinet&) {
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t options = data[size - 1];
    const size_t members = size - 3;
    const size_t todaySize = std::min<size_t>(data[0] | data[1] << 8, members);
    const uint8_t* today = data + 2;
    const std::string package = Root() + "/package.tsk";
    if (!MakePackage(package, today, todaySize, today + todaySize, members - todaySize, options)) return 0;

    TPicture todayHolder, startHolder;
    std::string scratch;
    try {
        TScratchFolder folder;
        scratch = folder.Path();
        OpenThemePackage(
            package, folder.Path(),
            {.Today = &todayHolder, .StartMenu = &startHolder, .SetTodayVisible = {}, .SetStartMenuVisible = {}});
    } catch (const Exception&) {
        // The tool stops here; rendering what was loaded, as the window
        // still shows it, reaches the drawing code with one picture too.
    }
    // The scratch folder goes with everything unpacked into it.
    if (!scratch.empty() && fs::exists(fs::symlink_status(scratch))) std::abort();

    try {
        const std::unique_ptr<TBitmap> preview = RenderPreview(todayHolder, (options & 4) ? &startHolder : nullptr);
        if (preview->Width() != kPreviewWidth || preview->Height() != kPreviewHeight) std::abort();
        if (!(options & 8)) return 0;
        TPNGObject png;
        png.CopyFrom(preview.get());
        png.DeflateLevel = 1;
        png.DeflateStrategy = Z_RLE;
        TMemoryStream out;
        png.SaveToStream(out);
    } catch (const Exception&) {}
    return 0;
}
