/*
 * Implements the byte streams: exact-transfer helpers on the abstract stream, a buffered stream
 * over a file descriptor, and a stream over a growable vector. TStream's helpers turn a short Read
 * or Write from any derived stream into EReadError or EWriteError. TFileStream keeps one 64 KiB
 * buffer that holds either a read window or pending writes, never both; writing_ says which. Every
 * switch between the two goes through FlushWrite or DropReadBuffer, so filePos_ keeps matching the
 * descriptor's offset. Created files go through TReplacingFile, and only Close reports lost writes
 * and commits the file.
 */
#include "Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Exceptions.h"
#include "ReplacingFile.h"

namespace tsk {

// A zero count succeeds without calling Read, so even a stream at its end accepts it.
void TStream::ReadBuffer(void* buffer, size_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError(SWriteError);
}

uint8_t TStream::ReadByte() {
    uint8_t b;
    ReadBuffer(&b, 1);
    return b;
}

// A zero count means the whole source: it is rewound, Size() bytes are copied and that count is
// returned. The buffer holds at most 64 KiB; for example, count 100000 copies 65536 and then 34464
// bytes. A short source or destination throws through ReadBuffer or WriteBuffer.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
    int64_t left = count;
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= static_cast<int64_t>(n);
    }
    return count;
}

namespace {
// Shared by reads and writes; Read skips the buffer for requests at least this large.
constexpr size_t kFileBufferSize = 64 * 1024;
}

TFileStream::TFileStream(const std::string& path, Mode mode) : path_(path) {
    if (mode == fmCreate) {
        // The replacing file owns the descriptor and fd_ only borrows it, so neither Close nor the
        // destructor calls close on a created file.
        created_ = std::make_unique<TReplacingFile>(path);
        fd_ = created_->Handle();
        if (fd_ < 0) throw EFCreateError(Format(SFCreateError, path.c_str()));
    } else {
        // Any mode other than fmOpenRead opens the file for reading and writing.
        fd_ = OpenRegularFile(path, mode == fmOpenRead ? O_RDONLY : O_RDWR);
        if (fd_ < 0) throw EFOpenError(Format(SFOpenError, path.c_str()));
    }
    buf_.resize(kFileBufferSize);
}

// Without Close, a created file is discarded rather than committed, and an opened file's pending
// bytes are flushed with the result ignored.
TFileStream::~TFileStream() {
    if (fd_ < 0) return;
    if (created_) {
        created_->Discard();
        return;
    }
    FlushWrite();
    ::close(fd_);
}

// fd_ becomes -1 before anything can throw, so a second Close or the destructor does nothing more.
// A failure here covers this flush and any earlier flush that lost bytes.
void TFileStream::Close() {
    if (fd_ < 0) return;
    const bool flushed = FlushWrite() && !writeFailed_;
    const int fd = std::exchange(fd_, -1);
    if (created_) {
        if (!flushed) {
            created_->Discard();
            throw EWriteError(SWriteError);
        }
        created_->Commit();
        return;
    }
    if (::close(fd) != 0 || !flushed) throw EWriteError(SWriteError);
}

// Retries after EINTR and stops at an error or a zero-byte write. filePos_ advances by what was
// written even on failure, and the buffer is emptied either way, so lost bytes survive only in
// writeFailed_.
bool TFileStream::FlushWrite() {
    if (!writing_) return true;
    size_t done = 0;
    while (done < bufPos_) {
        const ssize_t n = ::write(fd_, buf_.data() + done, bufPos_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    filePos_ += static_cast<int64_t>(done);
    const bool ok = done == bufPos_;
    if (!ok) writeFailed_ = true;
    bufPos_ = 0;
    writing_ = false;
    return ok;
}

// For example, filePos_ 65536 with bufLen_ 65536 and bufPos_ 100 seeks back to offset 100,
// discarding the unread bytes.
void TFileStream::DropReadBuffer() {
    if (writing_ || bufLen_ == 0) return;
    // Put the OS offset back where the logical position is.
    const int64_t logical = filePos_ - static_cast<int64_t>(bufLen_ - bufPos_);
    filePos_ = ::lseek(fd_, logical, SEEK_SET);
    bufPos_ = bufLen_ = 0;
}

// Pending writes are flushed first, and a failed flush reads nothing. Bytes come from the window,
// which is refilled when empty; a request of at least 64 KiB with an empty window goes straight
// into the caller's memory. The result falls short only at end of file or on an error.
size_t TFileStream::Read(void* buffer, size_t count) {
    if (!FlushWrite()) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        if (bufPos_ < bufLen_) {
            const size_t n = std::min(count - done, bufLen_ - bufPos_);
            std::memcpy(out + done, buf_.data() + bufPos_, n);
            bufPos_ += n;
            done += n;
            continue;
        }
        // Large reads bypass the buffer.
        if (count - done >= buf_.size()) {
            const ssize_t n = ::read(fd_, out + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            filePos_ += n;
            done += static_cast<size_t>(n);
            continue;
        }
        const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filePos_ += n;
        bufPos_ = 0;
        bufLen_ = static_cast<size_t>(n);
    }
    return done;
}

// Reads and writes share the buffer, so the read window is dropped first. Each full buffer is
// flushed; a failed flush returns less than count, which WriteBuffer turns into EWriteError.
size_t TFileStream::Write(const void* buffer, size_t count) {
    DropReadBuffer();
    writing_ = true;
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t n = std::min(count - done, buf_.size() - bufPos_);
        std::memcpy(buf_.data() + bufPos_, in + done, n);
        bufPos_ += n;
        done += n;
        if (bufPos_ == buf_.size()) {
            const size_t before = bufPos_;
            if (!FlushWrite()) return done - before;
            writing_ = true;
        }
    }
    return done;
}

// A query (soCurrent, offset 0) is answered from the buffer state without flushing. Other seeks
// flush, turn soCurrent into an absolute offset and stay inside the read window when the target
// lies there; for example, a window covering 0 to 65536 and target 1000 just sets bufPos_ to 1000.
// A failed lseek returns -1 and resyncs filePos_ with the real offset.
int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (origin == TSeekOrigin::soCurrent && offset == 0) {
        if (writing_) return filePos_ + static_cast<int64_t>(bufPos_);
        return filePos_ - static_cast<int64_t>(bufLen_ - bufPos_);
    }
    if (!FlushWrite()) return -1;
    if (origin == TSeekOrigin::soCurrent) offset += filePos_ - static_cast<int64_t>(bufLen_ - bufPos_);
    // A target inside the read buffer needs no system call.
    if (origin != TSeekOrigin::soEnd && bufLen_ != 0) {
        const int64_t start = filePos_ - static_cast<int64_t>(bufLen_);
        if (offset >= start && offset <= filePos_) {
            bufPos_ = static_cast<size_t>(offset - start);
            return offset;
        }
    }
    bufPos_ = bufLen_ = 0;
    const off_t r = ::lseek(fd_, offset, origin == TSeekOrigin::soEnd ? SEEK_END : SEEK_SET);
    if (r < 0) {
        filePos_ = ::lseek(fd_, 0, SEEK_CUR);
        return -1;
    }
    filePos_ = r;
    return r;
}

// Flushing first makes the size include buffered writes; a failing fstat reads as 0.
int64_t TFileStream::Size() {
    FlushWrite();
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 0;
    return st.st_size;
}

// The position is taken before flushing and restored afterwards, clipped to the new size.
void TFileStream::SetSize(int64_t size) {
    const int64_t pos = Position();
    FlushWrite();
    DropReadBuffer();
    if (::ftruncate(fd_, size) != 0) throw EWriteError(SWriteError);
    Seek(std::min(pos, size), TSeekOrigin::soBeginning);
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
    if (pos_ >= data_.size()) return 0;
    const size_t n = std::min(count, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

// Writing past the end resizes the vector, so any gap between the old end and pos_ reads as zeros.
size_t TMemoryStream::Write(const void* buffer, size_t count) {
    if (count == 0) return 0;
    if (pos_ + count > data_.size()) data_.resize(pos_ + count);
    std::memcpy(data_.data() + pos_, buffer, count);
    pos_ += count;
    return count;
}

// Positions past the end are allowed; only a negative target is refused, with -1 and the position
// unchanged.
int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = static_cast<int64_t>(pos_);
    if (origin == TSeekOrigin::soEnd) base = static_cast<int64_t>(data_.size());
    const int64_t target = base + offset;
    if (target < 0) return -1;
    pos_ = static_cast<size_t>(target);
    return target;
}

void TMemoryStream::SetSize(int64_t size) {
    data_.resize(static_cast<size_t>(size));
    pos_ = std::min(pos_, data_.size());
}

// Replaces the contents with all of source from its position 0, and throws when source yields
// fewer than Size() bytes.
void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    data_.resize(static_cast<size_t>(source.Size()));
    source.ReadBuffer(data_.data(), data_.size());
    pos_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
    TFileStream file(path, TFileStream::fmOpenRead);
    LoadFromStream(file);
}

// Close commits the created file; if the write throws first, the file stream's destructor discards
// it.
void TMemoryStream::SaveToFile(const std::string& path) {
    TFileStream file(path, TFileStream::fmCreate);
    file.WriteBuffer(data_.data(), data_.size());
    file.Close();
}

}  // namespace tsk
