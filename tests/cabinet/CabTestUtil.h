// Helpers of the cabinet tests: file trees, and a writer of small stored or
// MSZIP cabinets (single ones and split sets) for the cases no tool makes.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "Run.h"
#include "ScratchFolder.h"

namespace tsk::test {

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
// Every regular file below root (links are not followed), by path relative
// to root, with its contents. Links are listed with the contents "->target".
std::map<std::string, std::string> ReadTree(const std::string& root);

std::string CorpusDir();  // the conformance corpus, or "" when absent
std::string DataDir();    // tests/data/cabinet

// FAT date and time used by built cabinets: 2004-06-15 13:45:30.
inline constexpr uint16_t kDate = ((2004 - 1980) << 9) | (6 << 5) | 15;
inline constexpr uint16_t kTime = (13 << 11) | (45 << 5) | (30 / 2);

struct TestMember {
    std::string name;
    std::string data;
    uint16_t folder = 0;
    uint16_t attribs = 0x20;
    uint16_t date = kDate;
    uint16_t time = kTime;
};

struct TestCabinet {
    uint16_t setID = 0x4242;
    uint16_t index = 0;
    std::string prevName{}, prevDisk{}, nextName{}, nextDisk{};  // a name present sets the flag
    // Per folder; stored by default. A set's data is compressed as its first
    // cabinet says; each cabinet's word is its own where given.
    std::vector<uint16_t> compression{};
    uint8_t versionMajor = 1;
    bool reserve = false;  // write the reserve fields
    uint16_t headerReserve = 0;
    uint8_t folderReserve = 0;
    uint8_t dataReserve = 0;
    bool checksums = false;  // else the data blocks' checksums are 0
};

// One cabinet (members grouped by their folder number). MSZIP folders are
// compressed, folders of any other method hold the data as stored.
std::string MakeCabinet(const std::vector<TestMember>& members, const TestCabinet& cabinet = {});

// A set of cabinets holding the members in one folder, cut at the given
// offsets of the folder's data (not multiples of 32768); cabinets[i] gives
// the names, set fields and reserves of part i. The block a cut falls in is
// split there (MSZIP: its compressed bytes, in proportion).
std::vector<std::string> MakeCabinetSet(const std::vector<TestMember>& members, const std::vector<size_t>& cuts,
                                        const std::vector<TestCabinet>& cabinets);

// A cabinet's first folder as it stores it, for sets cut from a real
// cabinet: its compression word and its data blocks (split blocks aside).
struct FolderBlock {
    std::string data;   // as stored
    size_t start, end;  // in the folder's uncompressed data
};
struct StoredFolder {
    uint16_t compression = 0;
    std::vector<FolderBlock> blocks;
    size_t size = 0;  // uncompressed
};
// Its first maxBlocks blocks at most (a folder of fewer frames, for the
// compressions whose blocks decode in order).
StoredFolder ReadFirstFolder(const std::string& cab, size_t maxBlocks);
// A set as MakeCabinetSet makes it, from that folder's blocks; the members'
// data must be what the folder holds, from its start.
std::vector<std::string> CutCabinetSet(const StoredFolder& folder, const std::vector<TestMember>& members,
                                       const std::vector<size_t>& cuts, std::vector<TestCabinet> cabinets);

// The corpus LZX cabinet's whole folder dealt out, in whole blocks, to a set
// of the given number of cabinets p1.cab, p2.cab, ...; a member boundary in
// the middle of each cabinet, so that each member but the first and last
// starts in one cabinet and ends in the next. members receives the members.
std::vector<std::string> DealtLzxSet(const std::string& corpusCabinet, size_t cabinets,
                                     std::vector<TestMember>& members);

// Deterministic filler bytes.
std::string Bytes(size_t size, uint32_t seed);

// The moment of that local date and time.
time_t LocalTime(int y, int mo, int d, int h, int mi, int s);

}  // namespace tsk::test
