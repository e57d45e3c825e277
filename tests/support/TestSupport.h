// Test-only helpers: temporary folders, file contents, paq archives and zlib streams built in
// memory. Compressing is test code only; the product never compresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::string;  // raw bytes

// A fresh, empty folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's absolute path with its trailing separator.
    const std::string& Path() const { return path_; }
    // Path() + relative, with '/' in relative turned into the native separator.
    std::string operator/(const std::string& relative) const;

private:
    std::string path_;
};

// Makes a symbolic link at link to target (a folder link when folder); false where this
// system makes none. Under Wine, whose own call makes none, the link is made on the Unix side,
// where a user's links come from.
bool MakeSymbolicLink(const std::string& target, const std::string& link, bool folder);

Bytes ReadFileBytes(const std::string& path);  // throws std::runtime_error when missing
void WriteFileBytes(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Every file and folder under root, relative, '/'-separated, folders ending in '/', sorted.
std::vector<std::string> ListTree(const std::string& root);
// Sets the time a file was last written, in nanoseconds since 1970 (utimensat; on Windows
// SetFileTime, to 100 ns). Throws std::runtime_error when it cannot.
void SetModifiedTime(const std::string& path, int64_t nanoseconds);

// Builds paq archives: a preamble, then entries added in order.
class PaqWriter {
public:
    explicit PaqWriter(const Bytes& preamble = Bytes("PAQ\x01", 4)) : bytes_(preamble) {}
    // A normal entry: name, 0 byte, length = data.size(), data.
    PaqWriter& Add(const Bytes& name, const Bytes& data);
    // An entry whose stored length differs from the data that follows.
    PaqWriter& AddWithLength(const Bytes& name, uint32_t length, const Bytes& data);
    // Raw bytes, for damaged archives.
    PaqWriter& Raw(const Bytes& bytes);
    // An image member: 5 ignored bytes, inflated size, then the zlib payload.
    PaqWriter& AddImage(const Bytes& name, const Bytes& picture, int level = 6);

    const Bytes& bytes() const { return bytes_; }
    void Save(const std::string& path) const { WriteFileBytes(path, bytes_); }

private:
    Bytes bytes_;
};

Bytes Le32(uint32_t value);
// Deterministic pseudo-random bytes.
Bytes PatternBytes(size_t size, uint32_t seed = 1);

// zlib streams made with zlib's own deflate in one call. strategy: Z_DEFAULT_STRATEGY,
// Z_HUFFMAN_ONLY...
Bytes ZlibCompress(const Bytes& data, int level = 6, int strategy = 0, int memLevel = 8, int windowBits = 15);
// A zlib stream with a full flush after the first `at` bytes: a stream that no one-call
// deflate makes.
Bytes ZlibCompressFlushedAt(const Bytes& data, size_t at, int level = 6);
// A jaz image's inflated content: 4 lead-in bytes then the picture.
Bytes JazPayload(const Bytes& picture, int level = 6);
// The whole member data of an image member: 5 ignored bytes, inflated size, payload.
Bytes JazMember(const Bytes& picture, int level = 6);
// An image member from its parts.
Bytes JazMemberOf(const Bytes& header5, uint32_t statedSize, const Bytes& payload);

#include "platform/StatusSink.h"

// Keeps the status lines of a run.
class RecordingSink : public TStatusSink {
public:
    std::vector<std::string> lines;
    int64_t lastDone = -1, lastTotal = -1;
    void Clear() override { lines.clear(); }
    void Add(const std::string& line) override { lines.push_back(line); }
    void Progress(int64_t done, int64_t total) override {
        lastDone = done;
        lastTotal = total;
    }
};

// Lowers the file-size limit for the life of the object (POSIX only), so that writes past
// it fail the way they do on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    static bool Supported();

private:
    uint64_t previous_ = 0;
};
