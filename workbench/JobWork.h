// The questions about paths and files the window asks before a job: full paths, whether two
// name one file, a file's size, and the files already in a folder to extract into.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/win32/WinText.h"

// A path made full, without a trailing separator (a drive's root keeps its own).
std::wstring FullPath(const std::wstring& given);
// Whether two paths name the same file, letter case aside, as the file system compares them.
bool SamePath(const std::wstring& a, const std::wstring& b);
// The size of a file; -1 when it is no file.
int64_t FileSizeOf(const std::wstring& path);
bool IsFolder(const std::wstring& path);

// The names under a folder, each folder below it listed once when first asked about (a look
// at each of many thousand files one by one takes seconds under some systems), with the time
// each was last written, which the listing gives with the name.
class TFilesThere {
public:
    explicit TFilesThere(std::wstring root) : root_(std::move(root)), rootThere_(IsFolder(root_)) {}

    // Whether a file or folder of that name (relative, with backslashes) is there; with
    // modified, when it was last written (nanoseconds since 1970-01-01 UTC).
    bool Has(const std::wstring& relative, int64_t* modified = nullptr) {
        if (!rootThere_) return false;
        const size_t slash = relative.find_last_of(L"\\/");
        const std::wstring folder = Lower(slash == std::wstring::npos ? L"" : relative.substr(0, slash));
        auto it = listed_.find(folder);
        if (it == listed_.end()) it = listed_.emplace(folder, List(folder)).first;
        const auto found = it->second.find(Lower(slash == std::wstring::npos ? relative : relative.substr(slash + 1)));
        if (found == it->second.end()) return false;
        if (modified) *modified = found->second;
        return true;
    }

private:
    // Names compare as the file system compares them: without regard to letter case.
    static std::wstring Lower(std::wstring text) {
        if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
        return text;
    }
    // A folder that cannot be read holds nothing that could be in the way.
    std::map<std::wstring, int64_t> List(const std::wstring& folder) const {
        std::map<std::wstring, int64_t> names;
        const std::wstring under = folder.empty() ? root_ : root_ + L"\\" + folder;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(SystemPath(Utf8FromWide(under + L"\\*")).c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
            // FILETIME counts 100 ns from 1601; the stamps count ns from 1970.
            const int64_t ticks = static_cast<int64_t>(uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 |
                                                       data.ftLastWriteTime.dwLowDateTime);
            names[Lower(data.cFileName)] = (ticks - 116444736000000000) * 100;
        } while (FindNextFileW(find, &data));
        FindClose(find);
        return names;
    }

    std::wstring root_;
    bool rootThere_;
    std::map<std::wstring, std::map<std::wstring, int64_t>> listed_;
};
