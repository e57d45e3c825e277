// Where a manifest's members lie in the archive it was made from: what the manifest remembers,
// laid out with the archive format's preamble, entry headers, image headers and lead-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manifest/Manifest.h"

// Reads the manifest's text (ParseManifest) and checks that it describes an archive
// (CheckManifestLayout); throws EManifestError naming the line at fault.
TManifest ParseArchiveManifest(const std::string& text);

// Checks what the manifest's sizes make of an archive; throws EManifestError "line N: ..." for
// the first line at fault. A stored name must fit an entry header (at most 31 bytes, no 0);
// the preamble is the archive's first 4 bytes (fewer only for a shorter archive); the preamble,
// each member's gap and entry, and the trailer make the archive's size; an image member holds
// its image header, an ignored part and lead-in of their sizes, a stated size that counts its
// picture and lead-in, and a payload or tail that fits what follows its image header.
void CheckManifestLayout(const TManifest& manifest);

// Where each member's data lies in the original archive, worked out from the preamble, the
// gaps and the entries before it: element i is the offset of member i's data.
std::vector<uint64_t> MemberDataOffsets(const TManifest& manifest);
