#include "extract/Extraction.h"

#include "extract/ImageMember.h"
#include "extract/MemberCopier.h"
#include "extract/PaqReader.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"

namespace {

// The folder part of a stored name: up to, not including, its last folder end (a backslash;
// on Windows a colon too).
std::string MemberFolder(const std::string& name) {
    size_t end = std::string::npos;
    for (size_t i = 0; i < name.size(); ++i) {
        if (IsLeadByte(static_cast<unsigned char>(name[i])) && i + 1 < name.size()) {
            ++i;
        } else if (IsStoredFolderEnd(name[i])) {
            end = i;
        }
    }
    return end == std::string::npos ? std::string() : name.substr(0, end);
}

[[noreturn]] void RefuseMember(const std::string& name, const char* why) {
    throw EUnsafeMemberName("Refused to extract member \"" + DisplayName(name) + "\": " + why);
}

// The output folder with its separator; an empty one is the current folder.
std::string WithSeparator(const std::string& folder) {
    return folder.empty() ? std::string(".") + kPathDelim : IncludeTrailingPathDelimiter(folder);
}

class TExtractionRun {
public:
    TExtractionRun(const std::string& archivePath, const std::string& outputFolder, TStatusSink& status,
                   const TRunOptions& options)
        : archive_(archivePath, TFileMode::fmOpenRead),
          outputFolder_(WithSeparator(outputFolder)),
          status_(status),
          options_(options),
          reader_(archive_),
          copier_(archive_, reader_.Size(), status),
          observer_(options.observer) {
        status_.Add("Opening paq file: " + ExtractFileName(archivePath));
        status_.Add("Inflating to: " + RealFolderName(outputFolder_));
        fullOutputFolder_ = ExpandFileName(outputFolder_);
    }

    TRunTotals Run() {
        reader_.ReadPreamble();
        TEntryHeader header;
        while (!reader_.AtEnd()) {
            const int64_t entryStart = archive_.Position();
            if (reader_.ReadEntryHeader(header)) HandleMember(header, entryStart);
        }
        status_.Add("Done! " + std::to_string(totals_.members) + " files inflated");
        status_.Add(std::to_string(images_.converted) + " jaz files converted");
        totals_.images = images_.converted;
        return totals_;
    }

private:
    void HandleMember(const TEntryHeader& header, int64_t entryStart) {
        const std::string& name = header.name;
        const TMemberInfo member{name, header.length, IsImageMember(name)};
        if (options_.take && !options_.take(member)) {
            PassOver(member);
            return;
        }
        status_.Add("Inflating: " + DisplayName(name));

        const bool image = member.image;
        const std::string relative = MemberOutputName(member);
        const std::string outputPath = outputFolder_ + relative;
        // Nothing may be written outside the output folder: neither through ".." elements nor
        // through a name that resolves elsewhere (a device name, a drive, an absolute path),
        // nor through a link already inside the folder (in a member folder or at the name).
        if (HasParentElement(name) || !IsPathInside(ExpandFileName(outputPath), fullOutputFolder_)) {
            RefuseMember(name, "its name leads outside the output folder");
        }
        if (!options_.target) {
            if (HasLinkBelow(outputFolder_, relative)) {
                RefuseMember(name, "its path passes through a link in the output folder");
            }
            // Creating the output would truncate the archive while it is being read.
            if (archive_.IsSameFileAs(outputPath)) RefuseMember(name, "its output file is the archive itself");
        }
        // A member that the archive cannot deliver whole gets no folder and no file.
        if (int64_t(header.length) > copier_.Remaining()) ThrowArchiveEndsInside(name);

        const std::string folder = MemberFolder(name);
        if (!folder.empty() && !options_.target) {
            const std::string folderPath = outputFolder_ + NativeName(folder);
            if (!DirectoryExists(folderPath)) CreateDir(folderPath);
        }

        const int64_t dataStart = archive_.Position();
        if (image) {
            HandleImageMember(copier_, name, header.length, outputPath, images_, options_.target);
        } else if (options_.target) {
            copier_.Copy(name, header.length, 0, *options_.target);
        } else {
            WriteOutputFile(outputPath, [&](TStream& file) { copier_.Copy(name, header.length, 0, file); });
        }
        if (observer_) {
            observer_->MemberWritten({name, header.length, entryStart, dataStart, outputPath,
                                      image ? images_.payload.get() : nullptr, image ? images_.image.get() : nullptr});
        }
        ++totals_.members;
        if (options_.done) options_.done(member);
    }

    // Moves past a member that is not taken, without reading it; it must still lie whole
    // inside the archive.
    void PassOver(const TMemberInfo& member) {
        if (int64_t(member.length) > copier_.Remaining()) ThrowArchiveEndsInside(member.name);
        archive_.Seek(member.length, TSeekOrigin::soCurrent);
    }

    // Members are destroyed in reverse: the image streams go before the archive is closed.
    TFileStream archive_;
    std::string outputFolder_;
    std::string fullOutputFolder_;
    TStatusSink& status_;
    const TRunOptions& options_;
    TPaqReader reader_;
    TMemberCopier copier_;
    TRunObserver* observer_;
    TImageState images_;
    TRunTotals totals_;
};

}  // namespace

std::string ArchiveFolder(const std::string& archivePath) { return WithSeparator(ExtractFilePath(archivePath)); }

std::string MemberOutputName(const TMemberInfo& member) {
    return NativeName(member.name) + (member.image ? ".jpg" : "");
}

TRunTotals ExtractArchive(const std::string& archivePath, const std::string& outputFolder, TStatusSink& status,
                          const TRunOptions& options) {
    TExtractionRun run(archivePath, outputFolder, status, options);
    return run.Run();
}

void ListArchive(const std::string& archivePath, const std::function<void(const TMemberInfo&)>& visit) {
    TFileStream archive(archivePath, TFileMode::fmOpenRead);
    TPaqReader reader(archive);
    reader.ReadPreamble();
    TEntryHeader header;
    while (!reader.AtEnd()) {
        if (!reader.ReadEntryHeader(header)) continue;
        const int64_t dataStart = archive.Position();
        if (int64_t(header.length) > reader.Size() - dataStart) ThrowArchiveEndsInside(header.name);
        TMemberInfo member{header.name, header.length, IsImageMember(header.name)};
        if (member.image && header.length >= kImageHeaderSize) {
            unsigned char imageHeader[kImageHeaderSize];
            archive.ReadBuffer(imageHeader, kImageHeaderSize);
            member.statedSize = ImageStatedSize(imageHeader);
        }
        visit(member);
        archive.SetPosition(dataStart + header.length);
    }
}
