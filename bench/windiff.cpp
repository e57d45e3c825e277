// The differential check's helper (bench/windiff.sh runs it):
//   windiff gen DIR COUNT SEED
//     makes COUNT archives DIR/NNNN.paq, deterministic for SEED, and DIR/index.txt with a
//     line "NNNN plain" or "NNNN windows-names" for each: the second kind holds a name that
//     Windows treats otherwise (letter case, trailing dots or spaces, a colon, a device name,
//     characters <>"|?*), where the README documents a difference.
//   windiff norm FILE windows|linux text|json
//     prints FILE (a program's standard output or error) in a form that compares across the
//     builds: Windows output loses its "\r" and is decoded from Windows-1252 (the ANSI code
//     page under Wine) to UTF-8; the output folder's own path becomes OUT, the archive's
//     folder ARCHIVES, and in JSON "output" gets '/' separators. Member bytes (-O) need none.
//   windiff errors LINUX WINDOWS
//     status 0 when two normalised error outputs agree: the same lines, up to the system's
//     reason after a message, which is in each system's own words.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {

uint64_t g_state;

uint64_t Next() {  // xorshift64*
    g_state ^= g_state >> 12;
    g_state ^= g_state << 25;
    g_state ^= g_state >> 27;
    return g_state * 2685821657736338717ULL;
}

size_t Pick(size_t n) { return static_cast<size_t>(Next() % n); }

// Names every build writes the same; the folders come from a small set so that members share
// them, and a member may be the first in its folder or come later.
const char* const kPlainNames[] = {
    "a.txt", "readme.txt", "maps\\town.txt", "maps\\forest.txt", "gfx\\title.jaz", "gfx\\b.jaz", "caf\xe9.txt",
    "M\xe4rchen\\\x80.bin", "data.bin", "x", "maps\\deep\\z.txt", "\xc4rger\\\xfc.jaz", "e.jaz", "n\x81\xff.txt",
    "a.b..c", "sp ace.txt", "UPPER.TXT", "gfx\\big.bin"};
// Names where Windows differs from Linux, as documented.
const char* const kWindowsNames[] = {"f.",      "dir \\x.txt", "COM1",     "aux\\x.txt", "lpt1.txt", "a:b.txt",
                                     "a*b.txt", "q?\\x",       "A.TXT",    "a.TXT",      "con",      "x<y",
                                     "p|q",     "maps.\\t.txt", "Readme.txt", "t\"q"};

void Gen(const std::string& dir, int count, uint64_t seed) {
    g_state = seed * 0x9E3779B97F4A7C15ULL + 1;
    std::ofstream index(dir + "/index.txt");
    for (int a = 0; a < count; ++a) {
        char id[16];
        std::snprintf(id, sizeof id, "%04d", a);
        PaqWriter paq;
        bool windows = false;
        const size_t members = Pick(8);
        for (size_t m = 0; m < members; ++m) {
            std::string name;
            if (Pick(6) == 0) {
                name = kWindowsNames[Pick(sizeof kWindowsNames / sizeof *kWindowsNames)];
                windows = true;
            } else {
                name = kPlainNames[Pick(sizeof kPlainNames / sizeof *kPlainNames)];
            }
            const bool image = name.size() > 4 && name.compare(name.size() - 4, 4, ".jaz") == 0;
            const Bytes data = PatternBytes(Pick(3) == 0 ? Pick(70000) : Pick(300), static_cast<uint32_t>(Next()));
            switch (Pick(12)) {
                case 0:  // cut short: the archive ends inside it
                    paq.AddWithLength(name, static_cast<uint32_t>(data.size() + 1 + Pick(50)), data);
                    m = members;
                    break;
                case 1:  // bytes with no entry header between members
                    paq.Raw(Bytes(1 + Pick(3), '\0'));
                    paq.Add(name, image ? JazMember(data) : data);
                    break;
                case 2:  // a damaged image stream (a plain member stays plain)
                    if (image) {
                        Bytes member = JazMember(data);
                        if (member.size() > 12) member[9 + Pick(member.size() - 9)] ^= 0x5A;
                        paq.Add(name, member);
                    } else {
                        paq.Add(name, data);
                    }
                    break;
                default:
                    paq.Add(name, image ? JazMember(data, static_cast<int>(Pick(10))) : data);
            }
        }
        paq.Save(dir + "/" + id + ".paq");
        index << id << (windows ? " windows-names\n" : " plain\n");
    }
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

int Norm(const std::string& file, bool windows, bool json, const std::string& out, const std::string& archives) {
    std::string text = Slurp(file);
    if (windows) {
        std::string noCr;
        for (char c : text) {
            if (c != '\r') noCr += c;
        }
        text = json ? noCr : ToUtf8(StoredNameText(noCr));  // JSON is UTF-8 already
    }
    if (!json) {
        ReplaceAll(text, out, "OUT/");
        ReplaceAll(text, archives, "ARCHIVES/");
    } else {
        nlohmann::ordered_json j;
        try {
            j = nlohmann::ordered_json::parse(text);
        } catch (const std::exception& e) {
            std::cout << "INVALID JSON: " << e.what() << '\n';
            return 0;
        }
        auto fix = [&](nlohmann::ordered_json& doc) {
            if (doc.contains("archive")) {
                std::string archive = doc["archive"];
                ReplaceAll(archive, archives, "ARCHIVES/");
                doc["archive"] = archive;
            }
            if (doc.contains("error")) {
                std::string error = doc["error"];
                ReplaceAll(error, archives, "ARCHIVES/");
                doc["error"] = error;
            }
            if (!doc.contains("members")) return;
            for (auto& m : doc["members"]) {
                std::string o = m["output"];
                ReplaceAll(o, "\\", "/");
                m["output"] = o;
            }
        };
        if (j.is_array()) {
            for (auto& doc : j) fix(doc);
        } else {
            fix(j);
        }
        std::cout << j.dump(1) << '\n';
        return 0;
    }
    std::cout << text;
    return 0;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The two builds' errors agree when they have the same lines, up to the system's reason after
// the message: the system's own words, which differ between systems (and which only one of
// them may give).
bool SameError(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const std::string& shorter = a.size() < b.size() ? a : b;
    const std::string& longer = a.size() < b.size() ? b : a;
    if (longer.compare(0, shorter.size(), shorter) == 0 && longer.compare(shorter.size(), 2, ": ") == 0) return true;
    const size_t ca = a.rfind(": "), cb = b.rfind(": ");
    return ca != std::string::npos && cb != std::string::npos && a.substr(0, ca) == b.substr(0, cb);
}

int ErrorsAgree(const std::string& linuxFile, const std::string& windowsFile) {
    const std::vector<std::string> l = LinesOf(Slurp(linuxFile)), w = LinesOf(Slurp(windowsFile));
    bool same = l.size() == w.size();
    for (size_t i = 0; same && i < l.size(); ++i) same = SameError(l[i], w[i]);
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 4 && a[0] == "gen") {
        Gen(a[1], std::stoi(a[2]), std::stoull(a[3]));
        return 0;
    }
    // norm FILE windows|linux text|json OUT ARCHIVES: OUT and ARCHIVES are the folders as that
    // build shows them (with their separator), replaced by fixed words.
    if (a.size() == 6 && a[0] == "norm") return Norm(a[1], a[2] == "windows", a[3] == "json", a[4], a[5]);
    // errors LINUX WINDOWS: two normalised error outputs; status 0 when they agree.
    if (a.size() == 3 && a[0] == "errors") return ErrorsAgree(a[1], a[2]);
    std::cerr << "usage: windiff gen DIR COUNT SEED | windiff norm FILE windows|linux text|json OUT ARCHIVES"
                 " | windiff errors LINUX WINDOWS\n";
    return 2;
}
