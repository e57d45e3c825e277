/*
 * Gives tests their files and their input data. TempDir makes a folder that lives as long as the
 * object, and the file functions work on paths under it. Archives and compressed data are built as
 * byte strings in memory: PaqWriter appends entries, and its image entries pass through JazMember
 * and JazPayload to ZlibCompress. Stated sizes can be set apart from the real ones, so tests can
 * build inconsistent input as well. Failures in reading, writing, compressing or making the
 * temporary folder throw, while the existence checks and MakeSymbolicLink report false.
 */
#include "support/TestSupport.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {
// Paths are UTF-8 on every platform, as in the tool itself.
fs::path P(const std::string& utf8) { return fs::u8path(utf8); }

std::string NativeSeparators(std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

#ifdef _WIN32
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and that of Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The Unix path Wine gives a Windows path; empty when it gives none.
std::string UnixPath(const std::string& path) {
    using TUnixFileName = char*(CDECL*)(const wchar_t*);
    const auto unixFileName = reinterpret_cast<TUnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixFileName) return std::string();
    char* name = unixFileName(P(path).wstring().c_str());
    const std::string out = name ? name : "";
    // The name was allocated on the process heap for the caller, so it is freed here once copied.
    if (name) HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// Runs the Unix ln under Wine, through its start command, which starts a Unix program.
bool UnixLink(const std::string& target, const std::string& link) {
    const std::string from = UnixPath(target), to = UnixPath(link);
    if (from.empty() || to.empty()) return false;
    std::wstring line = L"start.exe /wait /unix /bin/ln -s \"" + P(from).wstring() + L"\" \"" + P(to).wstring() + L"\"";
    // The NUL handle must be inheritable and CreateProcessW must be told to inherit handles (its
    // TRUE argument); the child's standard streams need both.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(nul);
    if (!started) return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so an exit code that cannot be read is not taken for success.
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (status != 0) return false;
    // start.exe may return before the Unix program has run: the link is made once its name
    // is listed in its folder (a listing shows a link whether or not its target is there).
    const std::wstring name = P(link).wstring();
    // Up to 1000 looks 10 ms apart, so about ten seconds before the link counts as not made.
    for (int waited = 0; waited < 10000; waited += 10) {
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileW(name.c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            FindClose(find);
            return true;
        }
        Sleep(10);
    }
    return false;
}
#endif
}  // namespace

// Windows has separate kinds of link for files and folders, so folder must say what the target is;
// the target itself need not exist. Under Wine the argument is not used, as a Unix link has one
// kind. Returns false when the system refuses, which lets a test skip itself.
bool MakeSymbolicLink(const std::string& target, const std::string& link, bool folder) {
#ifdef _WIN32
    if (UnderWine()) return UnixLink(target, link);
#endif
    std::error_code ec;
    if (folder) {
        fs::create_directory_symlink(P(target), P(link), ec);
    } else {
        fs::create_symlink(P(target), P(link), ec);
    }
    return !ec;
}

TempDir::TempDir() {
    // One generator for all the folders of this process, seeded once from the system's random
    // source.
    static std::mt19937_64 rng(std::random_device{}());
    fs::path base = fs::temp_directory_path();
    for (;;) {
        fs::path candidate = base / ("ravtest-" + std::to_string(rng() % 1000000000ULL));
        std::error_code ec;
        // True only when this call made the folder, so two test processes that draw the same
        // number cannot share one.
        if (fs::create_directory(candidate, ec)) {
#ifdef _WIN32
            path_ = fs::absolute(candidate).u8string();
#else
            // The folder's real path, as a run shows the folder it writes to.
            path_ = fs::canonical(candidate).u8string();
#endif
            break;
        }
        // A name already taken leads to another try with a new number. Other errors, such as a
        // missing or read-only base folder, would repeat forever, so they throw.
        if (ec && ec != std::errc::file_exists) throw std::runtime_error("cannot make temp folder");
    }
#ifdef _WIN32
    // The path ends in a separator so that operator/ can simply append the relative path.
    path_ += '\\';
#else
    path_ += '/';
#endif
}

#ifdef _WIN32
namespace {
// Removes a folder and everything in it through the long form of its path, so that files
// deeper than 260 characters go too (std::filesystem cannot reach them).
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            // These name the folder itself and its parent; following them would never end or would
            // leave the tree. In a do-while loop, continue still runs the condition, so the search
            // moves on.
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            // A read-only file cannot be deleted, so its attributes are cleared first. The folder
            // test below uses those from the listing, which this does not change.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    // Succeeds only on an empty folder, so it comes after the contents are gone and the search
    // handle is closed.
    RemoveDirectoryW(folder.c_str());
}
}  // namespace
#endif

// Uses the error-code forms of the filesystem calls, since a destructor must not throw. What
// cannot be removed is left behind silently.
TempDir::~TempDir() {
    std::error_code ec;
    const fs::path root = P(path_);
#ifdef _WIN32
    std::wstring folder = L"\\\\?\\" + root.wstring();
    if (folder.back() == L'\\') folder.pop_back();
    RemoveTree(folder);
#endif
    // Restore write permission on anything a test made read-only, so removal succeeds.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Done before the increment, which is the step that opens a subfolder, so a folder made
        // unreadable can be entered too.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root, ec);
}

std::string TempDir::operator/(const std::string& relative) const { return path_ + NativeSeparators(relative); }

// Takes nanoseconds since the start of 1970 and leaves the access time as it was. Throws when the
// file cannot be opened or its time cannot be set.
void SetModifiedTime(const std::string& path, int64_t nanoseconds) {
#ifdef _WIN32
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so folders can be given a
    // time as well.
    HANDLE h = CreateFileW(P(path).wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    // FILETIME counts 100 ns steps from 1601, and the constant is the number of steps from then to
    // 1970. Anything finer is dropped: 1234567890 ns becomes 12345678 steps before the offset.
    const uint64_t ticks = uint64_t(nanoseconds / 100) + 116444736000000000ULL;
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    const bool ok = SetFileTime(h, nullptr, nullptr, &written) != 0;
    CloseHandle(h);
#else
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Tells utimensat to leave the access time alone; tv_sec is then ignored.
    times[0].tv_nsec = UTIME_OMIT;
    // 1500000000 ns splits into 1 second and 500000000 ns.
    times[1].tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    times[1].tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    const bool ok = ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
#endif
    if (!ok) throw std::runtime_error("cannot set the time of " + path);
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(P(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(P(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this one check also covers a missing
    // folder.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Follows links: a link to a file counts, while a folder, a dangling link or a path that cannot be
// examined gives false.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(P(path), ec);
}

bool FolderExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(P(path), ec);
}

// Gives paths relative to root with forward slashes on every platform, folders marked by a closing
// slash: "a/", "a/b.txt". Sorted, because the order of a directory iteration is unspecified.
// Throws when root cannot be listed.
std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(P(root)); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), P(root)).generic_u8string();
        if (it->is_directory()) rel += '/';
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Bytes Le32(uint32_t v) {
    Bytes b(4, '\0');
    // Lowest byte first whatever the machine's own order: 0x01020304 gives 04 03 02 01.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
}

PaqWriter& PaqWriter::Add(const Bytes& name, const Bytes& data) {
    return AddWithLength(name, static_cast<uint32_t>(data.size()), data);
}

// Writes the name, a zero byte, the length in four little-endian bytes, then the data: "a" with
// "xy" takes 1 + 1 + 4 + 2 = 8 bytes. The length is not checked against the data, so an entry can
// promise more or less than it holds.
PaqWriter& PaqWriter::AddWithLength(const Bytes& name, uint32_t length, const Bytes& data) {
    bytes_ += name;
    bytes_ += '\0';
    bytes_ += Le32(length);
    bytes_ += data;
    return *this;
}

// Appends without any framing, for bytes that are not a well-formed entry.
PaqWriter& PaqWriter::Raw(const Bytes& bytes) {
    bytes_ += bytes;
    return *this;
}

PaqWriter& PaqWriter::AddImage(const Bytes& name, const Bytes& picture, int level) {
    return Add(name, JazMember(picture, level));
}

// A xorshift generator, so the same seed gives the same bytes on every platform, and a shorter
// result is the beginning of a longer one.
Bytes PatternBytes(size_t size, uint32_t seed) {
    Bytes b(size, '\0');
    // A state of 0 would stay 0 and give only zero bytes; the + 1 keeps seed 0 from that. Seed 0
    // starts at 1, which becomes 0x42021 after one round, so the first byte is 0x21.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<char>(x & 0xff);
    }
    return b;
}

// windowBits also picks the wrapper, as zlib defines it: 8 to 15 for a zlib header, negative for
// raw deflate, 16 more for gzip.
Bytes ZlibCompress(const Bytes& data, int level, int strategy, int memLevel, int windowBits) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, memLevel, strategy) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // Room for the worst case, so a single deflate call with Z_FINISH can complete and return
    // Z_STREAM_END.
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    // Ends the stream before the check so that its memory is freed even when this throws;
    // total_out stays readable.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    return out;
}

// Compresses in two steps with a full flush between them, which ends the first part on a byte
// boundary and makes the second refer to nothing before it. at must not exceed the data's size, or
// the subtraction for the second step wraps around.
Bytes ZlibCompressFlushedAt(const Bytes& data, size_t at, int level) {
    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK) throw std::runtime_error("deflateInit");
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(at);
    int rc = deflate(&zs, Z_FULL_FLUSH);
    // deflate has already moved next_in past the first part, so only the count is set: for 100
    // bytes flushed at 30, 30 go in first and then 70.
    zs.avail_in = static_cast<uInt>(data.size() - at);
    if (rc == Z_OK) rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    return out;
}

// statedSize is independent of the payload, so a test can state a wrong one.
Bytes JazMemberOf(const Bytes& header5, uint32_t statedSize, const Bytes& payload) {
    return header5 + Le32(statedSize) + payload;
}

Bytes JazPayload(const Bytes& picture, int level) { return ZlibCompress(Bytes("LEAD", 4) + picture, level); }

Bytes JazMember(const Bytes& picture, int level) {
    // The stated size is that of the uncompressed payload, with the 4 bytes JazPayload puts before
    // the picture: 104 for a picture of 100 bytes.
    return Bytes("\x01\x02\x03\x04\x05", 5) + Le32(static_cast<uint32_t>(picture.size() + 4)) +
           JazPayload(picture, level);
}

#ifdef _WIN32
FileSizeLimit::FileSizeLimit(uint64_t) {}
FileSizeLimit::~FileSizeLimit() {}
// The limit has no effect here, so a test asks this first and skips itself.
bool FileSizeLimit::Supported() { return false; }
#else
#include <signal.h>
#include <sys/resource.h>

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    // Without this the signal's default action would end the process at the first write past the
    // limit. The setting is not undone by the destructor.
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    previous_ = limit.rlim_cur;
    // Lowers only the soft limit; the hard one stays, which allows the destructor to raise it
    // again. It holds for every file the process writes meanwhile, so the object should live
    // briefly, and nested ones must end in reverse order.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}
FileSizeLimit::~FileSizeLimit() {
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previous_;
    setrlimit(RLIMIT_FSIZE, &limit);
}
bool FileSizeLimit::Supported() { return true; }
#endif
