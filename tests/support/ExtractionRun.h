// A fixture for whole extraction runs: a temporary folder holding the archive "set1.paq",
// the run's status lines, and helpers to run it and to expect a failure; and the thread count
// as a test's value parameter.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "extract/Extraction.h"
#include "support/TestSupport.h"

struct ExtractionRun {
    using Lines = std::vector<std::string>;

    TempDir dir;
    RecordingSink sink;
    std::string archive = dir / "set1.paq";
    TRunOptions options;  // the run's member filter and output stream; all members to files by default

    TRunTotals Run(const PaqWriter& paq) {
        paq.Save(archive);
        return ExtractArchive(archive, dir.Path(), sink, options);
    }
    // Runs and expects an error of kind E; returns its message.
    template <typename E>
    std::string Fail(const PaqWriter& paq) {
        paq.Save(archive);
        try {
            ExtractArchive(archive, dir.Path(), sink, options);
        } catch (const E& e) {
            return e.Message();
        }
        ADD_FAILURE() << "no error";
        return {};
    }
    Lines Opening() const { return {"Opening paq file: set1.paq", "Inflating to: " + dir.Path()}; }
    // The lines of a run: the opening lines, one "Inflating: " line per member and, when done
    // is not empty, the two summary lines.
    Lines Expect(std::initializer_list<std::string> members, const std::string& done = "",
                 const std::string& jaz = "") const {
        Lines out = Opening();
        for (const auto& m : members) out.push_back("Inflating: " + m);
        if (!done.empty()) {
            out.push_back(done);
            out.push_back(jaz);
        }
        return out;
    }
};

// Tests run on one thread (true) and in the pipeline (false) take the choice as their value
// parameter: INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::Bool(), ThreadingName).
class Threading : public ::testing::TestWithParam<bool> {
protected:
    bool OneThread() const { return GetParam(); }
};

inline std::string ThreadingName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "OneThread" : "Pipeline";
}
