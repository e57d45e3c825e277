#include "extract/ListedMember.h"

#include <algorithm>

#include "extract/MemberCopier.h"
#include "inflate/GZipFuncs.h"
#include "paq/EntryWalk.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/StatusSink.h"
#include "platform/StopRequest.h"
#include "platform/Streams.h"

namespace {

[[noreturn]] void ThrowNotListedThere(const TMemberInfo& member) {
    throw EReadError("The archive changed since it was listed: member \"" + DisplayName(member.name) +
                     "\" is not where it was");
}

bool ReadAt(TFileStream& archive, const TMemberInfo& member, int64_t limit, TMemoryStream& bytes,
            const TStopFlag* stop) {
    TEntryWalk walk(archive);
    // The listing saw the whole entry inside the archive: anything less means it changed.
    const int64_t dataStart = member.entryStart + TEntryWalk::EntryHeaderSize(member.name.size());
    if (member.entryStart < 0 || dataStart + int64_t(member.length) > walk.Size()) ThrowNotListedThere(member);
    TPaqEntry entry;
    if (!walk.EntryAt(member.entryStart, entry) || entry.name != member.name || entry.length != member.length ||
        entry.dataStart != dataStart) {
        ThrowNotListedThere(member);
    }
    ThrowIfStopRequested(stop);

    bytes.Rewind();
    if (member.image) {
        // The same reading and inflating as an extraction run's, so that the same checks
        // fail with the same errors.
        TMemoryStream payload;
        walk.ReadPayload(entry, payload);
        ThrowIfStopRequested(stop);
        DecompressStream(payload, static_cast<int32_t>(entry.statedSize), bytes);
        return false;
    }
    const int64_t count = std::min<int64_t>(std::max<int64_t>(limit, 0), member.length);
    TMemberCopier copier(archive, walk.Size(), stop);
    copier.Copy(member.name, entry.dataStart, static_cast<uint32_t>(count), bytes);
    return count < int64_t(member.length);
}

}  // namespace

bool ReadListedMember(const std::string& archivePath, const TMemberInfo& member, int64_t limit, TMemoryStream& bytes,
                      const TStopFlag* stop, bool sharedRead) {
    TFileStream archive(archivePath, sharedRead ? TFileMode::fmOpenReadShared : TFileMode::fmOpenRead);
    try {
        return ReadAt(archive, member, limit, bytes, stop);
    } catch (Exception& e) {
        // Ties the error to its member, as an extraction run does (not opening the archive,
        // which is no member's failure).
        if (e.Member().empty()) e.SetMember(DisplayName(member.name));
        throw;
    }
}
