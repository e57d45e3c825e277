// The work of the workbench's jobs, away from the window: extracting and packing through the
// core with their progress counted, and the file-system questions the window asks before a job.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "extract/Extraction.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/win32/WinText.h"
#include "workbench/Jobs.h"

// A path made full, without a trailing separator (a drive's root keeps its own).
std::wstring FullPath(const std::wstring& given);
// The folder of a path ("." for a bare name).
std::wstring FolderOf(const std::wstring& path);
// Whether two paths name the same file, letter case aside, as the file system compares them.
bool SamePath(const std::wstring& a, const std::wstring& b);
// The size of a file; -1 when it is no file.
int64_t FileSizeOf(const std::wstring& path);
bool IsFolder(const std::wstring& path);

// The names under a folder, each folder below it listed once when first asked about (a look
// at each of many thousand files one by one takes seconds under some systems).
class TFilesThere {
public:
    explicit TFilesThere(std::wstring root) : root_(std::move(root)), rootThere_(IsFolder(root_)) {}

    // Whether a file or folder of that name (relative, with backslashes) is there.
    bool Has(const std::wstring& relative) {
        if (!rootThere_) return false;
        const size_t slash = relative.find_last_of(L"\\/");
        const std::wstring folder = Lower(slash == std::wstring::npos ? L"" : relative.substr(0, slash));
        auto it = listed_.find(folder);
        if (it == listed_.end()) it = listed_.emplace(folder, List(folder)).first;
        return it->second.count(Lower(slash == std::wstring::npos ? relative : relative.substr(slash + 1))) > 0;
    }

private:
    // Names compare as the file system compares them: without regard to letter case.
    static std::wstring Lower(std::wstring text) {
        if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
        return text;
    }
    // A folder that cannot be read holds nothing that could be in the way.
    std::set<std::wstring> List(const std::wstring& folder) const {
        std::set<std::wstring> names;
        try {
            for (const TFolderEntry& entry : ListFolder(Utf8FromWide(folder.empty() ? root_ : root_ + L"\\" + folder))) {
                names.insert(Lower(WideFromUtf8(entry.name)));
            }
        } catch (const Exception&) {
        }
        return names;
    }

    std::wstring root_;
    bool rootThere_;
    std::map<std::wstring, std::set<std::wstring>> listed_;
};

// A copy of a file in the temporary folder, removed with this object: what a pack reads its
// unchanged members from when it replaces the archive they come from.
class TTemporaryCopy {
public:
    TTemporaryCopy(const std::wstring& from, const std::atomic<int>& stop);
    ~TTemporaryCopy() { DeleteFileAt(Utf8FromWide(path_)); }
    std::string Path() const { return Utf8FromWide(path_); }

private:
    std::wstring path_;
};

// The archive a manifest was made from, among the candidates: the first whose size is the
// one the manifest records (the pack checks every member it copies); none: "".
std::string OriginalOf(const std::string& manifest, const std::vector<std::wstring>& candidates,
                       const std::atomic<int>& stop);

// Extracts the members of archive whose place in archive order is marked in wanted into
// folder, counting each member written (and its bytes) in progress; the totals go to end.
void RunExtract(const std::string& archive, const std::string& folder, const std::vector<char>& wanted,
                TExisting existing, const std::atomic<int>& stop, TJobEnd& end, TJobProgress& progress);

// Packs folder with its manifest into archive, or, without an archive, runs the pack dry: its
// lines, what became of each member and the totals go to end, each member counted in progress.
void RunPack(const std::string& archive, const std::string& folder, const std::string& manifest,
             const std::string& original, const std::atomic<int>& stop, TJobEnd& end, TJobProgress& progress);
