// ravmoor-mount: shows a paq archive as a read-only folder, through FUSE. The tree is built by
// one walk before mounting; members are read at their place when they are read.
#define FUSE_USE_VERSION 35

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "mount/MountIndex.h"
#include "mount/MountReader.h"
#include "platform/ErrorLine.h"
#include "platform/Errors.h"
#include "platform/Streams.h"
#include "platform/Text.h"

#ifndef RAV_VERSION
#define RAV_VERSION "dev"
#endif
#ifndef RAV_COPYRIGHT
#define RAV_COPYRIGHT ""
#endif

namespace {

constexpr char kProgram[] = "ravmoor-mount";

const char kUsage[] =
    "Usage: ravmoor-mount [OPTION]... ARCHIVE MOUNTPOINT\n"
    "Show the paq ARCHIVE as a read-only folder at MOUNTPOINT: every member under the path an\n"
    "unpack writes it to, .jaz images as their .jpg pictures, inflated when first read.\n"
    "\n"
    "Options:\n"
    "  -f                     stay in the foreground; messages go to standard error\n"
    "                         (in the background they go to the system log)\n"
    "  -d                     show every request (stays in the foreground)\n"
    "  -o OPTION[,OPTION]...  mount options, such as allow_other (when the system allows it)\n"
    "      --cache-size=SIZE  inflated picture bytes to hold (suffix K, M or G; default 64M)\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "Unmount with: fusermount3 -u MOUNTPOINT\n";

struct TMount {
    std::string archivePath;
    std::unique_ptr<TFileStream> archive;
    int fd = -1;  // the archive once more, for the kernel to move plain members' bytes from
    TMountIndex index;
    std::unique_ptr<TMountReader> reader;
    struct timespec mtime {};
    uid_t uid = 0;
    gid_t gid = 0;
    bool foreground = false;
    bool toSyslog = false;
};

TMount* g_mount = nullptr;

// A message about the archive: on standard error, or in the system log once in the background.
void Say(const std::string& line) {
    const std::string text = ShownText(g_mount->archivePath) + ": " + line;
    if (g_mount->toSyslog) {
        syslog(LOG_ERR, "%s", text.c_str());
    } else {
        std::cerr << kProgram << ": " << text << std::endl;
    }
}

void FillStat(const TMountNode& node, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_uid = g_mount->uid;
    st->st_gid = g_mount->gid;
    st->st_mtim = st->st_ctim = st->st_atim = g_mount->mtime;
    if (node.folder) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2 + node.folders;
    } else {
        const TMountFile& file = g_mount->index.Files()[size_t(node.file)];
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = file.size;
        st->st_blocks = (file.size + 511) / 512;
    }
    // Copying programs read in pieces of this size: fewer, larger requests.
    st->st_blksize = 1 << 20;
}

void* MountInit(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    // Plain members' bytes go from the archive to the reader through the kernel (splice),
    // never through this process.
    conn->want |= conn->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
    // Nothing changes under the mount: the kernel may keep names, attributes and pages.
    cfg->kernel_cache = 1;
    cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = 86400;
    cfg->use_ino = 1;
    return nullptr;
}

int MountGetattr(const char* path, struct stat* st, struct fuse_file_info*) {
    const int64_t node = g_mount->index.Find(path);
    if (node < 0) return -ENOENT;
    FillStat(g_mount->index.Nodes()[size_t(node)], st);
    st->st_ino = ino_t(node) + 1;
    return 0;
}

int MountReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
                 enum fuse_readdir_flags) {
    const int64_t at = g_mount->index.Find(path);
    if (at < 0) return -ENOENT;
    const auto& nodes = g_mount->index.Nodes();
    if (!nodes[size_t(at)].folder) return -ENOTDIR;
    struct stat st;
    FillStat(nodes[size_t(at)], &st);
    st.st_ino = ino_t(at) + 1;
    fill(buffer, ".", &st, 0, FUSE_FILL_DIR_PLUS);
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
    for (const uint32_t child : nodes[size_t(at)].children) {
        FillStat(nodes[child], &st);
        st.st_ino = ino_t(child) + 1;
        if (fill(buffer, nodes[child].name.c_str(), &st, 0, FUSE_FILL_DIR_PLUS) != 0) return -ENOMEM;
    }
    return 0;
}

int MountOpen(const char* path, struct fuse_file_info* fi) {
    const int64_t at = g_mount->index.Find(path);
    if (at < 0) return -ENOENT;
    const TMountNode& node = g_mount->index.Nodes()[size_t(at)];
    if (node.folder) return -EISDIR;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    if (!g_mount->reader->CanOpen(node.file)) return -EIO;
    fi->fh = uint64_t(node.file);
    fi->keep_cache = 1;
    return 0;
}

// One buffer of size bytes, made with malloc as FUSE frees it: memory or a descriptor's range
// is filled in by the caller.
struct fuse_bufvec* NewBufVec(size_t size) {
    auto* vec = static_cast<struct fuse_bufvec*>(std::calloc(1, sizeof(struct fuse_bufvec)));
    if (!vec) return nullptr;
    vec->count = 1;
    vec->buf[0].size = size;
    vec->buf[0].fd = -1;
    return vec;
}

// A read as buffers: a plain member as a range of the archive's descriptor, which the kernel
// moves itself; a picture, or a member the archive no longer holds whole (which fails with its
// message), through memory.
int MountReadBuf(const char*, struct fuse_bufvec** bufp, size_t size, off_t offset, struct fuse_file_info* fi) {
    const int32_t file = int32_t(fi->fh);
    const TMountFile& member = g_mount->index.Files()[size_t(file)];
    const int64_t end = member.dataStart + int64_t(member.length);
    struct stat st;
    if (!member.picture && g_mount->fd >= 0 && ::fstat(g_mount->fd, &st) == 0 && st.st_size >= end) {
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(int64_t(size), int64_t(member.length) - offset));
        struct fuse_bufvec* vec = NewBufVec(size_t(n));
        if (!vec) return -ENOMEM;
        vec->buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK | FUSE_BUF_FD_RETRY);
        vec->buf[0].fd = g_mount->fd;
        vec->buf[0].pos = member.dataStart + offset;
        *bufp = vec;
        return 0;
    }
    struct fuse_bufvec* vec = NewBufVec(0);
    char* memory = static_cast<char*>(std::malloc(size > 0 ? size : 1));
    if (!vec || !memory) {
        std::free(vec);
        std::free(memory);
        return -ENOMEM;
    }
    const int64_t n = g_mount->reader->Read(file, memory, int64_t(size), int64_t(offset));
    if (n < 0) {
        std::free(vec);
        std::free(memory);
        return -EIO;
    }
    vec->buf[0].size = size_t(n);
    vec->buf[0].mem = memory;
    *bufp = vec;
    return 0;
}

// "64M", "512K", "1G" or a count of bytes; false for anything else.
bool ParseSize(const std::string& text, int64_t& bytes) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || errno != 0) return false;
    int shift = 0;
    const std::string suffix(end);
    if (suffix == "K" || suffix == "k") shift = 10;
    else if (suffix == "M" || suffix == "m") shift = 20;
    else if (suffix == "G" || suffix == "g") shift = 30;
    else if (!suffix.empty()) return false;
    if (value == 0 || value > (static_cast<unsigned long long>(INT64_MAX) >> shift)) return false;
    bytes = int64_t(value << shift);
    return true;
}

struct TOptions {
    char* cacheSize = nullptr;
    bool help = false, version = false;
    std::string archive, mountpoint;
    int extra = 0;  // operands beyond the two
};

enum { kKeyHelp, kKeyVersion };

const struct fuse_opt kOptionSpecs[] = {
    {"--cache-size=%s", offsetof(TOptions, cacheSize), 0},
    FUSE_OPT_KEY("-h", kKeyHelp),
    FUSE_OPT_KEY("--help", kKeyHelp),
    FUSE_OPT_KEY("--version", kKeyVersion),
    FUSE_OPT_KEY("-V", kKeyVersion),
    FUSE_OPT_END,
};

int OnOption(void* data, const char* arg, int key, struct fuse_args*) {
    TOptions& options = *static_cast<TOptions*>(data);
    switch (key) {
        case kKeyHelp: options.help = true; return 0;
        case kKeyVersion: options.version = true; return 0;
        case FUSE_OPT_KEY_NONOPT:
            if (options.archive.empty()) {
                options.archive = arg;
                return 0;
            }
            if (options.mountpoint.empty()) {
                options.mountpoint = arg;
                return 1;
            }
            ++options.extra;
            return 0;
        default: return 1;
    }
}

int UsageError(const std::string& what) {
    std::cerr << kProgram << ": " << what << "\nTry '" << kProgram << " --help' for more information.\n";
    return 2;
}

// A mount option's value with FUSE's separators escaped.
std::string OptionValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == ',' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    // The parsed arguments are FUSE's copies: freed however main returns.
    struct TArgsFree {
        struct fuse_args& args;
        ~TArgsFree() { fuse_opt_free_args(&args); }
    } argsFree{args};
    TOptions options;
    if (fuse_opt_parse(&args, &options, kOptionSpecs, OnOption) != 0) return UsageError("invalid arguments");
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    if (options.version) {
        std::cout << kProgram << " " << RAV_VERSION << '\n' << RAV_COPYRIGHT << "\nReleased under the MIT licence.\n";
        return 0;
    }
    if (options.archive.empty() || options.mountpoint.empty()) return UsageError("an archive and a mountpoint are needed");
    if (options.extra > 0) return UsageError("too many operands");
    int64_t cacheBytes = TMountReader::kDefaultCacheBytes;
    if (options.cacheSize) {
        // The option parser made the value with malloc.
        const std::string size = options.cacheSize;
        std::free(options.cacheSize);
        options.cacheSize = nullptr;
        if (!ParseSize(size, cacheBytes)) return UsageError("invalid cache size '" + size + "'");
    }

    TMount mount;
    g_mount = &mount;
    mount.archivePath = options.archive;
    mount.uid = getuid();
    mount.gid = getgid();
    try {
        mount.archive = std::make_unique<TFileStream>(options.archive, TFileMode::fmOpenRead);
        struct stat st;
        if (::stat(options.archive.c_str(), &st) == 0) mount.mtime = st.st_mtim;
        mount.index.Build(*mount.archive, Say);
    } catch (const Exception& e) {
        std::cerr << kProgram << ": " << ErrorLine(options.archive, e) << std::endl;
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << kProgram << ": " << ShownText(options.archive) << ": out of memory" << std::endl;
        return 1;
    }
    mount.fd = ::open(options.archive.c_str(), O_RDONLY | O_CLOEXEC);
    mount.reader = std::make_unique<TMountReader>(*mount.archive, mount.index, cacheBytes, Say);

    const std::string mountOptions = "-oro,subtype=ravmoor,fsname=" + OptionValue(options.archive);
    fuse_opt_add_arg(&args, mountOptions.c_str());
    struct fuse_cmdline_opts cmdline {};
    // FUSE says what is wrong with the mountpoint itself.
    if (fuse_parse_cmdline(&args, &cmdline) != 0) return 1;
    mount.foreground = cmdline.foreground != 0;

    struct fuse_operations ops {};
    ops.init = MountInit;
    ops.getattr = MountGetattr;
    ops.readdir = MountReaddir;
    ops.open = MountOpen;
    ops.read_buf = MountReadBuf;
    int status = 1;
    struct fuse* fuse = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (fuse) {
        if (fuse_mount(fuse, cmdline.mountpoint) == 0) {
            struct fuse_session* session = fuse_get_session(fuse);
            // Ready: the shell gets its prompt back now, with the mount in place.
            if (fuse_daemonize(cmdline.foreground) == 0 && fuse_set_signal_handlers(session) == 0) {
                if (!mount.foreground) {
                    openlog(kProgram, LOG_PID, LOG_USER);
                    mount.toSyslog = true;
                }
                // One request at a time, on this thread: plain members' bytes are moved by the
                // kernel and pictures are inflated under one lock anyway, and FUSE's thread
                // pool costs several times the time per request that it could save.
                status = fuse_loop(fuse);
                status = status == 0 ? 0 : 1;
                fuse_remove_signal_handlers(session);
            }
            fuse_unmount(fuse);
        }
        fuse_destroy(fuse);
    } else {
        // FUSE has named the options it does not know.
        status = UsageError("invalid mount options");
    }
    free(cmdline.mountpoint);
    return status;
}
