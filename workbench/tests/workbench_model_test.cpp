// The workbench's model without a window: listing an archive, filtering and sorting its rows,
// the jobs that write with their ends, the preview's reading and its newest-request-first
// worker, and the copy a pack reads from.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "paq/Wildcard.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"
#include "workbench/WorkbenchModel.h"

namespace {

// An archive of three plain members and a picture, in a folder of its own.
class Model : public ::testing::Test {
protected:
    void SetUp() override {
        PaqWriter()
            .Add("b.txt", "bravo")
            .Add("maps\\A.map", PatternBytes(300))
            .AddImage("gfx\\c.jaz", PatternBytes(40, 3))
            .Add("a.txt", "alpha, longer")
            .Save(archive);
    }

    std::vector<TMemberRow> List() {
        TStopFlag stop{0};
        return ReadMembers(archive, stop);
    }

    TempDir dir;
    const std::string archive = dir / "data.paq";
};

std::vector<std::string> ShownNames(const TMemberList& list) {
    std::vector<std::string> names;
    for (size_t place = 0; place < list.ShownCount(); ++place) names.push_back(list.Shown(place).name);
    return names;
}

TEST_F(Model, ListsRowsInArchiveOrder) {
    const std::vector<TMemberRow> rows = List();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, "b.txt");
    EXPECT_EQ(rows[0].unpacked, 5);
    EXPECT_EQ(rows[1].name, "maps\\A.map");  // shown with its backslash, as stored
    EXPECT_TRUE(rows[2].info.image);
    EXPECT_EQ(rows[2].unpacked, static_cast<int64_t>(rows[2].info.statedSize) - 4);  // less the lead-in
    EXPECT_EQ(rows[3].name, "a.txt");
}

TEST_F(Model, ListingRefusesWhatIsNoArchiveButTakesAnEmptyOne) {
    WriteFileBytes(dir / "empty.paq", PaqWriter().bytes());
    TStopFlag stop{0};
    EXPECT_TRUE(ReadMembers(dir / "empty.paq", stop).empty());

    // A preamble and bytes that hold no member: no archive.
    WriteFileBytes(dir / "odd.paq", PaqWriter().bytes() + Bytes(40, '\x01'));
    TListingJob job;
    TArchiveTurn turn;
    std::atomic<unsigned> ended{0};
    job.Start(7, dir / "odd.paq", turn, [&](unsigned number) { ended = number; });
    job.Stop();  // waits; the listing is dropped
    EXPECT_EQ(ended.load(), 7u);
    EXPECT_EQ(job.Take(7), nullptr);

    job.Start(8, dir / "odd.paq", turn, {});
    job.Start(9, archive, turn, {});  // a newer reading replaces it
    job.Start(10, dir / "missing.paq", turn, {});
    job.Start(11, dir / "odd.paq", turn, {});
    std::unique_ptr<TListing> listed;
    while (!(listed = job.Take(11))) {
    }
    EXPECT_TRUE(listed->failed);
    EXPECT_EQ(listed->path, dir / "odd.paq");
    EXPECT_NE(listed->message.find("no member was found"), std::string::npos) << listed->message;
    EXPECT_EQ(job.Take(11), nullptr);  // taken once
}

// A listing that fails says what failed as the command line's error line does.
TEST_F(Model, ListingFailuresAreWordedAsTheCommandLineWordsThem) {
    PaqWriter().Add("x.txt", "whole").AddWithLength("cut.bin", 1000, "short").Save(dir / "cut.paq");
    WriteFileBytes(dir / "zipped.paq", Bytes("PK\x03\x04\x14\0\0\0\x08\0", 10) + Bytes(20, '\x11') + "a.txt");
    struct Case {
        const char* file;
        std::string message;  // its start, when it ends in the system's reason
        bool whole;
    };
    const Case cases[] = {
        {"cut.paq", "The archive ends inside member \"cut.bin\"", true},  // the member named once
        {"zipped.paq", "Not a paq archive: it looks like a zip archive", true},
        {"missing.paq", CannotOpenFileMessage(dir / "missing.paq") + ": ", false},
    };
    TListingJob job;
    TArchiveTurn turn;
    unsigned number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        job.Start(++number, dir / c.file, turn, {});
        std::unique_ptr<TListing> listed;
        while (!(listed = job.Take(number))) {
        }
        EXPECT_TRUE(listed->failed);
        if (c.whole) {
            EXPECT_EQ(listed->message, c.message);
        } else {
            EXPECT_EQ(listed->message.rfind(c.message, 0), 0u) << listed->message;
            EXPECT_GT(listed->message.size(), c.message.size()) << "the system's reason is missing";
        }
    }
}

TEST_F(Model, ListingStopsWhenAsked) {
    TStopFlag stop{1};
    EXPECT_THROW(ReadMembers(archive, stop), EAbort);
}

TEST_F(Model, SortsFiltersAndKeepsItsFilterOnABadPattern) {
    TMemberList list;
    list.Assign(List());
    EXPECT_EQ(ShownNames(list), (std::vector<std::string>{"b.txt", "maps\\A.map", "gfx\\c.jaz", "a.txt"}));

    struct Case {
        TColumn column;
        std::vector<std::string> names;
    };
    // Each sort in turn; a second sort by the same column reverses the order.
    const Case cases[] = {
        {TColumn::kName, {"a.txt", "b.txt", "gfx\\c.jaz", "maps\\A.map"}},  // letter case aside
        {TColumn::kName, {"maps\\A.map", "gfx\\c.jaz", "b.txt", "a.txt"}},
        {TColumn::kKind, {"gfx\\c.jaz", "b.txt", "maps\\A.map", "a.txt"}},  // pictures first, ties in archive order
        {TColumn::kStored, {"b.txt", "a.txt", "gfx\\c.jaz", "maps\\A.map"}},
        {TColumn::kStored, {"maps\\A.map", "gfx\\c.jaz", "a.txt", "b.txt"}},
    };
    for (const Case& c : cases) {
        list.SortBy(c.column);
        EXPECT_EQ(ShownNames(list), c.names) << static_cast<int>(c.column);
    }

    list.SortBy(TColumn::kName);  // ascending again
    list.SetFilter("*.txt");
    EXPECT_EQ(ShownNames(list), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(list.PlaceOf(0), 1);   // b.txt
    EXPECT_EQ(list.PlaceOf(1), -1);  // hidden
    EXPECT_EQ(list.ShownTotals().members, 2u);
    EXPECT_EQ(list.ShownTotals().unpacked, 5u + 13u);
    EXPECT_EQ(list.AllTotals().members, 4u);
    EXPECT_EQ(list.TotalsAt({1, 5}).members, 1u);  // a place past the end counts nothing

    EXPECT_THROW(list.SetFilter("[a"), EBadPattern);
    EXPECT_EQ(ShownNames(list), (std::vector<std::string>{"a.txt", "b.txt"}));  // as it was
    list.SetFilter("");
    EXPECT_EQ(list.ShownCount(), 4u);

    list.Assign(List());  // a new archive: unsorted, unfiltered
    EXPECT_FALSE(list.Sorted());
    EXPECT_EQ(ShownNames(list).front(), "b.txt");
}

// The jobs that write: an extraction's end when it succeeds, fails or is cancelled.
TEST_F(Model, ExtractJobEnds) {
    const std::vector<char> wanted = {1, 0, 1, 1};  // all but maps\A.map
    for (const char* folder : {"out", "bad", "cut"}) CreateDir(dir / folder);  // as the window makes it
    TWriteJob job;
    std::atomic<int> ended{0};
    job.Start(3, 0,
              [&](TJobEnd& end, const TStopFlag& stop, TJobProgress& progress) {
                  RunExtract(archive, dir / "out", wanted, TExisting::kReplace, stop, end, progress);
              },
              [&] { ++ended; });
    EXPECT_TRUE(job.Running());
    std::unique_ptr<TJobEnd> end = job.Finish();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(ended.load(), 1);
    EXPECT_FALSE(end->failed) << end->error;
    EXPECT_FALSE(end->cancelled);
    EXPECT_EQ(end->extracted.members, 3u);
    EXPECT_EQ(job.Progress().members.load(), 3u);
    EXPECT_EQ(ReadFileBytes(dir / "out/b.txt"), "bravo");
    EXPECT_FALSE(FileExists(dir / "out/maps/A.map"));
    EXPECT_EQ(job.Finish(), nullptr);  // given once

    // A picture that cannot be inflated: the run goes on past it, and its failure names it.
    PaqWriter writer;
    writer.Add("ok.txt", "fine").Add("p.jaz", JazMemberOf("hhhhh", 14, "zz")).Add("z.txt", "last").Save(dir / "bad.paq");
    job.Start(3, 0,
              [&](TJobEnd& end, const TStopFlag& stop, TJobProgress& progress) {
                  RunExtract(dir / "bad.paq", dir / "bad", {1, 1, 1}, TExisting::kReplace, stop, end, progress);
              },
              {});
    end = job.Finish();
    ASSERT_NE(end, nullptr);
    EXPECT_FALSE(end->failed) << end->error;
    ASSERT_EQ(end->extracted.failures.size(), 1u);
    EXPECT_EQ(end->extracted.failures[0].name, "p.jaz");
    EXPECT_EQ(end->extracted.failures[0].error.Member(), "p.jaz");
    EXPECT_EQ(end->extracted.members, 2u);
    EXPECT_EQ(ReadFileBytes(dir / "bad/ok.txt"), "fine");
    EXPECT_EQ(ReadFileBytes(dir / "bad/z.txt"), "last");
    EXPECT_FALSE(FileExists(dir / "bad/p.jaz.jpg"));

    // Cancelled after the first member: what was written stays, the job ends cancelled.
    job.Start(3, 0,
              [&](TJobEnd& end, const TStopFlag& stop, TJobProgress& progress) {
                  RunExtract(archive, dir / "cut", wanted, TExisting::kReplace, stop, end, progress,
                             [&] { job.Cancel(); });
              },
              {});
    end = job.Finish();
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(end->cancelled);
    EXPECT_FALSE(end->failed);
    EXPECT_EQ(job.Progress().members.load(), 1u);
    EXPECT_EQ(ReadFileBytes(dir / "cut/b.txt"), "bravo");
    EXPECT_FALSE(FileExists(dir / "cut/a.txt"));
}

// While an extraction holds the archive (paused after its first member, in its shared turn),
// the listing and the preview open and read it too; a writer, or a reader that shares it with
// nobody as the command line does, still cannot open it where files are held (Windows).
TEST_F(Model, ReadersShareTheArchiveWithARunningExtraction) {
    CreateDir(dir / "out");
    TArchiveTurn turn;
    TWriteJob job;
    std::atomic<int> paused{0}, released{0};
    job.Start(4, 0,
              [&](TJobEnd& end, const TStopFlag& stop, TJobProgress& progress) {
                  turn.Shared([&] {
                      RunExtract(archive, dir / "out", {1, 1, 1, 1}, TExisting::kReplace, stop, end, progress, [&] {
                          if (paused.exchange(1) == 0) {
                              while (!released.load()) {
                              }
                          }
                      });
                  });
              },
              {});
    while (!paused.load()) {
    }

    TStopFlag stop{0};
    TListingJob listing;
    listing.Start(1, archive, turn, {});
    std::unique_ptr<TListing> listed;
    while (!(listed = listing.Take(1))) {
    }
    EXPECT_FALSE(listed->failed) << listed->message;
    ASSERT_EQ(listed->rows.size(), 4u);
    const TMemberBytes read = ReadForPreview(archive, listed->rows[1].info, stop, &turn);
    EXPECT_TRUE(read.error.empty()) << read.error;
    EXPECT_EQ(read.bytes, PatternBytes(300));
    EXPECT_EQ(ReadMembers(archive, stop).size(), 4u);  // without a turn too

#ifdef _WIN32
    constexpr int kSharingViolation = 32;
    struct Refused {
        TFileMode mode;
        std::string message;
    };
    const Refused refused[] = {
        {TFileMode::fmCreate, CannotCreateFileMessage(archive)},
        {TFileMode::fmOpenRead, CannotOpenFileMessage(archive)},
    };
    for (const Refused& each : refused) {
        try {
            TFileStream opened(archive, each.mode);
            ADD_FAILURE() << "opened with mode " << static_cast<int>(each.mode);
        } catch (const EStreamError& e) {
            EXPECT_EQ(e.Message(), each.message);
            EXPECT_EQ(e.Reason(), SystemErrorText(kSharingViolation));
        }
    }
#endif

    released = 1;
    const std::unique_ptr<TJobEnd> end = job.Finish();
    ASSERT_NE(end, nullptr);
    EXPECT_FALSE(end->failed) << end->error;
    EXPECT_EQ(end->extracted.members, 4u);
    EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), "alpha, longer");
}

// A shared turn lets its holders in side by side; one taken alone waits for them all, and
// they for it.
TEST(SharedTurn, AloneWaitsForEveryShare) {
    TSharedTurn turn;
    std::atomic<int> inside{0}, most{0}, release{0}, order{0};
    auto share = [&] {
        turn.Shared([&] {
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            while (!release.load()) {
            }
            --inside;
        });
    };
    TBackgroundJob first, second, alone;
    first.Start([&](const TStopFlag&) { share(); });
    second.Start([&](const TStopFlag&) { share(); });
    while (most.load() < 2) {
    }  // both shares are in at once
    alone.Start([&](const TStopFlag&) { turn.Alone([&] { order = inside.load() == 0 ? 1 : -1; }); });
    release = 1;
    first.Join();
    second.Join();
    alone.Join();
    EXPECT_EQ(most.load(), 2);
    EXPECT_EQ(order.load(), 1);  // never beside a share
}

// A use that raises gives its turn back: a listing that fails leaves the archive to a pack.
TEST(SharedTurn, AUseThatRaisesGivesItsTurnBack) {
    TSharedTurn turn;
    EXPECT_THROW(turn.Shared([] { throw EFileNotArchive("no archive"); }), EFileNotArchive);
    EXPECT_THROW(turn.Alone([] { throw std::runtime_error("odd"); }), std::runtime_error);
    TBackgroundJob alone;
    std::atomic<int> done{0};
    alone.Start([&](const TStopFlag&) { done = turn.Alone([] { return 5; }); });  // waits forever were a turn kept
    alone.Join();
    EXPECT_EQ(done.load(), 5);
    EXPECT_EQ(turn.Shared([] { return 6; }), 6);
}

TEST_F(Model, JobThatRaisesSomethingElseFails) {
    TWriteJob job;
    job.Start(0, 0, [](TJobEnd&, const TStopFlag&, TJobProgress&) { throw std::runtime_error("odd"); }, {});
    const std::unique_ptr<TJobEnd> end = job.Finish();
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(end->failed);
    EXPECT_EQ(end->error, "odd");
}

TEST_F(Model, ReadsAMemberForItsPreview) {
    const std::vector<TMemberRow> rows = List();
    TStopFlag stop{0};
    TMemberBytes read = ReadForPreview(archive, rows[0].info, stop);
    EXPECT_EQ(read.bytes, "bravo");
    EXPECT_TRUE(read.error.empty());

    read = ReadForPreview(archive, rows[1].info, stop);
    EXPECT_EQ(read.bytes, PatternBytes(300));

    // The archive changed since it was listed: the message says so.
    PaqWriter().Add("other.txt", "x").Save(archive);
    read = ReadForPreview(archive, rows[3].info, stop);
    EXPECT_TRUE(read.bytes.empty());
    EXPECT_NE(read.error.find("changed since it was listed"), std::string::npos) << read.error;

    TStopFlag stopped{1};
    PaqWriter().Add("big.bin", PatternBytes(1 << 20)).Save(dir / "big.paq");
    TStopFlag none{0};
    const std::vector<TMemberRow> big = ReadMembers(dir / "big.paq", none);
    read = ReadForPreview(dir / "big.paq", big[0].info, none);
    EXPECT_EQ(read.bytes.size(), static_cast<size_t>(kPreviewTextBytes));  // its start only
    read = ReadForPreview(dir / "big.paq", big[0].info, stopped);
    EXPECT_TRUE(read.stopped);
}

// A request that runs until it is asked to stop; started tells when it runs.
TLatestRequest<std::string>::TMake UntilStopped(std::atomic<int>& started) {
    return [&started](const TStopFlag& stop) {
        started = 1;
        while (!stop.load()) {
        }
        return std::string("stopped");
    };
}

// Only the newest request's result is kept: an older one is stopped and never announced.
TEST(LatestRequest, NewestRequestWins) {
    TLatestRequest<std::string> requests;
    std::atomic<unsigned> announced{0};
    std::atomic<int> announcements{0};
    auto made = [&](unsigned number) {
        announced = number;
        ++announcements;
    };
    std::atomic<int> firstStarted{0};
    requests.Ask(1, UntilStopped(firstStarted), made);
    while (!firstStarted.load()) {
    }
    requests.Ask(2, [](const TStopFlag&) { return std::string("second"); }, made);
    while (announced.load() != 2) {
    }
    EXPECT_EQ(requests.Take(1), std::nullopt);
    EXPECT_EQ(requests.Take(2), std::optional<std::string>("second"));
    EXPECT_EQ(requests.Take(2), std::nullopt);  // taken once
    requests.Quit();                              // waits for both
    EXPECT_EQ(announcements.load(), 1);

    // A request cancelled while it is made keeps nothing.
    TLatestRequest<std::string> cancelled;
    std::atomic<int> started{0};
    cancelled.Ask(5, UntilStopped(started), made);
    while (!started.load()) {
    }
    cancelled.Cancel();
    cancelled.Quit();
    EXPECT_EQ(cancelled.Take(5), std::nullopt);
    EXPECT_EQ(announcements.load(), 1);
}

// A folder without a manifest is packed against the first candidate that is a file; its plan
// (a dry run) tells each member against that archive, and says so in a sentence.
TEST_F(Model, PackWithoutAManifestIsAgainstTheArchiveAtHand) {
    EXPECT_EQ(ArchiveToPackAgainst({"", dir / "none.paq", dir.Path(), archive}), archive);
    EXPECT_EQ(ArchiveToPackAgainst({"", dir / "none.paq"}), "");

    const std::string folder = dir / "data";
    CreateDir(folder);
    TRunOptions run;
    TSilentSink unpacked;
    ExtractArchive(archive, folder, unpacked, run);
    WriteFileBytes(dir / "data/a.txt", "ALPHA, LONGER");
    TStopFlag stop{0};
    TJobEnd end;
    TJobProgress progress;
    RunPack("", folder, "", archive, stop, end, progress);
    EXPECT_EQ(end.packed.unchanged, 3u);
    EXPECT_EQ(end.packed.changed, 1u);
    ASSERT_EQ(end.members.size(), 4u);
    EXPECT_EQ(end.members[3].stored, "a.txt");
    EXPECT_EQ(end.members[3].outcome, TPackedMember::TOutcome::Changed);
    EXPECT_EQ(progress.members.load(), 4u);

    EXPECT_EQ(PackSourceText("data", "", "data.paq"),
              "No manifest beside data: packed against data.paq, in its members' order. Files that hold their "
              "member's bytes are copied from it; new files come last.");
    EXPECT_EQ(PackSourceText("data", "", ""),
              "No manifest beside data and no archive to pack against: every file is packed anew, in name order.");
    EXPECT_EQ(PackSourceText("data", "data.manifest", "data.paq"),
              "With its manifest data.manifest; unchanged members are copied from data.paq.");
}

}  // namespace
