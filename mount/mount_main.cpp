// ravmoor-mount: shows a paq archive as a read-only folder, through FUSE. The tree is built by
// one walk before mounting; members are read at their place when they are read.
#define FUSE_USE_VERSION 35

#include <fcntl.h>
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
#include <vector>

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
    // Opens are answered only where one can fail without a read to fail instead: a picture of
    // no bytes that cannot be inflated. Otherwise the kernel opens files on its own, saving a
    // request to the mount and back for every file opened and another when it is closed.
    bool answerOpens = false;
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

// Every entry is node + 1: node 0, the root, is FUSE's root inode 1.
fuse_ino_t InodeOf(uint32_t node) { return fuse_ino_t(node) + 1; }

// The node of an inode the kernel names; -1 for one this mount never gave out.
int64_t NodeOf(fuse_ino_t ino) {
    if (ino == 0 || ino > g_mount->index.Nodes().size()) return -1;
    return int64_t(ino - 1);
}

// Nothing changes under the mount: the kernel may keep names and attributes for as long as it
// likes.
constexpr double kForever = 86400;

void FillStat(uint32_t at, struct stat* st) {
    const TMountNode& node = g_mount->index.Nodes()[at];
    std::memset(st, 0, sizeof *st);
    st->st_ino = InodeOf(at);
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
    // The block size copying programs size their buffer by. Reads reach the mount in the
    // kernel's read-ahead pieces whatever it is, and a buffer above the C library's mmap
    // threshold would be mapped afresh (and faulted in) for every file copied.
    st->st_blksize = 128 << 10;
}

void FillEntry(uint32_t at, struct fuse_entry_param* e) {
    std::memset(e, 0, sizeof *e);
    e->ino = InodeOf(at);
    e->attr_timeout = e->entry_timeout = kForever;
    FillStat(at, &e->attr);
}

void OpInit(void*, struct fuse_conn_info* conn) {
    // Plain members' bytes go from the archive to the reader through the kernel (splice),
    // never through this process.
    conn->want |= conn->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
    // Files opened by the kernel alone, where no open can fail on its own (see TMount).
    if (!g_mount->answerOpens && (conn->capable & FUSE_CAP_NO_OPEN_SUPPORT)) {
        conn->want |= FUSE_CAP_NO_OPEN_SUPPORT;
    }
    // A listing brings every entry's attributes along, so that walking the tree (ls -R, find,
    // cp -r) asks for no entry on its own.
    if (conn->capable & FUSE_CAP_READDIRPLUS) {
        conn->want |= FUSE_CAP_READDIRPLUS;
        conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    }
}

void OpLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    const int64_t folder = NodeOf(parent);
    const int64_t at = folder < 0 ? -1 : g_mount->index.Child(uint32_t(folder), name);
    if (at < 0) {
        // A name that is not there stays not there: the kernel may remember that too.
        struct fuse_entry_param e {};
        e.entry_timeout = kForever;
        fuse_reply_entry(req, &e);
        return;
    }
    struct fuse_entry_param e;
    FillEntry(uint32_t(at), &e);
    fuse_reply_entry(req, &e);
}

// Inodes live as long as the mount: the kernel forgetting one frees nothing.
void OpForget(fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); }
void OpForgetMulti(fuse_req_t req, size_t, struct fuse_forget_data*) { fuse_reply_none(req); }

void OpGetattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info*) {
    const int64_t at = NodeOf(ino);
    if (at < 0) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st;
    FillStat(uint32_t(at), &st);
    fuse_reply_attr(req, &st, kForever);
}

// A folder's entries from the offset-th on ("." and ".." are the first two), as many as fit in
// size bytes; with plus, each with its attributes.
void ReplyDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, bool plus) {
    const int64_t at = NodeOf(ino);
    const auto& nodes = g_mount->index.Nodes();
    if (at < 0 || !nodes[size_t(at)].folder) {
        fuse_reply_err(req, at < 0 ? ENOENT : ENOTDIR);
        return;
    }
    const std::vector<uint32_t>& children = nodes[size_t(at)].children;
    std::vector<char> buffer(size);
    size_t used = 0;
    for (size_t i = size_t(std::max<off_t>(offset, 0)); i < children.size() + 2; ++i) {
        const char* name;
        struct fuse_entry_param e {};
        if (i < 2) {
            // The kernel takes no entry for these two, only their numbers: ".." is shown as
            // the root's, as the tree keeps no parents.
            name = i == 0 ? "." : "..";
            e.attr.st_ino = i == 0 ? ino : FUSE_ROOT_ID;
            e.attr.st_mode = S_IFDIR;
        } else {
            name = nodes[children[i - 2]].name.c_str();
            FillEntry(children[i - 2], &e);
        }
        const size_t room = size - used;
        const size_t need = plus ? fuse_add_direntry_plus(req, buffer.data() + used, room, name, &e, off_t(i + 1))
                                 : fuse_add_direntry(req, buffer.data() + used, room, name, &e.attr, off_t(i + 1));
        if (need > room) break;
        used += need;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void OpReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info*) {
    ReplyDir(req, ino, size, offset, false);
}

void OpReaddirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info*) {
    ReplyDir(req, ino, size, offset, true);
}

void OpOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    if (!g_mount->answerOpens) {
        // The kernel takes this as "no opens here": it asks for none from now on and keeps
        // the files' cached pages from one open to the next. (The mount is read-only: the
        // system refuses opens for writing itself.)
        fuse_reply_err(req, ENOSYS);
        return;
    }
    const int64_t at = NodeOf(ino);
    if (at < 0) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const TMountNode& node = g_mount->index.Nodes()[size_t(at)];
    if (node.folder) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EROFS);
        return;
    }
    if (!g_mount->reader->CanOpen(node.file)) {
        fuse_reply_err(req, EIO);
        return;
    }
    fi->keep_cache = 1;  // what was read stays right: the kernel keeps it across opens
    fi->noflush = 1;     // nothing to do when a copy of the descriptor is closed
    fuse_reply_open(req, fi);
}

// A plain member as a range of the archive's descriptor, which the kernel moves itself; a
// picture, or a member the archive no longer holds whole (which fails with its message),
// through memory.
void OpRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info*) {
    // Without opens there is no file handle: the inode names the file.
    const int64_t at = NodeOf(ino);
    const int32_t file = at < 0 ? -1 : g_mount->index.Nodes()[size_t(at)].file;
    if (file < 0) {
        fuse_reply_err(req, at < 0 ? ENOENT : EISDIR);
        return;
    }
    const TMountFile& member = g_mount->index.Files()[size_t(file)];
    const int64_t end = member.dataStart + int64_t(member.length);
    struct stat st;
    if (!member.picture && g_mount->fd >= 0 && ::fstat(g_mount->fd, &st) == 0 && st.st_size >= end) {
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(int64_t(size), int64_t(member.length) - offset));
        struct fuse_bufvec vec {};
        vec.count = 1;
        vec.buf[0].size = size_t(n);
        vec.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK | FUSE_BUF_FD_RETRY);
        vec.buf[0].fd = g_mount->fd;
        vec.buf[0].pos = member.dataStart + offset;
        fuse_reply_data(req, &vec, FUSE_BUF_SPLICE_MOVE);
        return;
    }
    // One request at a time: the buffer is reused from one to the next.
    static std::vector<char> buffer;
    if (buffer.size() < size) {
        try {
            buffer.resize(size);
        } catch (const std::bad_alloc&) {
            fuse_reply_err(req, ENOMEM);
            return;
        }
    }
    const int64_t n = g_mount->reader->Read(file, buffer.data(), int64_t(size), int64_t(offset));
    if (n < 0) {
        fuse_reply_err(req, EIO);
        return;
    }
    fuse_reply_buf(req, buffer.data(), size_t(n));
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
    for (const TMountFile& file : mount.index.Files()) {
        if (file.picture && file.size == 0) mount.answerOpens = true;
    }
    mount.reader = std::make_unique<TMountReader>(*mount.archive, mount.index, cacheBytes, Say);

    const std::string mountOptions = "-oro,subtype=ravmoor,fsname=" + OptionValue(options.archive);
    fuse_opt_add_arg(&args, mountOptions.c_str());
    struct fuse_cmdline_opts cmdline {};
    // FUSE says what is wrong with the mountpoint itself.
    if (fuse_parse_cmdline(&args, &cmdline) != 0) return 1;
    mount.foreground = cmdline.foreground != 0;

    struct fuse_lowlevel_ops ops {};
    ops.init = OpInit;
    ops.lookup = OpLookup;
    ops.forget = OpForget;
    ops.forget_multi = OpForgetMulti;
    ops.getattr = OpGetattr;
    ops.readdir = OpReaddir;
    ops.readdirplus = OpReaddirplus;
    ops.open = OpOpen;
    ops.read = OpRead;
    int status = 1;
    struct fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (session) {
        if (fuse_session_mount(session, cmdline.mountpoint) == 0) {
            // Ready: the shell gets its prompt back now, with the mount in place.
            if (fuse_daemonize(cmdline.foreground) == 0 && fuse_set_signal_handlers(session) == 0) {
                if (!mount.foreground) {
                    openlog(kProgram, LOG_PID, LOG_USER);
                    mount.toSyslog = true;
                }
                // One request at a time, on this thread: plain members' bytes are moved by the
                // kernel, and a thread pool costs more time per request than it could save.
                status = fuse_session_loop(session) == 0 ? 0 : 1;
                fuse_remove_signal_handlers(session);
            }
            fuse_session_unmount(session);
        }
        fuse_session_destroy(session);
    } else {
        // FUSE has named the options it does not know.
        status = UsageError("invalid mount options");
    }
    free(cmdline.mountpoint);
    return status;
}
