// Path helpers common to every platform, over UTF-8 paths; the folder-end test comes from the
// platform's own file.
#include <string>

#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace {
// Index of the last folder end in path, or npos. Paths are UTF-8, where no byte of a
// character beyond ASCII is a separator.
size_t LastFolderEnd(const std::string& path) {
    size_t last = std::string::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsFolderEnd(path[i])) last = i;
    }
    return last;
}
}  // namespace

std::string ExtractFilePath(const std::string& path) {
    const size_t at = LastFolderEnd(path);
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string ExtractFileName(const std::string& path) {
    const size_t at = LastFolderEnd(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && LastFolderEnd(path) == path.size() - 1) return path;
    return path + kPathDelim;
}

std::string NameKey(std::string relative) {
#ifdef _WIN32
    for (char& c : relative) {
        if (c == '/') c = '\\';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
#endif
    return relative;
}

bool IsPathInside(const std::string& fullPath, const std::string& folder) {
    std::string base = folder;
    // Keep a root's own separator ("/" or "C:\"); drop any other trailing one.
    while (base.size() > 1 && base.back() == kPathDelim && !(base.size() == 3 && base[1] == ':')) base.pop_back();
    if (fullPath == base) return true;
    if (fullPath.compare(0, base.size(), base) != 0) return false;
    if (base.back() == kPathDelim) return fullPath.size() > base.size();
    return fullPath.size() > base.size() && fullPath[base.size()] == kPathDelim;
}

bool HasLinkBelow(const std::string& folder, const std::string& relative, size_t known, bool* missing) {
    if (missing) *missing = false;
    for (size_t i = 0; i <= relative.size(); ++i) {
        if (i < relative.size() && !IsFolderEnd(relative[i])) continue;
        if (i == 0 || IsFolderEnd(relative[i - 1])) continue;  // an empty element
        if (i <= known) continue;
        switch (PathKind(folder + relative.substr(0, i))) {
            case TPathKind::pkLink: return true;
            case TPathKind::pkMissing:  // nothing further down exists yet
                if (missing) *missing = true;
                return false;
            case TPathKind::pkOther: break;
        }
    }
    return false;
}

void CreateDirs(const std::string& path) {
    if (path.empty() || DirectoryExists(path)) return;
    std::string folder = path;
    while (folder.size() > 1 && (folder.back() == kPathDelim || folder.back() == '/')) folder.pop_back();
    const std::string parent = ExtractFilePath(folder);  // with its separator; a root is its own
    if (!parent.empty() && parent.size() < folder.size()) CreateDirs(parent);
    try {
        CreateDir(folder);
    } catch (const EInOutError&) {
        if (!DirectoryExists(folder)) throw;  // made meanwhile by someone else: as wanted
    }
}
