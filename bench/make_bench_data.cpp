// Makes the benchmark's data: trees of files and paq archives of them.
//   make_bench_data files DIR COUNT BYTES SEED   COUNT files of mixed sizes, BYTES in all, in
//                                                 folders of 100 under DIR
//   make_bench_data file PATH BYTES SEED          one file of BYTES pseudo-random bytes
//   make_bench_data paq ARCHIVE DIR [--jaz]       an archive of every file under DIR, stored
//                                                 by relative path with backslashes; with
//                                                 --jaz, each NAME.jpg is stored as the image
//                                                 member NAME.jaz (zlib level 6)
//   make_bench_data zeros ARCHIVE COUNT BYTES      an archive of COUNT image members
//                                                 bigN.jaz, each stating BYTES (lead-in
//                                                 included): a 4-byte lead-in then zeros,
//                                                 deflated at level 9 in pieces
// Everything is deterministic: the same arguments give the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

uint64_t g_state;

uint64_t Next() {  // xorshift64*
    g_state ^= g_state >> 12;
    g_state ^= g_state << 25;
    g_state ^= g_state >> 27;
    return g_state * 2685821657736338717ULL;
}

void WriteNoise(const std::string& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> block(8192);
    for (uint64_t left = size; left > 0;) {
        for (auto& word : block) word = Next();
        const uint64_t n = std::min<uint64_t>(left, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

// COUNT files whose sizes spread over four orders of magnitude (from about 1 KB), scaled so
// that they add up to BYTES.
void MakeFiles(const std::string& dir, int count, uint64_t bytes) {
    std::vector<double> weights(static_cast<size_t>(count));
    double sum = 0;
    for (auto& w : weights) {
        w = std::pow(10.0, 4.0 * static_cast<double>(Next() % 10000) / 10000.0);
        sum += w;
    }
    uint64_t written = 0;
    for (int i = 0; i < count; ++i) {
        const std::string folder = dir + "/d" + std::to_string(i / 100);
        fs::create_directories(folder);
        uint64_t size = static_cast<uint64_t>(weights[static_cast<size_t>(i)] / sum * static_cast<double>(bytes));
        if (i == count - 1) size = bytes > written ? bytes - written : 0;
        WriteNoise(folder + "/f" + std::to_string(i) + ".bin", size);
        written += size;
    }
}

void MakeArchive(const std::string& archive, const std::string& dir, bool jaz) {
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        if (item.is_regular_file()) files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write("PAQ\x01", 4);
    for (const auto& path : files) {
        std::string name = fs::relative(path, dir).generic_string();
        std::replace(name.begin(), name.end(), '/', '\\');
        Bytes data = ReadFileBytes(path.string());
        if (jaz && name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) {
            name.replace(name.size() - 4, 4, ".jaz");
            data = JazMember(data, 6);
        }
        if (name.size() > 31) throw std::runtime_error("stored name longer than 31 bytes: " + name);
        const Bytes header = name + '\0' + Le32(static_cast<uint32_t>(data.size()));
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + archive);
}

// The zlib stream (level 9) of a lead-in followed by zeros, `bytes` in all, made in pieces so
// that the inflated bytes are never held.
Bytes DeflateZeros(uint64_t bytes) {
    z_stream zs{};
    if (deflateInit(&zs, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
    std::vector<unsigned char> in(1 << 20, 0), out(1 << 20);
    std::copy_n("LEAD", 4, in.begin());
    Bytes z;
    for (uint64_t left = bytes;;) {
        const uint64_t n = std::min<uint64_t>(left, in.size());
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
        left -= n;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&zs, flush);
            z.append(reinterpret_cast<const char*>(out.data()), out.size() - zs.avail_out);
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        std::fill_n(in.begin(), 4, 0);  // the lead-in only once
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&zs);
    return z;
}

void MakeZerosArchive(const std::string& archive, int count, uint64_t bytes) {
    if (bytes < 4 || bytes > 0x7fffffff) throw std::runtime_error("a stated size is 4 to 2^31 - 1 bytes");
    const Bytes member = JazMemberOf(Bytes(5, 'h'), static_cast<uint32_t>(bytes), DeflateZeros(bytes));
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write("PAQ\x01", 4);
    for (int i = 0; i < count; ++i) {
        const Bytes header = "big" + std::to_string(i) + ".jaz" + '\0' + Le32(static_cast<uint32_t>(member.size()));
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        out.write(member.data(), static_cast<std::streamsize>(member.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + archive);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    try {
        if (a.size() == 5 && a[0] == "files") {
            g_state = std::stoull(a[4]) * 0x9E3779B97F4A7C15ULL + 1;
            MakeFiles(a[1], std::stoi(a[2]), std::stoull(a[3]));
        } else if (a.size() == 4 && a[0] == "file") {
            g_state = std::stoull(a[3]) * 0x9E3779B97F4A7C15ULL + 1;
            WriteNoise(a[1], std::stoull(a[2]));
        } else if ((a.size() == 3 || (a.size() == 4 && a[3] == "--jaz")) && a[0] == "paq") {
            MakeArchive(a[1], a[2], a.size() == 4);
        } else if (a.size() == 4 && a[0] == "zeros") {
            MakeZerosArchive(a[1], std::stoi(a[2]), std::stoull(a[3]));
        } else {
            std::cerr << "usage: make_bench_data files DIR COUNT BYTES SEED | file PATH BYTES SEED |"
                         " paq ARCHIVE DIR [--jaz] | zeros ARCHIVE COUNT BYTES\n";
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "make_bench_data: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
