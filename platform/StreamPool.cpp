#include "platform/StreamPool.h"

#include <algorithm>

namespace {
// Makes room for at least `bytes` in a kept stream, in steps of powers of two from 64 KiB, so
// that the few streams in use soon fit every picture and stop growing. Storage that must
// grow is let go first: what it held is not wanted, so realloc need not copy it.
void MakeRoom(TMemoryStream& stream, int64_t bytes) {
    if (stream.Capacity() >= bytes) return;
    int64_t room = int64_t{64} << 10;
    while (room < bytes && room < (int64_t{1} << 40)) room *= 2;
    stream.Clear();
    stream.Reserve(std::max(room, bytes));
}
}  // namespace

std::unique_ptr<TMemoryStream> TStreamPool::Get(int64_t bytes) {
    std::unique_ptr<TMemoryStream> stream = kept_.With([bytes](TKept& kept) {
        // The smallest kept stream that holds bytes, else the largest: a stream grows only
        // when none is large enough.
        auto best = kept.streams.end();
        for (auto it = kept.streams.begin(); it != kept.streams.end(); ++it) {
            const int64_t capacity = (*it)->Capacity();
            if (best == kept.streams.end()) {
                best = it;
            } else if (capacity >= bytes ? (capacity < (*best)->Capacity() || (*best)->Capacity() < bytes)
                                         : (*best)->Capacity() < bytes && capacity > (*best)->Capacity()) {
                best = it;
            }
        }
        std::unique_ptr<TMemoryStream> found;
        if (best != kept.streams.end()) {
            found = std::move(*best);
            kept.streams.erase(best);
            kept.bytes -= found->Capacity();
        }
        return found;
    });
    if (!stream) stream = std::make_unique<TMemoryStream>();
    MakeRoom(*stream, bytes);
    return stream;
}

void TStreamPool::Put(std::unique_ptr<TMemoryStream> stream) {
    if (!stream || stream->Capacity() > kKeptStream) return;
    stream->Rewind();
    kept_.With([&stream](TKept& kept) {
        if (kept.bytes + stream->Capacity() > kKeptBytes) return;
        kept.bytes += stream->Capacity();
        kept.streams.push_back(std::move(stream));
    });
}
