// Reads the files of a mounted archive: a plain member at its place in the archive, a picture
// from a cache of inflated pictures bounded in bytes. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mount/MountIndex.h"
#include "platform/BackgroundJob.h"
#include "platform/Streams.h"

class TMountReader {
public:
    // Says, once per member, why it cannot be read.
    using TReport = std::function<void(const std::string& line)>;

    // archive is open for reading at explicit offsets. cacheBytes bounds the inflated picture bytes held: a picture up to a quarter of it
    // (its stream too) is inflated whole on its first read and kept while room allows; a larger
    // one is inflated in pieces, of which only the latest is kept.
    TMountReader(const TFileStream& archive, const TMountIndex& index, int64_t cacheBytes,
                 TReport report);
    ~TMountReader();

    // Reads count bytes of file `file` (an index into index.Files()) at offset into buffer,
    // fewer only at its end; returns how many (0 at its end), or -1 when the member cannot be read, after
    // reporting why (once for each member).
    int64_t Read(int32_t file, char* buffer, int64_t count, int64_t offset);

    // Whether the member can be opened: false (reported) for one that does not lie whole in the
    // archive.
    bool CanOpen(int32_t file);

    // Inflated picture bytes held now (whole pictures and the streamed piece).
    int64_t CachedBytes();

    static constexpr int64_t kDefaultCacheBytes = int64_t{64} << 20;

private:
    struct TStreamed;
    struct TCache {
        // Whole pictures, the most recently read at the front.
        std::list<int32_t> order;
        std::unordered_map<int32_t, std::pair<std::shared_ptr<TMemoryStream>, std::list<int32_t>::iterator>>
            pictures;
        int64_t bytes = 0;
        // How far each whole picture has been read in order from its start.
        std::unordered_map<int32_t, int64_t> readTo;
        std::unique_ptr<TStreamed> streamed;  // the one large picture being inflated in pieces
    };

    int64_t ReadPlain(const TMountFile& member, char* buffer, int64_t count, int64_t offset);
    std::shared_ptr<TMemoryStream> WholePicture(TCache& cache, int32_t file);
    // Lets go of the pictures read longest ago until bytes more fit beside the others.
    void MakeRoom(TCache& cache, int64_t bytes);
    // Lets go of a whole picture (if held) and what is known of its reads.
    void Forget(TCache& cache, int32_t file);
    int64_t ReadStreamed(TCache& cache, int32_t file, char* buffer, int64_t count, int64_t offset);
    void Fail(int32_t file, const std::string& why);

    const TFileStream& archive_;
    const TMountIndex& index_;
    int64_t cacheBytes_;
    TReport report_;
    TGuarded<TCache> cache_;
    TGuarded<std::vector<bool>> reported_;
};
