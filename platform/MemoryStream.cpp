#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/Errors.h"
#include "platform/Streams.h"

TMemoryStream::TMemoryStream(int64_t maxCapacity) : maxCapacity_(maxCapacity) {}

TMemoryStream::~TMemoryStream() { std::free(data_); }

void TMemoryStream::Clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = position_ = 0;
}

void TMemoryStream::Reserve(int64_t capacity) {
    if (capacity <= capacity_) return;
    if (capacity > maxCapacity_ || static_cast<uint64_t>(capacity) > SIZE_MAX) throw EStreamError(kMemoryStreamOutOfMemory);
    void* grown = std::realloc(data_, static_cast<size_t>(capacity));
    if (!grown) throw EStreamError(kMemoryStreamOutOfMemory);
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
}

void TMemoryStream::SetSize(int64_t size) {
    if (size < 0) ThrowWriteError();
    Reserve(size);
    size_ = size;
}

// Grows geometrically so that a stream filled piece by piece is copied a bounded number of
// times; never past maxCapacity_.
void TMemoryStream::Grow(int64_t needed) {
    if (needed <= capacity_) return;
    int64_t target = std::max(needed, capacity_ + capacity_ / 2);
    target = std::max<int64_t>(target, 4096);
    if (target > maxCapacity_) target = needed;
    Reserve(target);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || position_ < 0 || position_ >= size_) return 0;
    const int64_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0 || position_ < 0) return 0;
    if (count > INT64_MAX - position_) throw EStreamError(kMemoryStreamOutOfMemory);
    const int64_t end = position_ + count;
    if (end > size_) {
        Grow(end);
        if (position_ > size_) std::memset(data_ + size_, 0, static_cast<size_t>(position_ - size_));
        size_ = end;
    }
    std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
        case TSeekOrigin::soBeginning: position_ = offset; break;
        case TSeekOrigin::soCurrent: position_ += offset; break;
        case TSeekOrigin::soEnd: position_ = size_ + offset; break;
    }
    return position_;
}

int64_t TMemoryStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    if (count < 0 || position_ < 0) ThrowWriteError();
    if (count > INT64_MAX - position_) throw EStreamError(kMemoryStreamOutOfMemory);
    // Read straight into the storage, in pieces whose room is made before each read, so the
    // data is held once. Room grows with what the source has delivered: a modest first piece,
    // then each piece as large as everything held so far, never past the count. A large
    // stated count that the source cannot deliver so costs no large allocation, and the
    // storage is never grown past the end of the count.
    constexpr int64_t kFirstPiece = 64 << 10;
    int64_t done = 0;
    while (done < count) {
        const int64_t at = position_ + done;
        int64_t room = capacity_ - at;
        if (room <= 0) {
            Reserve(at + std::min(count - done, std::max(kFirstPiece, capacity_)));
            room = capacity_ - at;
        }
        const int64_t n = std::min(count - done, room);
        if (at > size_) std::memset(data_ + size_, 0, static_cast<size_t>(at - size_));
        source.ReadBuffer(data_ + at, n);
        done += n;
        size_ = std::max(size_, at + n);
    }
    position_ += count;
    return count;
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
    TFileStream file(fileName, TFileMode::fmCreate);
    file.WriteBuffer(data_, size_);
}
