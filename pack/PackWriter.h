// The writing of a planned pack: the archive is written to a temporary file beside it and
// renamed into place at the end, each member in its turn, with a status line for each.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inflate/Deflate.h"
#include "platform/FileTree.h"

#include "pack/PackPlan.h"
#include "pack/Packing.h"

class TManifestSource;

// Writes members (as PlanPack gave them) to archivePath (a full name). With a manifest
// source, its blobs and original archive are used, and each member's line tells what became
// of it; without, "Packing: NAME" comes before each member. beforeRename, when given, runs
// once the archive is whole, before it takes archivePath (see WriteArchiveBeside). Returns
// the counts.
TPackTotals WritePack(const std::string& archivePath, const std::vector<TMemberSource>& members,
                      TManifestSource* source, const TPackOptions& options, TStatusSink& status,
                      const std::function<void()>& beforeRename = {});

class TFileStream;
class TPaqWriter;
class TDeflateWorkspace;

// The archive being written, as WriteArchiveBeside hands it over: its writer, and copies of
// byte ranges of another file made as they are.
class TArchiveOutput {
public:
    virtual ~TArchiveOutput() = default;
    virtual TPaqWriter& Writer() = 0;
    // Copies count bytes of source from offset into the archive as they are (raw bytes, which
    // the writer counts), inside the system where it can. Looks at stop between pieces. Raises
    // EReadError "The archive changed while it was being read" naming sourceName when source
    // holds fewer bytes there.
    virtual void CopyRaw(const TFileStream& source, int64_t offset, int64_t count, const std::string& forName,
                         const std::string& sourceName, const TStopFlag* stop) = 0;
};

// Writes an archive through write: to a temporary file beside archivePath (a full name), in
// large pieces, then, once write has returned and beforeRename (when given) has not thrown,
// renames it over archivePath; in a dry run, to nowhere (bytes are counted and dropped). Any
// failure leaves no temporary file behind and whatever was at archivePath as it was.
void WriteArchiveBeside(const std::string& archivePath, bool dryRun, const std::function<void(TArchiveOutput&)>& write,
                        const std::function<void()>& beforeRename = {});

// An archive read while its replacement is written beside it, as it was when the change
// began: the replacement may be renamed over it only while it is still that file, unchanged,
// or whatever was done to it meanwhile would be lost.
class TArchiveBeingReplaced {
public:
    explicit TArchiveBeingReplaced(const std::string& path);  // a full name
    // Whether it was a file when the change began.
    bool Existed() const { return existed_; }
    const TFileIdentity& Identity() const { return identity_; }
    // Raises EReadError "The archive SHOWN changed while it was being DOING: it was left as it
    // is" when it is no longer the file it was, or its size or time changed.
    void ThrowIfChanged(const std::string& shown, const std::string& doing) const;

private:
    std::string path_;
    bool existed_ = false;
    TFileStamp stamp_;
    TFileIdentity identity_;
};

// A new picture's image member data: the new image header, the stated size, and the zlib
// stream of the new lead-in and the picture made at level (-1: zlib's default), from the
// picture's file. Refuses an empty picture, naming its relative path, and one too large.
struct TNewPicture {
    std::string data;          // the member's data
    uint64_t pictureSize = 0;  // the picture's size and CRC-32
    uint32_t pictureCrc = 0;
    TDeflateSettings settings; // what remakes the stream
};
TNewPicture EncodeNewPicture(const TMemberSource& picture, int level, TDeflateWorkspace& workspace);
