// Fuzzes the extraction run and the archive listing over arbitrary archive bytes.
//
// Each input is saved as an archive and extracted into an output folder of its own, which
// lies three levels down in a scratch folder: base/w/x/y/out/. The target then checks, beyond
// what the sanitizers check:
//   - only the tool's own error kinds escape (anything else ends the fuzzer);
//   - a file that plainly is of another format (its signature first, and no sound entries
//     after it) is refused by the listing and the run alike, before anything is written;
//   - nothing is made outside the output folder: base holds only the archive and w, and each
//     of w, x and y holds only the next folder down;
//   - the status lines, the members listed and the point where a run fails agree with a plain
//     reading of the layout (fuzz/Reference.cpp); an archive cut short is reported as such, at
//     the right member, and a complete one never is;
//   - every file in the output folder belongs to a member handled before any failure and
//     holds exactly that member's bytes (for a .jaz member, the picture that zlib inflates):
//     no file is invented, no byte is invented, no member that failed leaves a file;
//   - every listed member, read at its place, holds the bytes its file must hold (a plain
//     member's start, a picture whole) or fails with one of the tool's errors where its
//     picture does not inflate;
//   - an archive that another program cuts short during the run ends the run with an error,
//     never a hang. The preamble, which the tool never examines, asks for that: "S" or "T",
//     then the member (0 to 255) at whose "Inflating: " line the archive is cut, then the size
//     it is cut to (16 bits, little-endian; no cut when that is not smaller).
// Runs finish members on a second thread while they read the next, as the command-line tool
// does, except for a preamble starting with "S" or "s": that run stays on one thread. A
// preamble starting with a lowercase "s", "t" or "p" sends every picture the way of those too
// large to hold (inflated in pieces by the writer, straight from the archive to its file);
// "s" and "t" plan cuts as "S" and "T" do. On two threads
// members may be read whole before their lines come (every picture, and plain members copied
// beside an earlier one, any number of them), so only a run on one thread must notice a cut
// made at a member's line; either way the files must hold exactly their members' bytes.
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "Reference.h"
#include "extract/Extraction.h"
#include "extract/ListedMember.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string g_base;     // scratch folder of this process, with its separator
std::string g_archive;  // base/in.paq
std::string g_output;   // base/w/x/y/out/, with its separator

[[noreturn]] void Broken(const std::string& what) {
    std::fprintf(stderr, "fuzz_paq: %s\n", what.c_str());
    std::abort();
}

void RemoveScratch() {
    std::error_code ec;
    fs::remove_all(g_base, ec);
}

// Each of the folders on the way down to the output folder holds only the next one.
void CheckNothingOutside() {
    const std::vector<std::pair<std::string, std::string>> levels = {
        {"", "in.paq w"}, {"w/", "x"}, {"w/x/", "y"}, {"w/x/y/", "out"}};
    for (const auto& [folder, expected] : levels) {
        std::set<std::string> found;
        for (const auto& item : fs::directory_iterator(g_base + folder)) found.insert(item.path().filename().string());
        std::string names;
        for (const auto& name : found) names += (names.empty() ? "" : " ") + name;
        if (names != expected) Broken("something was made outside the output folder, in " + g_base + folder + ": " + names);
    }
}

// A stored name as the file the member makes, relative to the output folder, worked out
// without the tool's own path functions: Windows-1252 to UTF-8 (through iconv; the five bytes
// that code page leaves unassigned stand for the C1 controls of the same value), each
// backslash a folder separator, and empty and "." elements dropped as the file system does.
std::string NativeRelative(const std::string& name) {
    static iconv_t cd = iconv_open("UTF-8", "CP1252");
    std::string utf8;
    for (const char byte : name) {
        if (static_cast<unsigned char>(byte) < 0x80) {
            utf8 += byte == '\\' ? '/' : byte;
            continue;
        }
        char in[1] = {byte}, out[8];
        char* inp = in;
        char* outp = out;
        size_t inLeft = 1, outLeft = sizeof out;
        if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &inp, &inLeft, &outp, &outLeft) != size_t(-1)) {
            utf8.append(out, static_cast<size_t>(outp - out));
        } else {
            utf8 += static_cast<char>(0xC2);
            utf8 += byte;
        }
    }
    std::string out;
    size_t start = 0;
    while (start <= utf8.size()) {
        size_t end = utf8.find('/', start);
        if (end == std::string::npos) end = utf8.size();
        const std::string element = utf8.substr(start, end - start);
        if (!element.empty() && element != ".") out += (out.empty() ? "" : "/") + element;
        start = end + 1;
    }
    return out;
}

std::string OutputKey(const RefEntry& e) { return NativeRelative(e.name) + (e.image ? ".jpg" : ""); }

// The bytes a member's output file must hold. For an image member whose payload does not
// inflate to its stated size there are none, which the caller reports.
bool ExpectedContent(const uint8_t* data, const RefEntry& e, std::string& content) {
    if (!e.image) {
        content.assign(reinterpret_cast<const char*>(data + e.dataStart), e.length);
        return true;
    }
    if (e.length < 9) return false;
    // The picture is the stated size - 4 bytes after the lead-in (a 32-bit count that wraps).
    const auto count = static_cast<int32_t>(RefLe32(data + e.dataStart + 5) - 4u);
    if (count <= 0) return false;
    const RefInflate ref = ReferenceInflate(data + e.dataStart + 9, e.length - 9, uint64_t(count) + 4);
    // A stream that zlib does not take whole (damaged or cut anywhere) gives no picture.
    if (ref.out.size() != uint64_t(count) + 4 || !ref.whole) return false;
    content = ref.out.substr(4);
    return true;
}

std::string EndsInside(const std::string& name) {
    return "The archive ends inside member \"" + DisplayName(name) + "\"";
}

// Each listed member read at its place, as a preview reads it: a plain member's first bytes,
// a picture whole or its failure.
void CheckListedMembers(const uint8_t* data, const std::vector<TMemberInfo>& seen, const RefWalk& walk) {
    constexpr int64_t kLimit = 64;
    for (size_t i = 0; i < seen.size(); ++i) {
        std::string expected;
        const bool readable = ExpectedContent(data, walk.entries[i], expected);
        if (!seen[i].image) expected.resize(std::min<size_t>(expected.size(), kLimit));
        try {
            TMemoryStream got;
            ReadListedMember(g_archive, seen[i], kLimit, got);
            if (!readable || std::string(reinterpret_cast<const char*>(got.Memory()), size_t(got.Size())) != expected) Broken("listed member " + std::to_string(i) + " read wrong");
        } catch (const Exception& e) {
            if (readable) Broken("listed member " + std::to_string(i) + " failed: " + e.Message());
        }
    }
}

std::string NotPaq(const std::string& otherFormat) { return "Not a paq archive: it looks like " + otherFormat; }

void CheckListing(const uint8_t* data, const RefWalk& walk, const std::string& otherFormat) {
    std::vector<TMemberInfo> seen;
    std::string error;
    try {
        ListArchive(g_archive, [&](const TMemberInfo& m) { seen.push_back(m); });
    } catch (const Exception& e) {
        error = e.Message();
    }
    if (!otherFormat.empty()) {
        // Refused before any member is listed.
        if (!seen.empty() || error != NotPaq(otherFormat)) Broken("a file of another format was listed: " + error);
        return;
    }
    if (seen.size() != walk.entries.size()) Broken("the listing has " + std::to_string(seen.size()) + " members");
    for (size_t i = 0; i < seen.size(); ++i) {
        const RefEntry& e = walk.entries[i];
        if (seen[i].name != e.name || seen[i].length != e.length || seen[i].image != e.image) {
            Broken("listed member " + std::to_string(i) + " differs");
        }
    }
    const std::string expected = walk.cut == RefWalk::Cut::kNone ? "" : EndsInside(walk.cutName);
    if (error != expected) Broken("listing ended with \"" + error + "\", expected \"" + expected + "\"");
    CheckListedMembers(data, seen, walk);
}

// What the preamble asks for: cut the archive to `size` bytes at member `member`'s line.
struct ShrinkPlan {
    bool wanted = false;
    size_t member = 0;
    size_t size = 0;
};

ShrinkPlan PlanFromPreamble(const uint8_t* data, size_t size) {
    ShrinkPlan plan;
    if (size < 4 || (data[0] != 'S' && data[0] != 'T' && data[0] != 's' && data[0] != 't')) return plan;
    plan.member = data[1];
    plan.size = size_t(data[2]) | size_t(data[3]) << 8;
    plan.wanted = plan.size < size;
    return plan;
}

// Records the lines and cuts the archive when the planned member's line comes.
class ShrinkingSink : public RecordingSink {
public:
    explicit ShrinkingSink(const ShrinkPlan& plan) : plan_(plan) {}
    bool cut = false;
    void Add(const std::string& line) override {
        RecordingSink::Add(line);
        if (plan_.wanted && !cut && lines.size() == 3 + plan_.member && line.rfind("Inflating: ", 0) == 0) {
            if (truncate(g_archive.c_str(), static_cast<off_t>(plan_.size)) != 0) Broken("cannot cut the archive");
            cut = true;
        }
    }

private:
    ShrinkPlan plan_;
};

void CheckRun(const uint8_t* data, size_t size, const RefWalk& walk, const std::string& otherFormat) {
    const ShrinkPlan plan = PlanFromPreamble(data, size);
    ShrinkingSink sink(plan);
    bool failed = false;
    std::string message;
    bool cutReported = false;
    TRunOptions options;
    options.oneThread = size >= 1 && (data[0] == 'S' || data[0] == 's');
    if (size >= 1 && (data[0] == 's' || data[0] == 't' || data[0] == 'p')) options.wholePictureLimit = 0;
    try {
        ExtractArchive(g_archive, g_output, sink, options);
    } catch (const EReadError& e) {
        failed = true;
        message = e.Message();
        cutReported = true;
    } catch (const Exception& e) {
        failed = true;
        message = e.Message();
    }

    if (!otherFormat.empty()) {
        // Refused after the first line, before anything is written.
        if (!failed || message != NotPaq(otherFormat)) Broken("a file of another format gave: " + message);
        if (sink.lines != std::vector<std::string>{"Opening paq file: in.paq"}) Broken("wrong lines for a file of another format");
        if (!fs::is_empty(g_output)) Broken("a file of another format left something in the output folder");
        return;
    }

    // Status lines: the two opening lines, one line per member reached, and the summary only
    // when the run completes.
    const auto& lines = sink.lines;
    if (lines.size() < 2 || lines[0] != "Opening paq file: in.paq" || lines[1] != "Inflating to: " + g_output) {
        Broken("wrong opening lines");
    }
    const size_t reached = lines.size() - 2 - (failed ? 0 : 2);
    const size_t complete = walk.entries.size();
    const bool cutInData = walk.cut == RefWalk::Cut::kInData;
    if (reached > complete + (cutInData ? 1 : 0)) Broken("more members than the archive holds");
    for (size_t i = 0; i < reached; ++i) {
        const std::string& name = i < complete ? walk.entries[i].name : walk.cutName;
        if (lines[2 + i] != "Inflating: " + DisplayName(name)) Broken("wrong line for member " + std::to_string(i));
    }

    // On one thread, a cut made while bytes behind the member's header were still to be read
    // ends the run.
    if (sink.cut && !failed && plan.member < complete && options.oneThread) {
        if (walk.entries[plan.member].dataStart < size) {
            Broken("the archive was cut during the run, and the run did not notice");
        }
    }
    // After a cut the member whose line came last may have finished before the run failed.
    std::string optionalKey, optionalContent;
    bool optional = false;
    if (sink.cut && failed && reached > 0 && reached - 1 < complete) {
        optionalKey = OutputKey(walk.entries[reached - 1]);
        optional = ExpectedContent(data, walk.entries[reached - 1], optionalContent);
    }

    size_t handled;  // members whose output is finished
    if (!failed) {
        if (walk.cut != RefWalk::Cut::kNone) Broken("an archive cut short extracted without an error");
        if (reached != complete) Broken("the run skipped members");
        size_t images = 0;
        for (const auto& e : walk.entries) images += e.image;
        if (lines[lines.size() - 2] != "Done! " + std::to_string(complete) + " files inflated" ||
            lines.back() != std::to_string(images) + " jaz files converted") {
            Broken("wrong summary lines");
        }
        handled = complete;
    } else if (walk.cut == RefWalk::Cut::kInLength && reached == complete && cutReported &&
               message == EndsInside(walk.cutName)) {
        // The entry length itself is cut: the run ends while reading the header.
        handled = complete;
    } else {
        if (reached == 0) Broken("the run failed before any member: " + message);
        handled = reached - 1;
        const bool atCut = handled == complete;  // failing at the entry the archive ends inside
        const bool isCut = cutReported && message == EndsInside(atCut ? walk.cutName : walk.entries[handled].name);
        if (atCut && !isCut && message.find("Refused to extract member") != 0) Broken("cut member gave: " + message);
        if (!atCut && message.rfind("The archive ends inside", 0) == 0) Broken("a complete member was reported cut");
    }

    // Files: the last member written at each path decides what the file holds.
    std::map<std::string, std::string> expected;
    for (size_t i = 0; i < handled; ++i) {
        std::string content;
        if (!ExpectedContent(data, walk.entries[i], content)) {
            Broken("member " + std::to_string(i) + " was written though its picture cannot be inflated");
        }
        expected[OutputKey(walk.entries[i])] = content;
    }
    std::string failingKey;
    if (failed && handled < complete) failingKey = OutputKey(walk.entries[handled]);

    size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(g_output); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory()) continue;
        if (!it->is_regular_file()) Broken("not a regular file: " + it->path().string());
        const std::string path = it->path().string();
        const std::string key = path.substr(g_output.size());
        const Bytes content = ReadFileBytes(path);
        if (optional && key == optionalKey && content == optionalContent) continue;
        const auto match = expected.find(key);
        if (match == expected.end()) Broken("a file that no handled member accounts for: " + path);
        if (content != match->second) Broken("wrong content in " + path);
        ++files;
    }
    const size_t mayBeGone = expected.count(failingKey) + (sink.cut ? expected.count(optionalKey) : 0);
    if (files + mayBeGone < expected.size()) Broken("a member's file is missing");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ravfuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) Broken("cannot make a scratch folder");
    g_base = pattern + "/";
    g_archive = g_base + "in.paq";
    g_output = g_base + "w/x/y/out/";
    fs::create_directories(g_output);
    std::atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteFileBytes(g_archive, Bytes(reinterpret_cast<const char*>(data), size));
    const RefWalk walk = ReferenceWalk(data, size);
    const std::string otherFormat = ReferenceOtherFormat(data, size, walk);
    CheckListing(data, walk, otherFormat);
    CheckRun(data, size, walk, otherFormat);
    CheckNothingOutside();
    fs::remove_all(g_output);
    fs::create_directory(g_output);
    return 0;
}
