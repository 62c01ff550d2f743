/*
 * Builds cabinet files byte by byte for the cabinet tests, along with small file and folder
 * helpers. MakeCabinet and MakeCabinetSet concatenate the members' data per folder and split it
 * into blocks with FolderBlocks; CutSet spreads one folder's blocks over several cabinets; Emit
 * then lays out header, folder table, file table and data blocks. ReadFirstFolder reads back the
 * blocks of a finished cabinet so that CutCabinetSet can re-cut them, and DealtLzxSet chains the
 * two over a corpus cabinet. Bytes and LocalTime make repeatable contents and member times.
 */
#include "CabTestUtil.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "CabFormat.h"

namespace fs = std::filesystem;

namespace tsk::test {

// Reads the whole file in binary mode; throws when it cannot be opened, so an empty result always
// means an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any existing file; throws when it cannot be opened for writing.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Maps each path relative to root to its contents, or to "->" and the link's target for a symbolic
// link; links are listed but not followed, and folders get no entry of their own.
std::map<std::string, std::string> ReadTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    // Any error, including a missing root, ends the walk quietly and leaves only the entries
    // collected so far.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            tree[rel] = "->" + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            tree[rel] = ReadFile(it->path().string());
    }
    return tree;
}

// Returns the corpus folder only when it holds a "cab" folder, otherwise an empty string.
std::string CorpusDir() {
    const std::string dir = TSK_CORPUS_DIR;
    return fs::is_directory(dir + "/cab") ? dir : std::string();
}

std::string DataDir() { return std::string(TSK_TEST_DATA_DIR) + "/cabinet"; }

namespace {

// Little-endian: Put32(out, 0x12345678) appends the bytes 78 56 34 12.
void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// One data block as written: its stored bytes and its uncompressed length.
struct Block {
    std::string data;
    uint16_t ulen;
};
struct FolderOut {
    std::vector<Block> blocks;
    uint16_t compression = 0;
};
// A file table entry: the member, its offset in the folder's uncompressed data, and its folder
// index.
struct FileOut {
    const TestMember* member;
    uint32_t offset;
    uint16_t folder;
};

constexpr size_t kBlock = 32768;

// All sizes are summed first, because the header carries the total size and the file table's
// offset before any table is written.
std::string Emit(const TestCabinet& c, const std::vector<FolderOut>& folders, const std::vector<FileOut>& files) {
    const bool prev = !c.prevName.empty(), next = !c.nextName.empty();
    // Bit 1 marks a previous cabinet, bit 2 a next one, bit 4 the reserve fields.
    const uint16_t flags = (prev ? 1 : 0) | (next ? 2 : 0) | (c.reserve ? 4 : 0);
    std::string strings;
    // The name and disk strings are written only for a link that exists, the previous pair before
    // the next.
    for (const std::string* s : {&c.prevName, &c.prevDisk})
        if (prev) strings += *s + '\0';
    for (const std::string* s : {&c.nextName, &c.nextDisk})
        if (next) strings += *s + '\0';
    // 36 header bytes, plus 4 bytes of reserve sizes and the header reserve when reserve is on.
    const size_t headerSize = 36 + (c.reserve ? 4 + c.headerReserve : 0) + strings.size();
    const size_t folderTable = folders.size() * (8 + c.folderReserve);
    size_t fileTable = 0;
    for (const auto& f : files) fileTable += 16 + f.member->name.size() + 1;
    size_t dataStart = headerSize + folderTable + fileTable;
    size_t total = dataStart;
    for (const auto& folder : folders)
        for (const auto& b : folder.blocks) total += 8 + c.dataReserve + b.data.size();

    std::string out;
    out += "MSCF";
    // After the signature: a zero field, the total size, another zero, then the offset of the file
    // table, which starts right after the folder table.
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(total));
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(headerSize + folderTable));
    Put32(out, 0);
    // Minor version 3, then the major version taken from the test cabinet.
    out += static_cast<char>(3);
    out += static_cast<char>(c.versionMajor);
    Put16(out, static_cast<uint32_t>(folders.size()));
    Put16(out, static_cast<uint32_t>(files.size()));
    Put16(out, flags);
    Put16(out, c.setID);
    Put16(out, c.index);
    if (c.reserve) {
        Put16(out, c.headerReserve);
        out += static_cast<char>(c.folderReserve);
        out += static_cast<char>(c.dataReserve);
        out.append(c.headerReserve, '\0');
    }
    out += strings;
    size_t at = dataStart;
    for (const auto& folder : folders) {
        // Each folder entry points at its first data block; the offset then moves past every block
        // of that folder, reserve included.
        Put32(out, static_cast<uint32_t>(at));
        Put16(out, static_cast<uint32_t>(folder.blocks.size()));
        Put16(out, folder.compression);
        out.append(c.folderReserve, '\0');
        for (const auto& b : folder.blocks) at += 8 + c.dataReserve + b.data.size();
    }
    for (const auto& f : files) {
        // The file table records the member's full size even when only part of its data is in this
        // cabinet.
        Put32(out, static_cast<uint32_t>(f.member->data.size()));
        Put32(out, f.offset);
        Put16(out, f.folder);
        Put16(out, f.member->date);
        Put16(out, f.member->time);
        Put16(out, f.member->attribs);
        out += f.member->name + '\0';
    }
    for (const auto& folder : folders)
        for (const auto& b : folder.blocks) {
            // The stored size is cast to 16 bits, so a block must not exceed 65535 bytes.
            const auto size = static_cast<uint16_t>(b.data.size());
            // Without checksums the field is written as zero.
            Put32(out, c.checksums ? cabfmt::DataBlockChecksum(b.data.data(), size, b.ulen) : 0);
            Put16(out, size);
            Put16(out, b.ulen);
            out.append(c.dataReserve, '\0');
            out += b.data;
        }
    return out;
}

}  // namespace

namespace {

// A folder's data as blocks of up to 32 KB: stored, or for MSZIP each block
// deflated after the previous one as dictionary, behind "CK".
std::vector<FolderBlock> FolderBlocks(const std::string& all, uint16_t compression) {
    std::vector<FolderBlock> blocks;
    // Only the low four bits choose the method; 1 is MSZIP, and anything else is stored as it is.
    const bool mszip = (compression & 0xF) == 1;
    z_stream zs{};
    // A negative window size makes zlib write raw deflate data, with no zlib header or trailer.
    if (mszip && deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    for (size_t at = 0; at < all.size(); at += kBlock) {
        const size_t end = std::min(all.size(), at + kBlock);
        std::string data = all.substr(at, end - at);
        if (mszip) {
            deflateReset(&zs);
            // Every block after the first is deflated with the previous 32 KB of uncompressed data
            // as its dictionary, so it depends on the block before it.
            if (at > 0) deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(all.data() + at - kBlock), kBlock);
            // The output buffer leaves room for data that grows when deflated.
            std::string packed(kBlock + 6144, '\0');
            zs.next_in = reinterpret_cast<Bytef*>(data.data());
            zs.avail_in = static_cast<uInt>(data.size());
            zs.next_out = reinterpret_cast<Bytef*>(packed.data());
            zs.avail_out = static_cast<uInt>(packed.size());
            if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
            data = "CK" + packed.substr(0, packed.size() - zs.avail_out);
        }
        // Each block keeps its start and end offsets in the folder's uncompressed data; empty data
        // gives no blocks.
        blocks.push_back({std::move(data), at, end});
    }
    if (mszip) deflateEnd(&zs);
    return blocks;
}

// Where a cabinet boundary at folder offset `at` cuts the block's stored
// bytes: at the same place when stored, else in proportion, never at an end.
size_t CutAt(const FolderBlock& b, size_t at, bool stored) {
    if (stored) return at - b.start;
    // For a 100-byte deflated block over 0 to 32768, a boundary at 8192 cuts after byte 25; the
    // clamp leaves at least one byte on each side.
    const size_t cut = b.data.size() * (at - b.start) / (b.end - b.start);
    return std::clamp<size_t>(cut, 1, b.data.size() - 1);
}

}  // namespace

std::string MakeCabinet(const std::vector<TestMember>& members, const TestCabinet& cabinet) {
    size_t folderCount = 0;
    // There are as many folders as the highest folder index plus one, so an index nobody uses
    // still yields an empty folder.
    for (const auto& m : members) folderCount = std::max<size_t>(folderCount, m.folder + 1u);
    std::vector<std::string> data(folderCount);
    std::vector<FileOut> files;
    for (const auto& m : members) {
        // The member's offset is where its data starts in its folder, in the order the members are
        // listed.
        files.push_back({&m, static_cast<uint32_t>(data[m.folder].size()), m.folder});
        data[m.folder] += m.data;
    }
    std::vector<FolderOut> folders(folderCount);
    for (size_t i = 0; i < folderCount; ++i) {
        // Folders with no entry in cabinet.compression stay stored.
        if (i < cabinet.compression.size()) folders[i].compression = cabinet.compression[i];
        for (auto& b : FolderBlocks(data[i], folders[i].compression))
            folders[i].blocks.push_back({std::move(b.data), static_cast<uint16_t>(b.end - b.start)});
    }
    return Emit(cabinet, folders, files);
}

namespace {

// The set's cabinets over a folder's blocks; the members lie one after the
// other from the folder's start.
std::vector<std::string> CutSet(const std::vector<FolderBlock>& blocks, uint16_t compression, size_t size,
                                const std::vector<TestMember>& members, const std::vector<size_t>& cuts,
                                const std::vector<TestCabinet>& cabinets) {
    // cuts are offsets into the folder's uncompressed data, and each one separates two
    // neighbouring cabinets.
    if (cabinets.size() != cuts.size() + 1) throw std::invalid_argument("one cabinet more than cuts");
    std::vector<size_t> start;
    size_t all = 0;
    for (const auto& m : members) {
        start.push_back(all);
        all += m.data.size();
    }
    if (all > size) throw std::invalid_argument("members beyond the folder");
    std::vector<size_t> bounds{0};
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    bounds.push_back(size);
    // For stored data a cut falls at the same byte offset; any other method is cut in proportion,
    // as in CutAt.
    const bool stored = (compression & 0xF) == 0;

    std::vector<std::string> out;
    for (size_t i = 0; i < cabinets.size(); ++i) {
        const size_t a = bounds[i], b = bounds[i + 1];
        FolderOut folder;
        // A cabinet's own first compression value, when given, replaces the folder's in its
        // header.
        folder.compression = cabinets[i].compression.empty() ? compression : cabinets[i].compression[0];
        for (const auto& block : blocks) {
            // Blocks that lie wholly outside this cabinet's range [a, b) are left out.
            if (block.end <= a || block.start >= b) continue;
            // A block that began in an earlier cabinet goes on from that cut; one that starts here
            // is taken from its first byte.
            const size_t from = block.start >= a ? 0 : CutAt(block, a, stored);
            const size_t to = block.end <= b ? block.data.size() : CutAt(block, b, stored);
            // A block cut by the end of the cabinet goes on in the next one;
            // its first part has no uncompressed size of its own.
            const auto ulen = static_cast<uint16_t>(block.end <= b ? block.end - block.start : 0);
            // The block's stored bytes between the two cuts, with ulen set by the rule in the
            // comment above.
            folder.blocks.push_back({block.data.substr(from, to - from), ulen});
        }
        std::vector<FileOut> files;
        for (size_t k = 0; k < members.size(); ++k) {
            const size_t p = start[k], q = p + members[k].data.size();
            // A member belongs to this cabinet when it overlaps [a, b); an empty member belongs to
            // the cabinet whose range holds its offset.
            if (!(p < b && (q > a || (q == p && p >= a)))) continue;
            const bool before = p<a, after = q> b;
            // A member that began earlier gets 0xFFFD, one that goes on into the next cabinet gets
            // 0xFFFE, one that does both gets 0xFFFF; all others get folder 0.
            const uint16_t index = before && after ? 0xFFFF : before ? 0xFFFD : after ? 0xFFFE : 0;
            files.push_back({&members[k], static_cast<uint32_t>(p), index});
        }
        out.push_back(Emit(cabinets[i], {folder}, files));
    }
    return out;
}

}  // namespace

std::vector<std::string> MakeCabinetSet(const std::vector<TestMember>& members, const std::vector<size_t>& cuts,
                                        const std::vector<TestCabinet>& cabinets) {
    std::string all;
    for (const auto& m : members) all += m.data;
    // The first cabinet's first compression value applies to the whole set; without one the data
    // is stored.
    const uint16_t compression = cabinets.empty() || cabinets[0].compression.empty() ? 0 : cabinets[0].compression[0];
    return CutSet(FolderBlocks(all, compression), compression, all.size(), members, cuts, cabinets);
}

// Reads the header flags at offset 30, skips the reserve area and one string per link, then
// follows the first folder entry to its data blocks, reading at most maxBlocks of them.
StoredFolder ReadFirstFolder(const std::string& cab, size_t maxBlocks) {
    const auto byte = [&](size_t i) -> uint32_t {
        // Any read past the end throws, so a cabinet that is cut short cannot return a partial
        // folder.
        if (i >= cab.size()) throw std::invalid_argument("cabinet cut short");
        return static_cast<uint8_t>(cab[i]);
    };
    const auto get16 = [&](size_t i) { return byte(i) | byte(i + 1) << 8; };
    const auto get32 = [&](size_t i) { return get16(i) | get16(i + 2) << 16; };
    const uint32_t flags = get16(30);
    size_t at = 36;
    uint32_t dataReserve = 0;
    if (flags & 4) {
        dataReserve = byte(39);
        // With reserve on, the data reserve sits at byte 39 and the header reserve size at 36; the
        // header then ends at 40 plus that size.
        at = 40 + get16(36);
    }
    const int names = ((flags & 1) ? 2 : 0) + ((flags & 2) ? 2 : 0);
    // A previous or next link each adds a name and a disk string, and each ends at a NUL.
    for (int i = 0; i < names; ++i) at = cab.find('\0', at) + 1;
    StoredFolder folder;
    folder.compression = static_cast<uint16_t>(get16(at + 6));
    const size_t count = std::min<size_t>(get16(at + 4), maxBlocks);
    size_t data = get32(at);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t csize = get16(data + 4), usize = get16(data + 6);
        data += 8 + dataReserve;
        byte(data + csize - 1);  // present
        // Each block records its uncompressed range, which runs on from the end of the block
        // before it.
        folder.blocks.push_back({cab.substr(data, csize), folder.size, folder.size + usize});
        folder.size += usize;
        data += csize;
    }
    return folder;
}

std::vector<std::string> CutCabinetSet(const StoredFolder& folder, const std::vector<TestMember>& members,
                                       const std::vector<size_t>& cuts, std::vector<TestCabinet> cabinets) {
    // Every cabinet is given the folder's compression, so a cut set keeps the method its blocks
    // were made with.
    for (auto& c : cabinets) c.compression = {folder.compression};
    return CutSet(folder.blocks, folder.compression, folder.size, members, cuts, cabinets);
}

std::vector<std::string> DealtLzxSet(const std::string& corpusCabinet, size_t cabinets,
                                     std::vector<TestMember>& members) {
    const StoredFolder folder = ReadFirstFolder(ReadFile(corpusCabinet), SIZE_MAX);
    // Its data, from a single cabinet holding one member over all of it.
    const std::vector<std::string> one =
        CutCabinetSet(folder, {{"all", std::string(folder.size, '\0')}}, {}, std::vector<TestCabinet>(1));
    ScratchFolder scratch;
    WriteFile(scratch / "all.cab", one[0]);
    const RunResult r = RunTsktool({"extract", scratch / "all.cab", scratch / "all"});
    if (r.status != 0) throw std::runtime_error("the corpus folder does not unpack: " + r.err);
    const std::string data = ReadFile(scratch / "all/all");

    std::vector<size_t> cuts, starts{0};
    // Cuts fall on block starts spread evenly: with 4 blocks of 32768 and 2 cabinets, the one cut
    // is block 2's start, 65536.
    for (size_t i = 1; i < cabinets; ++i) cuts.push_back(folder.blocks[i * folder.blocks.size() / cabinets].start);
    for (size_t i = 0; i < cabinets; ++i) {
        const size_t a = i == 0 ? 0 : cuts[i - 1], b = i + 1 < cabinets ? cuts[i] : folder.size;
        // Members start halfway through each cabinet's range, so every member but the first
        // crosses a cut: in the example above they cover 0 to 32768, 32768 to 98304, and 98304 to
        // 131072.
        starts.push_back((a + b) / 2);
    }
    starts.push_back(folder.size);
    members.clear();
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        members.push_back({"m" + std::to_string(i), data.substr(starts[i], starts[i + 1] - starts[i])});

    // Cabinet i is numbered i and links to p<i>.cab before it and p<i+2>.cab after it.
    std::vector<TestCabinet> fields(cabinets);
    for (size_t i = 0; i < cabinets; ++i) {
        fields[i].index = static_cast<uint16_t>(i);
        if (i > 0) fields[i].prevName = "p" + std::to_string(i) + ".cab";
        if (i + 1 < cabinets) fields[i].nextName = "p" + std::to_string(i + 2) + ".cab";
    }
    return CutCabinetSet(folder, members, cuts, fields);
}

// Repeatable pseudo-random bytes: the seed is mixed into a 32-bit state, which takes three
// xorshift steps per byte, and the state's top byte becomes the output.
std::string Bytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // A daylight-saving flag of -1 lets mktime decide whether summer time applies; out-of-range
    // fields are normalised, not rejected.
    t.tm_isdst = -1;
    return mktime(&t);
}

}  // namespace tsk::test
