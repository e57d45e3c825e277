// The writing side of an extraction run: the only code that touches the output folder. Takes
// the members in archive order and, for each, gives its line, checks its path, makes its
// folders, creates its file and writes it, and removes the file when the member fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "extract/Extraction.h"
#include "extract/MemberCopier.h"
#include "extract/MemberReader.h"

using TMemberItemPtr = std::shared_ptr<TMemberItem>;

class TMemberWriter {
public:
    // outputFolder ends in its separator. archive is read at explicit offsets only.
    TMemberWriter(const TFileStream& archive, int64_t archiveSize, const std::string& outputFolder,
                  TStatusSink& status, const TRunOptions& options);

    // Finishes one taken member. Raises the member's failure, tied to the member, once
    // nothing of it is left on disk.
    void Write(TMemberItem& item);

    // Takes what the walk has found (bytes passed over, entry headers): up to a member,
    // before it is dealt with, and where the walk ended.
    void Note(const TWalkFound& found);

    TRunTotals& Totals() { return totals_; }

private:
    void WriteData(TMemberItem& item, const std::string& outputPath);
    bool SkipExisting(const TMemberItem& item, const std::string& relative, const std::string& outputPath);
    bool CheckOutput(const std::string& name, const std::string& relative, const std::string& outputPath,
                     bool folderReady);
    void MakeFolders(const std::string& folder);
    // Tells the run's observer of a member written, or passed over.
    void Observe(TMemberItem& item, const std::string& outputPath, bool passedOver);
    // Hands the chunks of a member's data to the run's observer.
    TMemberCopier::TChunkSeen BytesSeen() const;

    const TFileStream& archive_;
    int64_t archiveSize_;
    std::string outputFolder_;
    std::string fullOutputFolder_;
    TStatusSink& status_;
    const TRunOptions& options_;
    TMemberCopier copier_;
    TRunTotals own_;
    TRunTotals& totals_;  // the caller's (TRunOptions::sofar) when given, else own_
    // The member folders made sure of so far (stored form): members of many folders, one
    // after another, look at each folder once.
    std::unordered_set<std::string> readyFolders_;
};
