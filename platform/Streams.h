// Byte streams: the abstract stream, a buffered file stream and a memory stream.
// Every reader starts at the stream's current position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tsk {

class TReplacingFile;

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Return the bytes actually transferred (short at the end of the stream).
    virtual size_t Read(void* buffer, size_t count) = 0;
    virtual size_t Write(const void* buffer, size_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size() = 0;
    virtual void SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    int64_t Remaining() { return Size() - Position(); }

    // Exact transfers: EReadError / EWriteError when short.
    void ReadBuffer(void* buffer, size_t count);
    void WriteBuffer(const void* buffer, size_t count);
    uint8_t ReadByte();
    // Copies count bytes from source (all of it from position 0 when count is 0).
    int64_t CopyFrom(TStream& source, int64_t count);
};

// Buffered file stream: codecs may read byte by byte without a system call per byte.
//
// Opening refuses what is not a regular file (EFOpenError naming it) before
// reading anything, so a named pipe or a device cannot hang or feed a reader.
// fmCreate writes through TReplacingFile: the file stands under its name only
// after Close, and a file that stood there is left as it was until then.
class TFileStream : public TStream {
public:
    enum Mode { fmOpenRead, fmOpenReadWrite, fmCreate };
    // EFOpenError "Cannot open file %s" / EFCreateError "Cannot create file %s".
    TFileStream(const std::string& path, Mode mode);
    // Never reports: without Close, a created file is abandoned (its new file
    // removed), and what an opened file has buffered is written unchecked.
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;
    const std::string& FileName() const { return path_; }
    int Handle() const { return fd_; }
    // The final step of writing: writes what is buffered and closes; a
    // created file then takes its name. EWriteError "Stream write error" when
    // this or any earlier write failed (a created file is then removed).
    void Close();

private:
    bool FlushWrite();
    void DropReadBuffer();

    std::string path_;
    std::unique_ptr<TReplacingFile> created_;  // fmCreate: owns fd_
    int fd_ = -1;
    bool writeFailed_ = false;  // a flush lost bytes; Close reports it
    int64_t filePos_ = 0;       // OS file offset
    std::vector<uint8_t> buf_;
    size_t bufPos_ = 0, bufLen_ = 0;  // read buffer window [0, bufLen_) starting at filePos_ - bufLen_
    bool writing_ = false;            // buf_[0, bufPos_) holds unwritten bytes at filePos_
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t size) override;
    void Clear() {
        data_.clear();
        pos_ = 0;
    }

    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path);
    uint8_t* Memory() { return data_.data(); }
    const std::vector<uint8_t>& Bytes() const { return data_; }
    std::vector<uint8_t>& Bytes() { return data_; }

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
};

}  // namespace tsk
