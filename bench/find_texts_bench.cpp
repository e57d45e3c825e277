// The workbench's Find in Texts without its window: an archive of text members searched for a
// word, timed (wall clock and this process's CPU time), with the lines found.
//   find_texts_bench make ARCHIVE FOLDER    makes the archive (and its texts as files in FOLDER)
//   find_texts_bench find ARCHIVE WORD RUNS prints the median of RUNS searches
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "workbench/TextFind.h"
#include "workbench/WorkbenchModel.h"

namespace {

// 1,000 texts of about 100 KB: lines of dialogue, every 997th naming the word looked for,
// a third of the texts in UTF-8 and the rest in Windows-1252.
int Make(const std::string& archive, const std::string& folder) {
    PaqWriter writer;
    for (int member = 0; member < 1000; ++member) {
        std::string text;
        for (int line = 0; text.size() < 100000; ++line) {
            text += "Speaker " + std::to_string(line % 17) + ": ";
            text += member % 3 == 0 ? "the caf\xC3\xA9 by the river" : "the caf\xE9 by the river";
            text += (line * 7 + member) % 997 == 0 ? " and the Lantern gate" : " and the old mill";
            text += ", as the road turns north.\r\n";
        }
        const std::string name = "dialogue\\d" + std::to_string(member) + ".txt";
        writer.Add(name, text);
        WriteFileBytes(folder + "/d" + std::to_string(member) + ".txt", text);
    }
    writer.Save(archive);
    return 0;
}

int Find(const std::string& archive, const std::string& word, int runs) {
    TStopFlag stop{0};
    const std::vector<TMemberRow> rows = ReadMembers(archive, stop);
    std::vector<double> walls, cpus;
    uint64_t lines = 0, bytes = 0;
    for (int run = 0; run < runs; ++run) {
        TJobProgress progress;
        TTextFindResult result;
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        FindInTexts(archive, rows, word, stop, progress, result);
        cpus.push_back(double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
        walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        lines = result.lines;
        bytes = progress.bytes.load();
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf("find in texts: %llu lines in %.1f MB: %.3f s wall, %.3f s CPU (median of %d)\n",
                static_cast<unsigned long long>(lines), bytes / 1e6, walls[walls.size() / 2], cpus[cpus.size() / 2], runs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && argc == 4) return Make(argv[2], argv[3]);
    if (command == "find" && argc == 5) return Find(argv[2], argv[3], std::max(1, std::atoi(argv[4])));
    std::fprintf(stderr, "usage: find_texts_bench make ARCHIVE FOLDER | find ARCHIVE WORD RUNS\n");
    return 2;
}
