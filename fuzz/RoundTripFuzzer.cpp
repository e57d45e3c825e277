// Fuzzes the round trip as a property: any archive that unpacks without error, unpacked with a
// manifest and packed again with it, gives back the archive byte for byte.
//
// Each input is saved as base/in.paq and unpacked into base/out/ with the manifest base/m.txt.
// An input whose run fails is no case of the property (the unpacker's own faults are the
// paq target's business). After a run that succeeded, writing the manifest and packing must
// both succeed, and the packed archive must equal the input; anything else ends the fuzzer.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "extract/Extraction.h"
#include "extract/ManifestRecorder.h"
#include "pack/Packing.h"
#include "platform/Errors.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string g_base;  // scratch folder of this process, with its separator

class TSilentSink final : public TStatusSink {
public:
    void Clear() override {}
    void Add(const std::string&) override {}
};

[[noreturn]] void Broken(const std::string& what) {
    std::fprintf(stderr, "fuzz_roundtrip: %s\n", what.c_str());
    std::abort();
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
    return 0;
}
