#include "pack/Packing.h"

#include <memory>

#include "manifest/Manifest.h"
#include "pack/ManifestSource.h"
#include "pack/PackPlan.h"
#include "pack/PackWriter.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"
#include "platform/Text.h"

const char kNewPreamble[4] = {'P', 'A', 'Q', '\x01'};
const char kNewImageHeader[5] = {0, 0, 0, 0, 0};
const char kNewLeadIn[4] = {0, 0, 0, 0};

ENamesRefused::ENamesRefused(std::vector<EPackError> each)
    : EPackError(each.size() == 1 ? each[0].Member() + ": " + each[0].Message()
                                  : std::to_string(each.size()) + " files cannot be packed"),
      each_(std::move(each)) {}

TPackTotals PackArchive(const TPackOptions& options, TStatusSink& status) {
    const bool noArchive = options.dryRun && options.archive.empty();
    const std::string archive = noArchive ? std::string() : ExpandFileName(options.archive);
    const std::string folder = IncludeTrailingPathDelimiter(ExpandFileName(options.folder));
    if (!DirectoryExists(folder)) throw EPackError("No such folder: " + ShownText(options.folder));
    if (!noArchive) status.Add("Creating paq file: " + ShownText(ExtractFileName(archive)));
    status.Add("Packing from: " + ShownText(folder));

    // Packed over the original archive it reads: the new archive is written beside it while
    // it is read, and renamed over it only while it is the file it was when the pack began.
    std::unique_ptr<TArchiveBeingReplaced> replaced;
    if (!noArchive && !options.original.empty()) {
        TFileIdentity target, original;
        if (GetFileIdentity(archive, target) && GetFileIdentity(ExpandFileName(options.original), original) &&
            target == original) {
            replaced = std::make_unique<TArchiveBeingReplaced>(archive);
        }
    }

    TPackFiles files;
    if (!noArchive) files.Exclude(archive);
    std::unique_ptr<TManifestSource> source;
    if (!options.manifest.empty()) {
        const std::string manifestPath = ExpandFileName(options.manifest);
        files.Exclude(manifestPath);
        files.Read(manifestPath, "the manifest");
        files.Exclude(CompanionFileName(manifestPath));
        files.Read(CompanionFileName(manifestPath), "the manifest's companion file");
        source = std::make_unique<TManifestSource>(manifestPath, options.stop);
        const TManifest& manifest = source->Manifest();
        // The original archive, when it was unpacked beside its members, is no member.
        if (!manifest.archiveInTree.empty()) {
            const std::string original = folder + manifest.archiveInTree;
            TFileIdentity identity;
            if (GetFileIdentity(original, identity) && !DirectoryExists(original)) {
                TFileStream in(original, TFileMode::fmOpenRead);
                if (uint64_t(in.Size()) == manifest.archiveSize) files.excluded.insert(identity);
            }
        }
        if (!options.original.empty()) {
            source->OpenOriginal(options.original);
            files.Read(ExpandFileName(options.original), "the original archive");
        }
    }
    if (options.manifest.empty() && !options.original.empty()) {
        // Without a manifest the original archive gives the members, their order and their
        // bytes; the archive, when it lies in the folder, is no member.
        const std::string original = ExpandFileName(options.original);
        source = TManifestSource::OfArchive(options.original, options.stop);
        files.Exclude(original);
        files.Read(original, "the original archive");
    }
    const std::vector<TMemberSource> members = PlanPack(options, folder, source.get(), files);

    // The archive written must be none of the files the pack reads, but the original it replaces.
    TFileIdentity target;
    if (!noArchive && GetFileIdentity(archive, target) && !(replaced && target == replaced->Identity())) {
        const auto it = files.read.find(target);
        if (it != files.read.end()) {
            throw EPackError("it is " + it->second + ", which this pack reads: choose another name for the archive");
        }
    }

    const TPackTotals totals = WritePack(archive, members, source.get(), options, status, [&] {
        if (!replaced) return;
        // A change to the original meanwhile would be lost when the new archive took its place.
        replaced->ThrowIfChanged(ShownText(options.archive), "packed over");
        // Windows renames nothing over a file held open.
        source->CloseFiles();
    });
    status.Add("Done! " + std::to_string(totals.members) + " files packed");
    status.Add(std::to_string(totals.pictures) + " jaz files packed");
    if (source) {
        std::string counts = std::to_string(totals.unchanged) + " unchanged, " + std::to_string(totals.changed) +
                             " changed, " + std::to_string(totals.added) + " new, " + std::to_string(totals.leftOut) +
                             " left out";
        if (totals.uncompared) counts += ", " + std::to_string(totals.uncompared) + " not compared";
        status.Add(counts);
    }
    if (options.dryRun) status.Add("Dry run: nothing was written");
    return totals;
}
