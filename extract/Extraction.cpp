#include "extract/Extraction.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "extract/ImageMember.h"
#include "extract/MemberCopier.h"
#include "extract/MemberFinisher.h"
#include "extract/PaqReader.h"
#include "inflate/GZipFuncs.h"
#include "platform/FileSystem.h"
#include "platform/StopRequest.h"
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

// Ties an error to the member it belongs to, unless an earlier step has done so.
void Attribute(Exception& e, const std::string& storedName) {
    if (e.Member().empty()) e.SetMember(DisplayName(storedName));
}

// The folders of a member folder, outermost first: each leading part that ends before a
// backslash, and the member folder itself.
std::vector<std::string> FolderLevels(const std::string& folder) {
    std::vector<std::string> levels;
    for (size_t i = 0; i < folder.size(); ++i) {
        if (IsLeadByte(static_cast<unsigned char>(folder[i])) && i + 1 < folder.size()) {
            ++i;
        } else if (folder[i] == '\\' && i > 0) {
            levels.push_back(folder.substr(0, i));
        }
    }
    levels.push_back(folder);
    return levels;
}

// The output folder with its separator; an empty one is the current folder.
std::string WithSeparator(const std::string& folder) {
    return folder.empty() ? std::string(".") + kPathDelim : IncludeTrailingPathDelimiter(folder);
}

class TExtractionRun {
public:
    // A copy beside the finisher looks for the finisher to be free after every step of this.
    static constexpr int64_t kBesideStep = 256 << 10;

    TExtractionRun(const std::string& archivePath, const std::string& outputFolder, TStatusSink& status,
                   const TRunOptions& options)
        : archive_(archivePath, TFileMode::fmOpenRead),
          outputFolder_(WithSeparator(outputFolder)),
          status_(status),
          options_(options),
          reader_(archive_),
          copier_(archive_, reader_.Size(), status, options.stop),
          observer_(options.observer),
          overlap_(options.overlap && !options.target && !options.observer && !options.done &&
                   options.existing == TExisting::kReplace) {
        status_.Add("Opening paq file: " + ExtractFileName(archivePath));
        status_.Add("Inflating to: " + RealFolderName(outputFolder_));
        fullOutputFolder_ = ExpandFileName(outputFolder_);
    }

    TRunTotals Run() {
        reader_.ReadPreamble();
        TEntryHeader header;
        do {
            while (!reader_.AtEnd()) {
                const int64_t entryStart = archive_.Position();
                bool found = false;
                try {
                    ThrowIfStopRequested(options_.stop);
                    found = reader_.ReadEntryHeader(header);
                } catch (...) {
                    if (!Settle()) continue;  // the member before fails first
                    throw;
                }
                if (found) {
                    HandleMember(header, entryStart);
                } else if (entryStart >= unframedEnd_) {  // (not counted again after a rewind)
                    if (totals_.firstUnframed < 0) totals_.firstUnframed = entryStart;
                    unframedEnd_ = archive_.Position();
                    totals_.unframedBytes += unframedEnd_ - entryStart;
                }
            }
        } while (!Settle());
        status_.Add("Done! " + std::to_string(totals_.members) + " files inflated");
        status_.Add(std::to_string(images_.converted) + " jaz files converted");
        totals_.images = images_.converted;
        return totals_;
    }

private:
    void HandleMember(const TEntryHeader& header, int64_t entryStart) {
        const std::string& name = header.name;
        const TMemberInfo member{name, header.length, IsImageMember(name)};
        const int64_t dataStart = archive_.Position();
        const int64_t remaining = copier_.Remaining();
        const bool image = member.image;
        const std::string relative = MemberOutputName(member);
        const std::string outputPath = outputFolder_ + relative;
        const std::string folder = MemberFolder(name);
        // Work done while the member before is still being finished: a picture is read, and
        // inflated too when the finisher is busy; what fails is raised in its turn below,
        // after the checks that come before it. A plain member may be copied while the
        // finisher still copies one before it; its line comes once that one is settled.
        std::exception_ptr early;
        bool readAhead = false, inflated = false;
        try {
            if (options_.take && !options_.take(member)) {
                PassOver(member, remaining);
                return;
            }
            if (!image && finisher_ && finisher_->CopyingPlainMember() && !finisher_->Idle() &&
                CopyBeside(name, header.length, remaining, folder, relative, outputPath, entryStart)) {
                return;
            }
            if (overlap_ && image && int64_t(header.length) <= remaining) {
                readAhead = true;
                try {
                    ReadImageMember(copier_, name, header.length, images_);
                    // The two threads take turns at inflating, which about halves the work on
                    // either side: this thread inflates when the finisher is still busy with
                    // a member that it got to inflate or copy itself.
                    if (finisher_ && !finisher_->WritingPicture() && !finisher_->Idle()) {
                        DecompressStream(*images_.payload, images_.statedSize, *images_.image);
                        inflated = true;
                    }
                } catch (...) {
                    early = std::current_exception();
                }
            }
        } catch (...) {
            if (!Settle()) return;
            throw;
        }
        if (!Settle()) return;
        try {
            if (SkipExisting(member, relative, outputPath, remaining)) return;
            WriteMember(header, member, entryStart, dataStart, remaining, relative, outputPath, folder, readAhead,
                        inflated, early);
        } catch (Exception& e) {
            Attribute(e, name);
            throw;
        }
    }

    // With TExisting::kSkip, passes over a member whose output name is taken, with a line
    // saying so. A member whose name is refused is not passed over: it fails in its turn.
    bool SkipExisting(const TMemberInfo& member, const std::string& relative, const std::string& outputPath,
                      int64_t remaining) {
        if (options_.existing != TExisting::kSkip || options_.target) return false;
        bool taken = false;
        try {
            taken = !CheckOutput(member.name, relative, outputPath, false);
        } catch (const EUnsafeMemberName&) {
            return false;
        }
        if (!taken) return false;
        status_.Add("Skipping: " + DisplayName(member.name) + " (file exists)");
        PassOver(member, remaining);
        ++totals_.skipped;
        return true;
    }

    // A taken member in its turn: its line, its checks, its folders, its file.
    void WriteMember(const TEntryHeader& header, const TMemberInfo& member, int64_t entryStart, int64_t dataStart,
                     int64_t remaining, const std::string& relative, const std::string& outputPath,
                     const std::string& folder, bool readAhead, bool inflated, std::exception_ptr early) {
        const std::string& name = header.name;
        const bool image = member.image;
        status_.Add("Inflating: " + DisplayName(name));

        // A member folder that an earlier member has made sure of is still a folder and no
        // link: the run makes no links and removes no folders.
        const bool folderReady = !folder.empty() && folder == readyFolder_;
        const bool missing = CheckOutput(name, relative, outputPath, folderReady);
        if (!missing && !options_.target && options_.existing == TExisting::kKeep) {
            EFCreateError error(CannotCreateFileMessage(outputPath));
            error.SetReason("File exists");
            throw error;
        }
        // A member that the archive cannot deliver whole gets no folder and no file.
        if (int64_t(header.length) > remaining) ThrowArchiveEndsInside(name);

        if (!folder.empty() && !options_.target && !folderReady) {
            MakeFolders(folder);
            readyFolder_ = folder;
        }

        if (readAhead) {
            if (early) std::rethrow_exception(early);
            ThrowIfStopRequested(options_.stop);  // (its data was read before the request)
            if (Finisher()) {
                finishing_ = name;
                finisher_->StartPicture(outputPath, *images_.payload, images_.statedSize, *images_.image, inflated);
                // The next picture goes to the other storage.
                std::swap(images_.payload, images_.sparePayload);
                std::swap(images_.image, images_.spareImage);
            } else {
                if (!inflated) DecompressStream(*images_.payload, images_.statedSize, *images_.image);
                SavePicture(*images_.image, outputPath);
            }
            ++images_.converted;
        } else if (image) {
            HandleImageMember(copier_, name, header.length, outputPath, images_, options_.target);
        } else if (options_.target) {
            copier_.Copy(name, header.length, 0, *options_.target);
        } else if (overlap_ && archive_.CanReadAt() && Finisher()) {
            // The file is made here, in its turn, so that a member copied beside this one
            // cannot share it (that member's file must be new).
            auto file = std::make_unique<TFileStream>(outputPath, TFileMode::fmCreate);
            finishing_ = name;
            finisher_->StartCopy(name, dataStart, header.length, 0, std::move(file));
            archive_.Seek(header.length, TSeekOrigin::soCurrent);
            status_.Progress(dataStart + header.length, reader_.Size());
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

    // Refuses a member whose output would lie outside the output folder, pass through a link
    // inside it, or be the archive itself. Returns whether nothing stands at the output's
    // name yet (false with a target, where nothing is made).
    bool CheckOutput(const std::string& name, const std::string& relative, const std::string& outputPath,
                     bool folderReady) {
        // Nothing may be written outside the output folder: neither through ".." elements nor
        // through a name that resolves elsewhere (a device name, a drive, an absolute path),
        // nor through a link already inside the folder (in a member folder or at the name).
        if (HasParentElement(name) ||
            !IsPathInside(ExpandFileNameIn(fullOutputFolder_, outputFolder_, relative), fullOutputFolder_)) {
            RefuseMember(name, "its name leads outside the output folder");
        }
        // A name the system would take for a device, or change, in any element of its path.
        if (const std::string fault = StoredNameFault(name); !fault.empty()) RefuseMember(name, fault.c_str());
        if (options_.target) return false;
        bool missing = false;
        const size_t known = folderReady ? NativeName(MemberFolder(name)).size() : 0;
        if (HasLinkBelow(outputFolder_, relative, known, &missing)) {
            RefuseMember(name, "its path passes through a link in the output folder");
        }
        // Creating the output would truncate the archive while it is being read. Where
        // nothing stands at the output's name yet, it cannot be the archive.
        if (!missing && archive_.IsSameFileAs(outputPath)) {
            RefuseMember(name, "its output file is the archive itself");
        }
        return missing;
    }

    // Copies a plain member on this thread while the finisher still copies one before it,
    // where that changes nothing a run on one thread would show: the member lies whole in the
    // archive, its folder is ready, its checks pass, and nothing stands at its output name
    // (the file is made new, so it cannot be the one the finisher writes). Its line comes
    // when the finisher's member is settled. Should the finisher be free before the copy is
    // done, that happens at once and the finisher takes over the rest of the copy. Returns
    // whether the member is dealt with; one that is not is done alone in its turn.
    bool CopyBeside(const std::string& name, uint32_t length, int64_t remaining, const std::string& folder,
                    const std::string& relative, const std::string& outputPath, int64_t entryStart) {
        if (int64_t(length) > remaining || (!folder.empty() && folder != readyFolder_)) return false;
        std::unique_ptr<TFileStream> file;
        try {
            if (!CheckOutput(name, relative, outputPath, !folder.empty())) return false;
            file = std::make_unique<TFileStream>(outputPath, TFileMode::fmCreateNew);
        } catch (...) {
            return false;
        }
        beside_.push_back({name, outputPath, entryStart});
        const int64_t dataStart = archive_.Position();
        int64_t copied = 0;
        while (copied < length) {
            const int64_t end = std::min<int64_t>(length, copied + kBesideStep);
            try {
                copier_.Copy(name, static_cast<uint32_t>(end), copied, *file);
            } catch (...) {
                file.reset();  // closed first: a member that failed leaves no partial file
                DeleteFileAt(outputPath);
                beside_.pop_back();
                archive_.SetPosition(dataStart);
                return false;
            }
            copied = end;
            if (copied < length && finisher_->Idle()) {
                if (!Settle()) return true;  // the run goes back to an earlier member
                finishing_ = name;
                finisher_->StartCopy(name, dataStart, length, copied, std::move(file));
                archive_.Seek(length - copied, TSeekOrigin::soCurrent);
                status_.Progress(dataStart + length, reader_.Size());
                return true;
            }
        }
        return true;
    }

    // Waits for the member being finished, if any, and adds the lines of the members copied
    // beside it. Its failure ends the run here, unless members were copied beside it: those
    // are removed, the failed one is copied again alone, and the run goes back to the first
    // of them to do them again in their turn (returns false). So a disk that fills up fails
    // the same member as on one thread, and only a failure alone ends the run.
    bool Settle() {
        if (!finisher_) return true;
        try {
            try {
                finisher_->Settle();
            } catch (...) {
                if (beside_.empty()) throw;
                for (auto it = beside_.rbegin(); it != beside_.rend(); ++it) DeleteFileAt(it->outputPath);
                const int64_t back = beside_.front().entryStart;
                beside_.clear();
                finisher_->CopyAgain();
                archive_.SetPosition(back);
                return false;
            }
        } catch (Exception& e) {
            Attribute(e, finishing_);
            throw;
        }
        for (const TBesideMember& m : beside_) {
            status_.Add("Inflating: " + DisplayName(m.name));
            ++totals_.members;  // (no observer and no callback in a run with a finisher)
        }
        beside_.clear();
        return true;
    }

    // The finisher, made at its first use; null when no thread can be had, and the run
    // then finishes its members itself.
    TMemberFinisher* Finisher() {
        if (!finisher_ && overlap_) {
            try {
                offsetCopier_ = std::make_unique<TOffsetCopier>(archive_, reader_.Size(), options_.stop);
                finisher_ = std::make_unique<TMemberFinisher>(*offsetCopier_);
            } catch (const std::system_error&) {
                overlap_ = false;
            }
        }
        return finisher_.get();
    }

    // Makes every missing folder of a member folder, outermost first. Each is checked as the
    // member's path is: nothing outside the output folder, no link on the way.
    void MakeFolders(const std::string& folder) {
        const std::string full = outputFolder_ + NativeName(folder);
        if (DirectoryExists(full)) return;
        for (const std::string& level : FolderLevels(folder)) {
            const std::string path = outputFolder_ + NativeName(level);
            if (!DirectoryExists(path)) CreateDir(path);
        }
    }

    // Moves past a member that is not taken, without reading it; it must still lie whole
    // inside the archive.
    void PassOver(const TMemberInfo& member, int64_t remaining) {
        if (int64_t(member.length) > remaining) ThrowArchiveEndsInside(member.name);
        archive_.Seek(member.length, TSeekOrigin::soCurrent);
    }

    // Members are destroyed in reverse: the finisher stops before the image streams go,
    // and they go before the archive is closed.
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
    std::string readyFolder_;  // the member folder last made sure of (stored form)
    std::string finishing_;    // the stored name of the member handed to the finisher last
    int64_t unframedEnd_ = 0;  // where the bytes passed over for want of a header were counted to
    bool overlap_;
    struct TBesideMember {
        std::string name;
        std::string outputPath;
        int64_t entryStart;
    };
    std::vector<TBesideMember> beside_;  // copied beside the finisher's member, lines still due
    std::unique_ptr<TOffsetCopier> offsetCopier_;
    std::unique_ptr<TMemberFinisher> finisher_;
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
