#include "extract/MemberWriter.h"

#include <optional>
#include <vector>

#include "extract/ImageMember.h"
#include "paq/PaqReader.h"
#include "platform/FileSystem.h"
#include "platform/StopRequest.h"

namespace {

[[noreturn]] void RefuseMember(const std::string& name, const char* why) {
    throw EUnsafeMemberName("Refused to extract member \"" + DisplayName(name) + "\": " + why);
}

// What is written to a streamed picture's destination (none: the bytes are dropped), handed
// on to the run's observer too, once the destination has taken it.
class TPictureTap final : public TStream {
public:
    TPictureTap(TStream* destination, TRunObserver& observer) : destination_(destination), observer_(observer) {}
    int64_t Read(void*, int64_t) override { throw EStreamError(kInvalidStreamOperation); }
    int64_t Write(const void* buffer, int64_t count) override {
        if (count <= 0) return 0;
        if (destination_) destination_->WriteBuffer(buffer, count);
        observer_.PictureBytes(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
        written_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (offset != 0 || origin != TSeekOrigin::soCurrent) throw EStreamError(kInvalidStreamOperation);
        return written_;
    }

private:
    TStream* destination_;
    TRunObserver& observer_;
    int64_t written_ = 0;
};

}  // namespace

TMemberWriter::TMemberWriter(const TFileStream& archive, int64_t archiveSize, const std::string& outputFolder,
                             TStatusSink& status, const TRunOptions& options)
    : archive_(archive),
      archiveSize_(archiveSize),
      outputFolder_(outputFolder),
      fullOutputFolder_(ExpandFileName(outputFolder)),
      status_(status),
      options_(options),
      copier_(archive, archiveSize, options.stop, &status),
      totals_(options.sofar ? *options.sofar : own_) {}

void TMemberWriter::Note(const TWalkFound& found) {
    totals_.unframedBytes = found.unframedBytes;
    totals_.firstUnframed = found.firstUnframed;
    totals_.entries = found.entries;
}

void TMemberWriter::Write(TMemberItem& item) {
    const std::string& name = item.member.name;
    const std::string relative = MemberOutputName(item.member);
    const std::string outputPath = outputFolder_ + relative;
    try {
        if (SkipExisting(item, relative, outputPath)) {
            // An observer is told of it as of any other member, with its picture: a picture
            // that cannot be inflated fails the member as it would fail its writing.
            if (options_.observer) {
                if (item.failure && item.data == TMemberItem::TData::kPicture) std::rethrow_exception(item.failure);
                if (item.data == TMemberItem::TData::kRange && options_.observer->WantsBytes()) {
                    copier_.CopySeen(name, item.dataStart, item.member.length, nullptr, BytesSeen());
                }
                // A streamed picture is inflated all the same, its bytes dropped: the observer
                // sees them, and a damaged one fails here.
                if (item.data == TMemberItem::TData::kPictureAt) {
                    TPictureTap tap(nullptr, *options_.observer);
                    InflatePictureAt(archive_, archiveSize_, item.dataStart, item.member.length, item.statedSize, tap,
                                     options_.stop, nullptr);
                }
                Observe(item, outputPath, true);
            }
            return;
        }
        status_.Add("Inflating: " + DisplayName(name));

        // A member folder that an earlier member has made sure of is still a folder and no
        // link: the run makes no links and removes no folders.
        const std::string folder = MemberFolder(name);
        const bool folderReady = !folder.empty() && readyFolders_.count(folder) != 0;
        const bool missing = CheckOutput(name, relative, outputPath, folderReady);
        if (!missing && !options_.target && options_.existing == TExisting::kKeep) {
            EFCreateError error(CannotCreateFileMessage(outputPath));
            error.SetReason("File exists");
            throw error;
        }
        // A member that the archive cannot deliver whole gets no folder and no file.
        if (!item.whole) ThrowArchiveEndsInside(name);
        if (!folder.empty() && !options_.target && !folderReady) {
            MakeFolders(folder);
            readyFolders_.insert(folder);
        }
        ThrowIfStopRequested(options_.stop);
        WriteData(item, outputPath);
        status_.Progress(item.dataStart + item.member.length, archiveSize_);
    } catch (Exception& e) {
        // Ties the error to its member, unless an earlier step has done so.
        if (e.Member().empty()) e.SetMember(DisplayName(name));
        throw;
    }
    if (options_.observer) Observe(item, outputPath, false);
    ++totals_.members;
    if (options_.done) options_.done(item.member);
}

TMemberCopier::TChunkSeen TMemberWriter::BytesSeen() const {
    TRunObserver* observer = options_.observer;
    return [observer](int64_t offset, const uint8_t* data, size_t size) { observer->MemberBytes(offset, data, size); };
}

void TMemberWriter::Observe(TMemberItem& item, const std::string& outputPath, bool passedOver) {
    const bool image = item.data == TMemberItem::TData::kPicture;
    const bool streamed = item.data == TMemberItem::TData::kPictureAt;
    TMemberWritten written{item.member.name, item.member.length, item.entryStart, item.dataStart, outputPath,
                           image ? item.payload.get() : nullptr, image ? item.picture.get() : nullptr,
                           passedOver, image || streamed ? &item.imageIgnored : nullptr,
                           static_cast<uint32_t>(item.statedSize)};
    written.streamed = streamed;
    options_.observer->MemberWritten(written);
}

void TMemberWriter::WriteData(TMemberItem& item, const std::string& outputPath) {
    const std::string& name = item.member.name;
    TStream* target = options_.target;
    switch (item.data) {
        case TMemberItem::TData::kPicture:
            if (item.failure) std::rethrow_exception(item.failure);
            if (target) {
                target->WriteBuffer(item.picture->Memory(), item.picture->Size());
            } else {
                SavePicture(*item.picture, outputPath);
            }
            ++totals_.images;
            break;
        case TMemberItem::TData::kPictureAt: {
            const auto inflate = [&](TStream& destination) {
                // An observer sees the picture's bytes on their way to the file.
                std::optional<TPictureTap> tap;
                if (options_.observer) tap.emplace(&destination, *options_.observer);
                InflatePictureAt(archive_, archiveSize_, item.dataStart, item.member.length, item.statedSize,
                                 tap ? static_cast<TStream&>(*tap) : destination, options_.stop, &status_);
            };
            if (target) {
                inflate(*target);
            } else {
                WriteOutputFile(outputPath, inflate);
            }
            ++totals_.images;
            break;
        }
        case TMemberItem::TData::kRange: {
            // An observer that wants the bytes sees them on their way: through the buffer,
            // not the kernel's copy.
            const bool seen = options_.observer && options_.observer->WantsBytes();
            const auto copy = [&](TStream& destination) {
                if (seen) {
                    copier_.CopySeen(name, item.dataStart, item.member.length, &destination, BytesSeen());
                } else {
                    copier_.Copy(name, item.dataStart, item.member.length, destination);
                }
            };
            if (target) {
                copy(*target);
            } else {
                WriteOutputFile(outputPath, copy);
            }
            break;
        }
    }
}

// With TExisting::kSkip, passes over a member whose output name is taken, with a line saying
// so. A member whose name is refused is not passed over: it fails in its turn.
bool TMemberWriter::SkipExisting(const TMemberItem& item, const std::string& relative, const std::string& outputPath) {
    if (options_.existing != TExisting::kSkip || options_.target) return false;
    bool taken = false;
    try {
        taken = !CheckOutput(item.member.name, relative, outputPath, false);
    } catch (const EUnsafeMemberName&) {
        return false;
    }
    if (!taken) return false;
    status_.Add("Skipping: " + DisplayName(item.member.name) + " (file exists)");
    if (!item.whole) ThrowArchiveEndsInside(item.member.name);
    ++totals_.skipped;
    return true;
}

// Refuses a member whose output would lie outside the output folder, pass through a link
// inside it, or be the archive itself. Returns whether nothing stands at the output's name
// yet (false with a target, where nothing is made).
bool TMemberWriter::CheckOutput(const std::string& name, const std::string& relative, const std::string& outputPath,
                                bool folderReady) {
    // Nothing may be written outside the output folder: neither through ".." elements nor
    // through a name that resolves elsewhere (a device name, a drive, an absolute path), nor
    // through a link already inside the folder (in a member folder or at the name).
    if (HasParentElement(name) ||
        !IsPathInside(ExpandFileNameIn(fullOutputFolder_, outputFolder_, relative), fullOutputFolder_)) {
        RefuseMember(name, "its name leads outside the output folder");
    }
    // A name the system would take for a device, or change, in any element of its path.
    if (const std::string fault = StoredNameFault(name); !fault.empty()) RefuseMember(name, fault.c_str());
    // A name that leaves no file to write: the output folder itself, or a folder in it.
    if (const std::string fault = NoFileFault(name); !fault.empty()) RefuseMember(name, fault.c_str());
    if (options_.target) return false;
    bool missing = false;
    const size_t known = folderReady ? NativeName(MemberFolder(name)).size() : 0;
    if (HasLinkBelow(outputFolder_, relative, known, &missing)) {
        RefuseMember(name, "its path passes through a link in the output folder");
    }
    // Creating the output would truncate the archive while it is being read. Where nothing
    // stands at the output's name yet, it cannot be the archive.
    if (!missing && archive_.IsSameFileAs(outputPath)) {
        RefuseMember(name, "its output file is the archive itself");
    }
    return missing;
}

// Makes every missing folder of a member folder, outermost first. Each is checked as the
// member's path is: nothing outside the output folder, no link on the way.
void TMemberWriter::MakeFolders(const std::string& folder) {
    const std::string full = outputFolder_ + NativeName(folder);
    if (DirectoryExists(full)) return;
    for (const std::string& level : MemberFolderLevels(folder)) {
        const std::string path = outputFolder_ + NativeName(level);
        if (!DirectoryExists(path)) CreateDir(path);
    }
}
