// The plan of a pack: which members the archive gets, in which order, from which file or from
// which line of the manifest, before a byte of it is written. Every name that cannot be
// stored is found here, all of them at once.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pack/Packing.h"
#include "platform/FileTree.h"

class TManifestSource;
struct TManifestMember;

// One member to write, from a file or from the manifest.
struct TMemberSource {
    std::string stored;                      // stored name
    std::string path;                        // the file holding its bytes or its picture ("" for kept data)
    std::string relative;                    // how the file is named in messages
    bool image = false;
    const TManifestMember* recorded = nullptr;
    uint64_t originalData = 0;               // with an original archive: where its data lies there
    bool stamped = false;                    // its file has the size and time the manifest records:
                                             // its data is copied from the original, the file unread
    std::string leftOut;                     // a manifest member left out: why ("" when written)
};

// The files a pack must not take as members (the archive, the manifest, ...), and the files
// it reads, with what each is: the archive written must be none of them.
struct TPackFiles {
    std::set<TFileIdentity> excluded;
    std::map<TFileIdentity, std::string> read;

    void Exclude(const std::string& path);
    void Read(const std::string& path, const std::string& what);
};

// The members, manifest members first (in its order, those left out among them), then the
// files it does not name, sorted by stored name. folder is the full folder name, with a
// trailing separator. Throws ENamesRefused naming every file that cannot be stored, and
// EManifestError for a manifest member whose name leads outside the folder or through a link.
std::vector<TMemberSource> PlanPack(const TPackOptions& options, const std::string& folder, TManifestSource* source,
                                    TPackFiles& files);

// "FILE: cannot be packed: WHY", the file named as the error's member.
EPackError Refusal(const std::string& relative, const std::string& why);
