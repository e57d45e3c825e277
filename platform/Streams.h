// Byte streams: the abstract TStream with exact reads and writes and the copy from another
// stream, a file stream and a growable in-memory stream. Sizes and positions are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Moves up to count bytes; returns how many moved. A count of 0 or less moves nothing
    // and returns 0 (the inflating stream reports the count itself, see its header).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size();

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

    // The system's error code for the last transfer that fell short (errno; GetLastError on
    // Windows), 0 when none is known. An exact transfer that falls short gives its text as
    // the error's reason.
    virtual int LastSystemError() const { return 0; }

    // Exact transfers: all count bytes or EReadError ("Stream read error") /
    // EWriteError ("Stream write error"). A negative write count is refused as a write error.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);

    // Takes count bytes from source, read with exact reads, written with exact writes, at
    // this stream's position. A count of 0 means the source's whole content: the source is
    // moved to 0 and asked for its size. A negative count fails with EWriteError and moves
    // nothing. Returns the count moved.
    virtual int64_t CopyFrom(TStream& source, int64_t count);
};

// On Windows a file stream is shared with nobody while it is open (fmOpenReadShared: with
// other readers only); POSIX has no such lock.
enum class TFileMode {
    fmOpenRead,        // open an existing file for reading
    fmOpenReadShared,  // the same, while other readers may open it too (a writer still may not)
    fmCreate,    // create for reading and writing, replacing any file of that name; a symbolic
                 // link at that name is not followed (the create fails)
    fmCreateNew, // create for reading and writing; fails when anything stands at that name
};

class TFileStream final : public TStream {
public:
    // Throws EFOpenError ("Cannot open file %s") or EFCreateError ("Cannot create file %s").
    TFileStream(const std::string& fileName, TFileMode mode);
    ~TFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    const std::string& FileName() const { return fileName_; }
    int LastSystemError() const override { return lastError_; }

    // Moves up to count bytes from source's position to this stream's position inside the
    // kernel (copy_file_range), where the system can; both positions advance. Returns how many
    // moved: fewer than count when the source ends early, a write fails, or the kernel cannot
    // copy between these two files (0 on Windows). The caller moves the rest itself and so
    // meets any failure the ordinary way.
    int64_t CopyRangeFrom(TFileStream& source, int64_t count);

    // Reading at explicit offsets, beside the stream's own position and safe from any thread:
    // a file opened for reading (POSIX pread; on Windows ReadFile at an OVERLAPPED offset).
    bool CanReadAt() const;
    // Reads up to count bytes at offset, leaving the position alone; returns how many came.
    int64_t ReadAt(void* buffer, int64_t count, int64_t offset) const;
    // CopyRangeFrom from an explicit offset of a source that CanReadAt; the source's
    // position stays, this stream's advances.
    int64_t CopyRangeAt(const TFileStream& source, int64_t offset, int64_t count);
    // CopyRangeAt through a pipe inside the kernel (Linux splice): for bytes that do not keep
    // their place within a page, which the kernel's copy between files takes more slowly,
    // still copied once and inside the kernel. Returns how many were written, fewer (0 on
    // other systems) where the source ended or a write failed: the caller reads and writes the
    // rest, which tells why.
    int64_t SpliceRangeAt(const TFileStream& source, int64_t offset, int64_t count);

    // True when path names this open file, by whatever name or link reaches it (POSIX: the
    // same device and inode). Always false on Windows, where the file is held shared with
    // readers at most, and an open of it for writing fails anyway.
    bool IsSameFileAs(const std::string& path) const;

private:
    std::string fileName_;
    intptr_t handle_;  // a HANDLE on Windows, a file descriptor elsewhere
    int lastError_ = 0;  // the system's code for the last transfer that fell short
    // The position, known from the last move that the system confirmed and kept up by
    // every transfer since, so that asking for it costs no system call; -1 until then (a
    // stream that cannot move, a pipe, still fails the question as the system does).
    int64_t position_ = -1;
    // POSIX, a file opened for reading: its device and inode, taken when it was opened.
    uint64_t device_ = 0, inode_ = 0;
    bool readOnly_ = false;
    // A file opened for reading whose position is known is read at explicit offsets (pread; on
    // Windows always), so that moving costs no system call; the system's own position of it is
    // then left behind.
    bool ExplicitOffsets() const { return readOnly_ && position_ >= 0; }
};

class TMemoryStream final : public TStream {
public:
    // maxCapacity bounds the storage; growing past it, or an allocation that fails, raises
    // EStreamError "Out of memory while expanding memory stream".
    explicit TMemoryStream(int64_t maxCapacity = INT64_MAX);
    ~TMemoryStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }

    // Inflates or copies straight into the storage: no intermediate buffer.
    int64_t CopyFrom(TStream& source, int64_t count) override;

    // Releases the storage: size and position go back to 0.
    void Clear();
    // Size and position go back to 0; the storage stays for the next use.
    void Rewind() { size_ = position_ = 0; }
    // Makes room for at least capacity bytes without changing size or position.
    void Reserve(int64_t capacity);
    const uint8_t* Memory() const { return data_; }
    // The storage, to be filled in place: bytes up to Capacity() may be written, and
    // SetSize makes them part of the stream.
    uint8_t* Memory() { return data_; }
    // Sets the size: storage is made for a larger one (its new bytes are unspecified until
    // written), a smaller one cuts the stream; the position stays where it is.
    void SetSize(int64_t size);
    int64_t Capacity() const { return capacity_; }

    // Creates fileName (replacing it) and writes every byte, from the first, in one write.
    void SaveToFile(const std::string& fileName) const;

private:
    void Grow(int64_t needed);

    uint8_t* data_ = nullptr;
    int64_t size_ = 0;
    int64_t capacity_ = 0;
    int64_t position_ = 0;
    int64_t maxCapacity_;
};
