// The application title taken from the program's file name, and the full stop of the error box.
#include <gtest/gtest.h>

#include <string>

#include "ui/AppRules.h"

namespace {

struct TitleCase {
    const char* modulePath;
    const char* title;
};

TEST(ApplicationTitle, NameWithoutFolderCutBeforeFirstDotRestLowered) {
    const TitleCase cases[] = {
        {"C:\\Program Files\\Ravmoor\\Unpacker.exe", "Unpacker"},
        {"C:\\Games\\UNPACKER.EXE", "Unpacker"},              // capitals after the first lowered
        {"C:\\Games\\unPacker.exe", "unpacker"},              // the first character keeps its case
        {"C:\\Games\\Tool.v2.5.exe", "Tool"},                 // cut before the first dot, not the last
        {"C:\\Games.d\\Old.Folder\\UnPacker", "Unpacker"},    // dots in folders do not count
        {"D:Unpacker.exe", "Unpacker"},                       // a drive without a backslash
        {"\\\\server\\share\\My Tool.exe", "My tool"},        // spaces stay
        {"Unpacker.exe", "Unpacker"},                         // no folder at all
        {"C:\\x\\U.exe", "U"},
        {"C:\\x\\.hidden.exe", ""},                           // nothing before the first dot
        {"C:\\x\\9LIVES-2.EXE", "9lives-2"},
        {"", ""},
    };
    for (const TitleCase& c : cases) {
        EXPECT_EQ(ApplicationTitle(c.modulePath), c.title) << c.modulePath;
    }
}

TEST(ApplicationTitle, LowersOnlyWhatFollowsTheFirstCharacterWithTheGivenFunction) {
    // The Windows build lowers with the ANSI code page; the rule only decides what is lowered.
    auto mark = [](std::string rest) { return "<" + rest + ">"; };
    EXPECT_EQ(ApplicationTitle("C:\\x\\Unpacker.exe", mark), "U<npacker>");
    EXPECT_EQ(ApplicationTitle("C:\\x\\U.exe", mark), "U");
}

TEST(AsciiLower, LowersOnlyAToZ) {
    EXPECT_EQ(AsciiLower("ABC xyz 09 [@`{] \xC4\xD6"), "abc xyz 09 [@`{] \xC4\xD6");
}

struct FullStopCase {
    const char* message;
    const char* shown;
};

TEST(ErrorBoxText, FullStopAddedWhenTheLastByteIsAboveTheFullStop) {
    const FullStopCase cases[] = {
        {"Invalid filename", "Invalid filename."},                           // a letter
        {"Cannot open file C:\\a.paq", "Cannot open file C:\\a.paq."},
        {"I/O error 87", "I/O error 87."},                                   // a digit
        {"Refused:", "Refused:."},                                           // a colon
        {"path/", "path/."},                                                 // 0x2F, just above
        {"caf\xE9", "caf\xE9."},                                             // above ASCII
        {"Done.", "Done."},                                                  // the full stop itself
        {"Stop!", "Stop!"},
        {"trailing space ", "trailing space "},
        {"quoted \"x\"", "quoted \"x\""},
        {"(aside)", "(aside)"},
        {"list,", "list,"},
        {"dash-", "dash-"},
        {"", ""},                                                            // empty stays empty
    };
    for (const FullStopCase& c : cases) {
        EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
    }
}

}  // namespace
