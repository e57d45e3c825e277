/*
 * Checks that the sizes a parsed manifest states add up to one archive, and works out from them
 * where each member's data starts. Both walk the members in archive order, counting gap, entry
 * header and data for each after the preamble. No archive is opened: the check sees only sizes and
 * field lengths, and its first fault ends it with an error naming a manifest line.
 */
#include "pack/ManifestLayout.h"

#include <algorithm>

#include "paq/EntryWalk.h"
#include "paq/ImageHeader.h"
#include "paq/PaqWriter.h"

namespace {

// A member's fields of fixed size: its stored name and, for an image, the header's ignored
// bytes and the lead-in.
void CheckFields(const TManifestMember& e) {
    if (e.name.size() > TPaqWriter::kMaxNameLength || e.name.find('\0') != std::string::npos) {
        ThrowManifestLineError(e.line, "a bad name");
    }
    if (e.kind != TMemberKind::Image) return;
    if (e.header.size() != uint64_t(kImageIgnoredSize)) ThrowManifestLineError(e.line, "a bad header");
    if (e.leadIn.size() != uint64_t(kLeadInSize)) ThrowManifestLineError(e.line, "a bad leadin");
}

// An image member's sizes against its image header and lead-in.
void CheckImageSizes(const TManifestMember& e) {
    if (e.length < uint64_t(kImageHeaderSize)) {
        ThrowManifestLineError(e.line, "an image member's length is below its " + std::to_string(kImageHeaderSize) +
                                           " header bytes");
    }
    if (e.pictureSize + uint64_t(kLeadInSize) != e.statedSize) {
        ThrowManifestLineError(e.line, "the stated size " + std::to_string(e.statedSize) + " disagrees with the picture's " +
                                           std::to_string(e.pictureSize) + " bytes");
    }
    // Cannot wrap below zero: a length shorter than the image header was refused above.
    const uint64_t afterHeader = e.length - uint64_t(kImageHeaderSize);
    // A deflated member keeps only the bytes after its stream, whose own length is not known here,
    // so the tail gets just an upper limit. A payload is everything after the header and must
    // match exactly.
    if (e.deflated) {
        if (e.tail.Size() > afterHeader) ThrowManifestLineError(e.line, "the tail is longer than the member");
    } else if (e.payload.Size() != afterHeader) {
        ThrowManifestLineError(e.line, "the payload does not match the length");
    }
}

}  // namespace

TManifest ParseArchiveManifest(const std::string& text) {
    TManifest manifest = ParseManifest(text);
    CheckManifestLayout(manifest);
    return manifest;
}

void CheckManifestLayout(const TManifest& m) {
    if (m.preamble.size() != std::min<uint64_t>(TEntryWalk::kPreambleSize, m.archiveSize)) {
        ThrowManifestLineError(m.archiveLine, "a bad preamble");
    }
    // The archive is its preamble, each member's gap and entry, and the trailer; the sum is
    // kept at most the archive's size, so it cannot wrap.
    uint64_t total = m.preamble.size();
    auto add = [&](uint64_t part, size_t line) {
        // Compared by subtraction: at archive size 100 and total 90, a part of 11 exceeds the 10
        // left and is refused before it is added.
        if (part > m.archiveSize - total) {
            ThrowManifestLineError(line, "the entries up to here make more than the archive size " +
                                             std::to_string(m.archiveSize));
        }
        total += part;
    };
    for (const TManifestMember& e : m.members) {
        // Comes first because the entry header's size below is computed from the name's length.
        CheckFields(e);
        add(e.gap.Size(), e.line);
        add(uint64_t(TEntryWalk::EntryHeaderSize(e.name.size())) + e.length, e.line);
        if (e.kind == TMemberKind::Image) CheckImageSizes(e);
    }
    add(m.trailer.Size(), m.trailerLine ? m.trailerLine : m.archiveLine);
    // Only a shortfall can reach this, since add refuses any excess.
    if (total != m.archiveSize) {
        ThrowManifestLineError(m.archiveLine, "the archive size " + std::to_string(m.archiveSize) +
                                                  " disagrees with its entries, which make " + std::to_string(total) +
                                                  " bytes");
    }
}

std::vector<uint64_t> MemberDataOffsets(const TManifest& manifest) {
    std::vector<uint64_t> offsets;
    offsets.reserve(manifest.members.size());
    uint64_t at = manifest.preamble.size();
    for (const TManifestMember& e : manifest.members) {
        // With a 4-byte preamble, no gaps, headers of h bytes and lengths 10 and 20, the offsets
        // are 4 + h and 14 + 2h. Nothing is checked here, so the offsets are only as good as the
        // manifest's sizes.
        at += e.gap.Size() + uint64_t(TEntryWalk::EntryHeaderSize(e.name.size()));
        offsets.push_back(at);
        at += e.length;
    }
    return offsets;
}
