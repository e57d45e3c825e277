// What an unpack tells an observer about each member it has written: where the member lies
// in the archive, its bytes and its file. For callers that record the archive as it is
// unpacked (the round-trip manifest), which need know nothing of how the unpack runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TMemoryStream;

struct TMemberWritten {
    const std::string& name;         // stored name, bytes as stored
    uint32_t length;                 // entry length
    int64_t entryStart;              // where its header window began in the archive
    int64_t dataStart;               // where its member data begins
    const std::string& outputPath;   // the file written for it
    // Image members only (null otherwise): the payload (the zlib stream and anything after
    // it) and the picture written, both valid only during the call and left as they are.
    TMemoryStream* payload;
    TMemoryStream* picture;
    // The member was passed over because a file stood at its name already (a run that skips
    // such members): outputPath is that file, which holds what it held before, not the
    // member's bytes. An image member's payload and picture are the member's all the same.
    bool passedOver = false;
    // Image members only: the image header's 5 ignored bytes (null otherwise) and the
    // inflated size it states. With the payload they are the member's data.
    const std::string* imageIgnored = nullptr;
    uint32_t statedSize = 0;
    // Image members too large to hold, inflated in pieces straight to their file (only for an
    // observer that TakesStreamedPictures): payload and picture are null, and the picture's
    // bytes came through PictureBytes.
    bool streamed = false;
};

class TRunObserver {
public:
    virtual ~TRunObserver() = default;
    // Called after a member's output file has been written in full, and for a member passed
    // over because its file existed (see passedOver).
    virtual void MemberWritten(const TMemberWritten& member) = 0;

    // An observer that needs the data of the members that are no pictures says so: the run
    // then hands it each such member's data, in order and in chunks, as it moves it (through
    // its own buffer rather than the kernel's copy), before MemberWritten for that member;
    // offset is where the chunk lies in the archive. A member passed over is read for it all
    // the same. A picture's data comes whole with MemberWritten (payload, image header), but
    // for a picture streamed (see TakesStreamedPictures).
    virtual bool WantsBytes() const { return false; }
    virtual void MemberBytes(int64_t offset, const uint8_t* data, size_t size) {
        (void)offset;
        (void)data;
        (void)size;
    }

    // An observer that can do without a picture too large to hold says so: such a picture is
    // then inflated in pieces straight to its file (TMemberWritten::streamed), and its bytes
    // are handed to PictureBytes, in order and in pieces, as they are written (or inflated,
    // for a member passed over), before MemberWritten for it. Any other observer is handed
    // every picture whole, however large.
    virtual bool TakesStreamedPictures() const { return false; }
    virtual void PictureBytes(const uint8_t* data, size_t size) {
        (void)data;
        (void)size;
    }
};
