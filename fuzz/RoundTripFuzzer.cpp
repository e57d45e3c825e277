// Fuzzes the round trip as a property: any archive that unpacks without error, unpacked with a
// manifest and packed again with it, gives back the archive byte for byte; and after an edit
// of the unpacked folder (a file changed, one removed, one added), packed with the manifest,
// with and without the original archive at hand, it unpacks again to the edited folder.
//
// Each input is saved as base/in.paq and unpacked into base/out/ with the manifest base/m.txt.
// An input whose run fails is no case of the property (the unpacker's own faults are the
// paq target's business). After a run that succeeded, writing the manifest and packing must
// both succeed, and the packed archive must equal the input; anything else ends the fuzzer.
// Which edit is made follows from the input, so that a failing input fails again.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "extract/Extraction.h"
#include "pack/ManifestRecorder.h"
#include "pack/Packing.h"
#include "platform/Errors.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string g_base;  // scratch folder of this process, with its separator

[[noreturn]] void Broken(const std::string& what) {
    std::fprintf(stderr, "fuzz_roundtrip: %s\n", what.c_str());
    std::abort();
}

// Every regular file under root, by its path relative to root, with its bytes.
std::map<std::string, Bytes> Files(const std::string& root) {
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFileBytes(e.path().string());
    }
    return files;
}

// Changes one file, removes another and adds one (a text or a picture, in a new folder one
// or more levels down), chosen by the input's hash.
void Edit(const std::string& root, size_t hash) {
    std::vector<std::string> files;
    for (const auto& [name, bytes] : Files(root)) files.push_back(name);
    if (!files.empty()) {
        const std::string changed = root + files[hash % files.size()];
        WriteFileBytes(changed, ReadFileBytes(changed) + Bytes("edited", 1 + (hash >> 4) % 6));
        const std::string removed = root + files[(hash >> 8) % files.size()];
        if (removed != changed) fs::remove(removed);
    }
    const Bytes folder = (hash >> 16) % 2 ? "added/deeper/" : "added/";
    std::error_code ec;
    fs::create_directories(root + folder, ec);
    if (ec) return;  // a file of the archive stands in the way
    if ((hash >> 17) % 2) {
        WriteFileBytes(root + folder + "new.jaz.jpg", PatternBytes(1 + (hash >> 18) % 3000, uint32_t(hash)));
    } else {
        WriteFileBytes(root + folder + "new.txt", PatternBytes((hash >> 18) % 300, uint32_t(hash)));
    }
}

void RemoveScratch() {
    std::error_code ec;
    fs::remove_all(g_base, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ravfuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) Broken("cannot make a scratch folder");
    g_base = pattern + "/";
    std::atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = g_base + "in.paq", output = g_base + "out/", manifest = g_base + "m.txt",
                      again = g_base + "again.paq";
    const Bytes input(reinterpret_cast<const char*>(data), size);
    WriteFileBytes(archive, input);
    fs::remove_all(output);
    fs::create_directory(output);
    TSilentSink sink;
    {
        TManifestRecorder recorder(manifest);
        try {
            TRunOptions run;
            run.observer = &recorder;
            ExtractArchive(archive, output, sink, run);
        } catch (const Exception&) {
            return 0;  // no round trip to hold
        }
        try {
            recorder.Finish(archive, output);
        } catch (const Exception& e) {
            Broken("the manifest of a run that succeeded was not written: " + e.Message());
        }
    }
    TPackOptions options;
    options.archive = again;
    options.folder = output;
    options.manifest = manifest;
    try {
        PackArchive(options, sink);
    } catch (const Exception& e) {
        Broken("packing with the manifest failed: " + e.Message());
    }
    if (ReadFileBytes(again) != input) Broken("the packed archive differs from the input");

    Edit(output, std::hash<Bytes>()(input));
    const std::map<std::string, Bytes> edited = Files(output);
    for (const bool fromOriginal : {false, true}) {
        options.original = fromOriginal ? archive : "";
        try {
            PackArchive(options, sink);
        } catch (const Exception& e) {
            Broken("packing the edited folder failed: " + e.Message());
        }
        const std::string back = g_base + "back/";
        fs::remove_all(back);
        fs::create_directory(back);
        try {
            ExtractArchive(again, back, sink);
        } catch (const Exception& e) {
            Broken("the archive packed from the edited folder does not unpack: " + e.Message());
        }
        if (Files(back) != edited) Broken("the edited folder did not come back");
    }
    return 0;
}
