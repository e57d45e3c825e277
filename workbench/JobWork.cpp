/*
 * Answers questions about paths, passing them to the platform calls as UTF-8, and compares two
 * paths only once FullPath has brought both to one form.
 */
#include "workbench/JobWork.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/win32/WinText.h"

std::wstring FullPath(const std::wstring& given) {
    // Stays as given when the expansion throws. The trimming below runs either way: "C:\a\"
    // becomes "C:\a", while "C:\" has three characters and keeps its separator.
    std::wstring path = given;
    try {
        path = WideFromUtf8(ExpandFileName(Utf8FromWide(given)));
    } catch (const Exception&) {
        // A path the system cannot make full is used as given.
    }
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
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
