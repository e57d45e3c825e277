#include "workbench/JobWork.h"

#include "pack/ManifestSource.h"
#include "pack/Packing.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/StatusSink.h"
#include "platform/win32/WinText.h"

namespace {

// The status lines of a pack, kept.
class TPackSink final : public TStatusSink {
public:
    explicit TPackSink(std::vector<std::string>& lines) : lines_(lines) {}
    void Clear() override {}
    void Add(const std::string& line) override { lines_.push_back(line); }

private:
    std::vector<std::string>& lines_;
};

}  // namespace

std::wstring FullPath(const std::wstring& given) {
    std::wstring path = given;
    try {
        path = WideFromUtf8(ExpandFileName(Utf8FromWide(given)));
    } catch (const Exception&) {
        // A path the system cannot make full is used as given.
    }
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    const std::wstring x = FullPath(a), y = FullPath(b);
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
}

int64_t FileSizeOf(const std::wstring& path) {
    TFileStamp stamp;
    return GetFileStamp(Utf8FromWide(path), stamp) ? static_cast<int64_t>(stamp.size) : -1;
}

bool IsFolder(const std::wstring& path) { return DirectoryExists(Utf8FromWide(path)); }

std::string OriginalOf(const std::string& manifest, const std::vector<std::wstring>& candidates,
                       const std::atomic<int>& stop) {
    const TManifestSource source(manifest, &stop);
    for (const std::wstring& candidate : candidates) {
        if (!candidate.empty() && FileSizeOf(candidate) == static_cast<int64_t>(source.Manifest().archiveSize)) {
            return Utf8FromWide(candidate);
        }
    }
    return "";
}

TTemporaryCopy::TTemporaryCopy(const std::wstring& from, const std::atomic<int>& stop) {
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"wbp", 0, name)) {
        throw EPackError("Cannot make a copy of " + Utf8FromWide(from) + " to read from: no temporary file");
    }
    path_ = name;
    auto routine = [](LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                      LPVOID stopFlag) -> DWORD {
        return *static_cast<const std::atomic<int>*>(stopFlag) ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
    };
    if (!CopyFileExW(from.c_str(), path_.c_str(), routine, const_cast<std::atomic<int>*>(&stop), nullptr, 0)) {
        const DWORD error = GetLastError();
        DeleteFileAt(Utf8FromWide(path_));
        if (stop) throw EInterrupted("Operation aborted");
        throw WithReason(EPackError("Cannot copy " + Utf8FromWide(from) + " to read from"), static_cast<int>(error));
    }
}

void RunExtract(const std::string& archive, const std::string& folder, const std::vector<char>& wanted,
                TExisting existing, const std::atomic<int>& stop, TJobEnd& end, TJobProgress& progress) {
    TRunOptions run;
    size_t next = 0;  // the place in archive order of the member asked about
    run.take = [&](const TMemberInfo&) {
        const size_t at = next++;
        return at < wanted.size() && wanted[at] != 0;
    };
    run.done = [&](const TMemberInfo& member) {
        ++progress.members;
        progress.bytes += member.length;
        PauseForTests();
    };
    run.stop = &stop;
    run.existing = existing;
    TSilentSink sink;
    end.extracted = ExtractArchive(archive, folder, sink, run);
}

void RunPack(const std::string& archive, const std::string& folder, const std::string& manifest,
             const std::string& original, const std::atomic<int>& stop, TJobEnd& end, TJobProgress& progress) {
    TPackOptions options;
    options.archive = archive;
    options.folder = folder;
    options.manifest = manifest;
    options.original = original;
    options.stop = &stop;
    options.dryRun = archive.empty();
    options.done = [&end, &progress](const TPackedMember& member) {
        end.members.push_back(member);
        ++progress.members;
        PauseForTests();
    };
    TPackSink sink(end.lines);
    end.packed = PackArchive(options, sink);
}
