// The command-line tools as sound on Windows as on Linux: JSON that is always UTF-8, names
// that Windows would take for devices or change, long paths, arguments beyond the ANSI code
// page, errors in words, "/?", and the bytes written to files and pipes. The cases that need
// the real programs run them as child processes (under Wine when cross-compiled).
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "extract/Extraction.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"
#include "support/ExtractionRun.h"
#include "support/TestSupport.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/WinText.h"
#endif

namespace {

struct Cli {
    std::ostringstream out, err;
    int status = -1;
    explicit Cli(std::vector<std::string> args) {
        TConsole console{out, err, false, nullptr};
        status = RunCommandLine(args, console);
    }
};

// --list --json always prints a valid document, whatever bytes the texts that go into it had:
// a stored name cut short in its member, an archive whose name is not UTF-8 (possible on
// Linux), a missing one beyond ASCII.
TEST(JsonText, ErrorsOfArchivesWithNamesBeyondAsciiStayValidJson) {
    TempDir dir;
    // The recipe from the field: a member named "\xe9" whose data the archive cuts short.
    WriteFileBytes(dir / "cut.paq", Bytes("PAQ1\xe9\0\x0a\0\0\0ab", 12));
    struct Case {
        std::string archive;
        std::string error;  // the JSON document's error text (UTF-8)
    };
    const Case cases[] = {
        {dir / "cut.paq", "The archive ends inside member \"\xC3\xA9\""},
        {dir / "\xC3\xA9-missing.paq", "Cannot open file " + (dir / "\xC3\xA9-missing.paq")},
        // Bytes that are no UTF-8 at all come out as U+FFFD, never as invalid JSON.
        {dir / "\xE9-missing.paq", "Cannot open file " + (dir / "\xEF\xBF\xBD-missing.paq")},
    };
    for (const Case& c : cases) {
        Cli cli({"--list", "--json", c.archive});
        EXPECT_EQ(cli.status, 1) << c.archive;
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(cli.out.str())) << cli.out.str();
        // The message may carry the system's reason after it.
        EXPECT_EQ(j.at("error").get<std::string>().rfind(c.error, 0), 0u) << j.dump();
        EXPECT_FALSE(j.contains("members"));
    }
}

#ifdef _WIN32

// Names Windows would take for a device, change, or not allow, in any element of their path.
struct NameCase {
    const char* name;
    const char* fault;  // a part of the refusal's reason; "" when the name is fine
};

const NameCase kNameCases[] = {
    {"COM1\\x", "\"COM1\" is a device name"},
    {"CON\\x", "\"CON\" is a device name"},
    {"LPT1\\x", "\"LPT1\" is a device name"},
    {"aux.txt\\x", "\"aux.txt\" is a device name"},
    {"a\\nul\\b\\c.txt", "\"nul\" is a device name"},
    {"Com9.tar.gz\\x", "\"Com9.tar.gz\" is a device name"},
    {"prn .txt\\x", "\"prn .txt\" is a device name"},
    {"lpt\xB9\\x", "\"lpt\xC2\xB9\" is a device name"},  // a superscript one counts as a digit
    {"a/COM2/x", "\"COM2\" is a device name"},
    {"a:CON", "\"CON\" is a device name"},  // a colon ends a folder
    {"f.", "end \"f.\""},
    {"f...", "end \"f...\""},
    {"dir.\\x.txt", "end \"dir.\""},
    {"a \\x", "end \"a \""},
    {"x\\b. .", "end \"b. .\""},
    {"a. \\c.txt", "end \"a. \""},
    {"a.\\b", "end \"a.\""},
    {"x\\y*\\z.txt", "no '*' in a name (in \"y*\")"},
    {"what?.txt", "no '?' in a name"},
    {"a<b", "no '<' in a name"},
    {"a>b", "no '>' in a name"},
    {"a|b", "no '|' in a name"},
    {"say \"hi\"", "no '\"' in a name"},
    {"tab\there", "no control character (here 0x09)"},
    {"dir\\\x1b[31m", "no control character (here 0x1B)"},
    // What Windows keeps as it is.
    {"COM10\\x", ""},
    {"CONSOLE\\x", ""},
    {"acon\\x", ""},
    {"LPT\\x", ""},
    {"a.b..c", ""},
    {".hidden", ""},
    {"a\\.\\b.txt", ""},
    {" lead.txt", ""},
};

class StoredNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(StoredNames, FaultsOnWindows) {
    const NameCase& c = GetParam();
    const std::string fault = StoredNameFault(c.name);
    if (*c.fault == '\0') {
        EXPECT_EQ(fault, "") << c.name;
    } else {
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
    }
}

// Unpacking and testing both refuse such a member with a message naming it: --test says what
// an unpack would, and nothing is written for it.
TEST_P(StoredNames, UnpackAndTestRefuseTheSame) {
    const NameCase& c = GetParam();
    if (*c.fault == '\0') GTEST_SKIP() << "a name Windows keeps";
    for (const bool test : {false, true}) {
        ExtractionRun run;
        TStream* nowhere = nullptr;
        TMemoryStream sinkStream;
        if (test) nowhere = &sinkStream;
        run.options.target = nowhere;
        const std::string message =
            run.Fail<EUnsafeMemberName>(PaqWriter().Add("first.txt", "1").Add(c.name, "evil").Add("last.txt", "2"));
        EXPECT_EQ(message.rfind("Refused to extract member \"" + DisplayName(c.name) + "\": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.fault), std::string::npos) << message;
        EXPECT_EQ(run.sink.lines.back(), "Inflating: " + DisplayName(c.name));
        const std::vector<std::string> written = test ? std::vector<std::string>{"set1.paq"}
                                                      : std::vector<std::string>{"first.txt", "set1.paq"};
        EXPECT_EQ(ListTree(run.dir.Path()), written);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredNames, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// Paths of any length: an output folder of 270 characters, and a member path beyond 260.
TEST(LongPaths, FoldersAndFilesBeyond260Characters) {
    TempDir dir;
    const std::string level(120, 'd');
    std::string folder = dir.Path();
    for (int i = 0; i < 3; ++i) {
        folder += level + "\\";
        CreateDir(folder);
    }
    ASSERT_GT(folder.size(), 270u);
    EXPECT_TRUE(DirectoryExists(folder));
    RecordingSink sink;
    PaqWriter()
        .Add("sub\\" + std::string(25, 'x'), "long")
        .AddImage("pic.jaz", "PICTURE")
        .Save(dir / "set1.paq");
    ExtractArchive(dir / "set1.paq", folder, sink);
    EXPECT_EQ(sink.lines[1], "Inflating to: " + folder);
    EXPECT_EQ(ReadFileBytes("\\\\?\\" + folder + "sub\\" + std::string(25, 'x')), "long");
    EXPECT_EQ(ReadFileBytes("\\\\?\\" + folder + "pic.jaz.jpg"), "PICTURE");
    // What the system makes of a long path still holds: ".." is resolved as text.
    EXPECT_EQ(ExpandFileName(folder + "..\\" + level + "\\x"), folder + "x");
}

// The system's reason, in its words, comes with an error: a folder element that Windows
// cannot have.
TEST(Reasons, FailedSystemCallsCarryTheSystemsWords) {
    TempDir dir;
    try {
        CreateDir(dir / "a*b");
        FAIL() << "made a folder named a*b";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "I/O error 123");  // the window's text stays
        EXPECT_EQ(e.Reason(), SystemErrorText(123));
    }
    try {
        TFileStream f(dir / "none.paq", TFileMode::fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Reason(), SystemErrorText(ERROR_FILE_NOT_FOUND));
    }
    // Words, not a number.
    for (const int code : {2, 3, 5, 123, 206}) {
        const std::string text = SystemErrorText(code);
        EXPECT_EQ(text.find("system error"), std::string::npos) << code;
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.back(), '.');
        EXPECT_NE(text.back(), '\n');
    }
}

// Text conversions at the boundary: every byte of Windows-1252 (the code page under the tests)
// goes to UTF-8 and back unchanged, and what the code page lacks is said.
TEST(WindowsText, AnsiRoundTripsAndWhatItLacks) {
    ASSERT_EQ(GetACP(), 1252u) << "the tests expect Windows-1252 as the ANSI code page";
    for (int b = 1; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        bool exact = false;
        EXPECT_EQ(AnsiFromUtf8(Utf8FromAnsi(byte), &exact), byte) << b;
        EXPECT_TRUE(exact) << b;
    }
    bool exact = true;
    EXPECT_EQ(AnsiFromUtf8("\xD0\x96.paq", &exact), "?.paq");  // Ж
    EXPECT_FALSE(exact);
    EXPECT_EQ(Utf8FromWide(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");  // a lone surrogate
    EXPECT_EQ(WithoutLongPrefix(SystemPath("C:\\a\\..\\b/c")), L"C:\\b\\c");
    EXPECT_EQ(SystemPath("C:\\x\\COM1"), L"\\\\.\\COM1");
}

// ---- The real programs, as child processes -------------------------------------------------

std::wstring Wide(const std::string& utf8) { return WideFromUtf8(utf8); }

// A build path as Windows sees it: under Wine, drive Z: is the Unix root.
std::wstring ProgramPath(const char* built) {
    std::string path = built;
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
        for (char& c : path) {
            if (c == '/') c = '\\';
        }
    }
    return Wide(path);
}

struct ProgramRun {
    DWORD status = 0xFFFFFFFF;
    Bytes out, err;
};

// Runs program with args (UTF-8) in folder; standard output and error go to files. With
// outAccess GENERIC_READ, standard output refuses every write.
ProgramRun RunProgram(const std::wstring& program, const std::vector<std::string>& args, const std::string& folder,
               DWORD flags = 0, DWORD outAccess = GENERIC_WRITE) {
    std::wstring line = L"\"" + program + L"\"";
    for (const std::string& a : args) {
        // Quoted as the C runtime reads it back: backslashes before a quote are doubled.
        line += L" \"";
        size_t backslashes = 0;
        for (const wchar_t c : Wide(a)) {
            if (c == L'\\') {
                ++backslashes;
            } else {
                if (c == L'"') line.append(backslashes + 1, L'\\');
                backslashes = 0;
            }
            line += c;
        }
        line.append(backslashes, L'\\');
        line += L"\"";
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::wstring outPath = Wide(folder + "stdout.bin"), errPath = Wide(folder + "stderr.bin");
    HANDLE out = CreateFileW(outPath.c_str(), outAccess, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    ProgramRun run;
    const std::wstring cwd = Wide(folder);
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, cwd.c_str(), &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "cannot start the program: error " << GetLastError();
    }
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    run.out = ReadFileBytes(folder + "stdout.bin");
    run.err = ReadFileBytes(folder + "stderr.bin");
    DeleteFileW(outPath.c_str());
    DeleteFileW(errPath.c_str());
    return run;
}

ProgramRun Unpack(const std::vector<std::string>& args, const std::string& folder) {
    return RunProgram(ProgramPath(RAV_UNPACK_EXE), args, folder);
}

// The faults the Windows build had beside the Linux one, through the real program.
TEST(WindowsProgram, JsonOfArchivesWithNamesBeyondAsciiIsPrintedNotACrash) {
    TempDir dir;
    WriteFileBytes(dir / "cut.paq", Bytes("PAQ1\xe9\0\x0a\0\0\0ab", 12));
    for (const std::string archive : {"cut.paq", "\xC3\xA9-missing.paq"}) {
        const ProgramRun r = Unpack({"--list", "--json", archive}, dir.Path());
        EXPECT_EQ(r.status, 1u) << archive << r.err;
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << r.out;
        EXPECT_EQ(j.at("archive"), archive);
        EXPECT_TRUE(j.contains("error"));
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
    }
}

TEST(WindowsProgram, ArgumentsBeyondTheAnsiCodePage) {
    TempDir dir;
    const std::string zhe = "\xD0\x96";  // Ж, which Windows-1252 lacks
    PaqWriter().Add("a.txt", "A").Add("caf\xe9\\b.txt", "B").Save(dir / (zhe + ".paq"));
    CreateDir(dir / (zhe + "out"));
    const ProgramRun r = Unpack({"-C", zhe + "out", zhe + ".paq"}, dir.Path());
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(ReadFileBytes(dir / (zhe + "out\\a.txt")), "A");
    EXPECT_EQ(ReadFileBytes(dir / (zhe + "out\\caf\xC3\xA9\\b.txt")), "B");
    // Standard output is a file: the lines are in the ANSI code page, with "\r\n", as always;
    // what the code page lacks shows as '?', as an ANSI program shows it.
    EXPECT_EQ(r.out, "Opening paq file: ?.paq\r\nInflating to: " + AnsiFromUtf8(dir.Path()) +
                         "?out\\\r\nInflating: a.txt\r\nInflating: caf\xe9\\b.txt\r\nDone! 2 files inflated\r\n"
                         "0 jaz files converted\r\n");
    // The same with a patterns and a list.
    const ProgramRun l = Unpack({"-l", "-i", "CAF\xC3\x89", zhe + ".paq"}, dir.Path());
    EXPECT_EQ(l.status, 0u) << l.err;
    EXPECT_NE(l.out.find(" caf\xe9\\b.txt\r\n1 members, 0 jaz images, 1 bytes\r\n"), std::string::npos) << l.out;
}

// Options with such names read as on Linux: in a bundle, after '=', after the archive.
TEST(WindowsProgram, OptionFormsWithNamesBeyondTheAnsiCodePage) {
    TempDir dir;
    const std::string zhe = "\xD0\x96";
    PaqWriter().Add("a.txt", "A").Save(dir / (zhe + ".paq"));
    const std::vector<std::string> forms[] = {{"-qC" + zhe + "1", zhe + ".paq"},
                                              {zhe + ".paq", "--directory=" + zhe + "2", "-q"},
                                              {"-q", "--directory", zhe + "3", "--", zhe + ".paq"}};
    for (size_t i = 0; i < std::size(forms); ++i) {
        const std::string out = zhe + std::to_string(i + 1);
        CreateDir(dir / out);
        const ProgramRun r = Unpack(forms[i], dir.Path());
        EXPECT_EQ(r.status, 0u) << out << ": " << r.err;
        EXPECT_EQ(r.out, "") << out;
        EXPECT_EQ(ReadFileBytes(dir / (out + "\\a.txt")), "A") << out;
    }
    const ProgramRun shortened = Unpack({"--dir", zhe + "1", zhe + ".paq"}, dir.Path());
    EXPECT_EQ(shortened.status, 2u);
    EXPECT_EQ(shortened.err, "ravmoor-unpack: unknown option '--dir'\r\nTry 'ravmoor-unpack --help' for more information.\r\n");
}

TEST(WindowsProgram, LongOutputFolder) {
    TempDir dir;
    std::string folder = dir.Path();
    for (int i = 0; i < 3; ++i) {
        folder += std::string(90, 'f') + "\\";
        CreateDir(folder);
    }
    const std::string name = "x\\" + std::string(20, 'n') + ".txt";
    PaqWriter().Add(name, "N").Save(dir / "set1.paq");
    const ProgramRun r = Unpack({"-C", folder, "set1.paq"}, dir.Path());
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(ReadFileBytes("\\\\?\\" + folder + name), "N");
}

// An archive named with '/' is unpacked into its own folder, as one named with '\\' is, and
// nothing is written in the current folder.
TEST(WindowsProgram, ArchivePathsWithSlashes) {
    for (const char* given : {"sub/set1.paq", "sub\\set1.paq", "./sub/set1.paq", "sub/../sub/set1.paq"}) {
        SCOPED_TRACE(given);
        TempDir dir;
        CreateDir(dir / "sub");
        PaqWriter().Add("a.txt", "A").Add("maps\\b.txt", "B").Save(dir / "sub/set1.paq");
        const ProgramRun r = Unpack({given}, dir.Path());
        EXPECT_EQ(r.status, 0u) << r.err;
        EXPECT_EQ(r.out, "Opening paq file: set1.paq\r\nInflating to: " + AnsiFromUtf8(dir.Path()) +
                             "sub\\\r\nInflating: a.txt\r\nInflating: maps\\b.txt\r\nDone! 2 files inflated\r\n"
                             "0 jaz files converted\r\n");
        EXPECT_EQ(ListTree(dir.Path()),
                  (std::vector<std::string>{"sub/", "sub/a.txt", "sub/maps/", "sub/maps/b.txt", "sub/set1.paq"}));
        // A member named as the archive is the archive itself there, which is held unshared.
        const PaqWriter self = PaqWriter().Add("set1.paq", "self");
        self.Save(dir / "sub/set1.paq");
        const ProgramRun again = Unpack({"-q", given}, dir.Path());
        EXPECT_EQ(again.status, 1u);
        EXPECT_NE(again.err.find(std::string("Cannot create file ") + given + ": "), std::string::npos) << again.err;
        EXPECT_EQ(ReadFileBytes(dir / "sub/set1.paq"), self.bytes());
        EXPECT_FALSE(FileExists(dir / "set1.paq"));
    }
}

TEST(WindowsProgram, DeviceNamesAreRefusedByUnpackAndTest) {
    TempDir dir;
    for (const char* name : {"COM1\\x", "CON\\x", "LPT1\\x", "aux.txt\\x"}) {
        PaqWriter().Add(name, "z").Save(dir / "dev.paq");
        for (const char* mode : {"-q", "-t"}) {
            CreateDir(dir / "out");
            const ProgramRun r = Unpack({mode, "-C", "out", "dev.paq"}, dir.Path());
            EXPECT_EQ(r.status, 1u) << name << " " << mode;
            EXPECT_EQ(r.err.rfind(std::string("ravmoor-unpack: dev.paq: Refused to extract member \"") + name + "\"", 0), 0u)
                << r.err;
            EXPECT_EQ(ListTree(dir / "out"), std::vector<std::string>{}) << name;
            RemoveDirectoryW(Wide(dir / "out").c_str());
        }
    }
}

// A member folder where a file stands: the system's code, and its words. (Names that Windows
// does not allow are refused before the system sees them; see StoredNames.)
TEST(WindowsProgram, ErrorsGiveTheSystemsReasonInWords) {
    TempDir dir;
    PaqWriter().Add("f", "a file").Add("f\\x", "z").Save(dir / "bad.paq");
    const ProgramRun r = Unpack({"-q", "bad.paq"}, dir.Path());
    EXPECT_EQ(r.status, 1u);
    // The message the window shows, then the reason from FormatMessage.
    EXPECT_NE(r.err.find("I/O error 183: " + AnsiFromUtf8(SystemErrorText(183)) + "\r\n"), std::string::npos) << r.err;
}

TEST(WindowsProgram, SlashQuestionMarkShowsTheHelp) {
    TempDir dir;
    const std::pair<const char*, const char*> programs[] = {{RAV_UNPACK_EXE, "Usage: ravmoor-unpack"},
                                                            {RAV_PACK_EXE, "Usage: ravmoor-pack"}};
    for (const auto& [program, usage] : programs) {
        const ProgramRun r = RunProgram(ProgramPath(program), {"/?"}, dir.Path());
        EXPECT_EQ(r.status, 0u) << program;
        EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// Member bytes and JSON keep their bytes on a file; status lines keep the stored name's bytes.
TEST(WindowsProgram, FilesAndPipesGetTheBytesTheyAlwaysGot) {
    TempDir dir;
    const Bytes data("line\nnext\r\n\xe9\0end", 15);
    PaqWriter().Add("caf\xe9.txt", data).Save(dir / "set1.paq");
    const ProgramRun o = Unpack({"-O", "set1.paq"}, dir.Path());
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(o.out, data);
    const ProgramRun j = Unpack({"-l", "--json", "set1.paq"}, dir.Path());
    EXPECT_EQ(j.status, 0u);
    EXPECT_EQ(nlohmann::json::parse(j.out).at("members").at(0).at("name"), "caf\xC3\xA9.txt");
    const ProgramRun t = Unpack({"-t", "set1.paq"}, dir.Path());
    EXPECT_EQ(t.out, "Testing paq file: set1.paq\r\nOK: caf\xe9.txt\r\nNo faults found: 1 members, 0 jaz images inflated\r\n");
    PaqWriter().AddWithLength("caf\xe9.txt", 99, "x").Save(dir / "cut.paq");
    const ProgramRun e = Unpack({"-q", "cut.paq"}, dir.Path());
    EXPECT_EQ(e.err, "ravmoor-unpack: cut.paq: The archive ends inside member \"caf\xe9.txt\"\r\n");
}

// ---- Console events ------------------------------------------------------------------------

// Ctrl+C and Ctrl+Break stop a command-line run as an interrupt does: the run cleans up
// first, then the program ends with 130 for Ctrl+C and 143 for Ctrl+Break. The events are
// sent in a console of the probe's own (see console_probe.cpp). Wine delivers Ctrl+C only: there
// the Ctrl+Break case is skipped (the close event cannot be sent by a program anywhere).
struct EventCase {
    const char* event;  // as console_probe takes it
    DWORD status;
};

class ConsoleEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(ConsoleEvents, StopTheRunAfterItCleansUp) {
    const EventCase& c = GetParam();
    TempDir dir;
    const ProgramRun r = RunProgram(ProgramPath(RAV_CONSOLE_PROBE_EXE), {"send", c.event, dir / "ready", dir / "cleaned"},
                                    dir.Path(), CREATE_NO_WINDOW);
    if (r.status == 102) GTEST_SKIP() << "this system cannot send that event";
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(FileExists(dir / "cleaned")) << "ended before it had cleaned up";
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleEvents, ::testing::Values(EventCase{"c", 130}, EventCase{"break", 143}),
                         [](const auto& info) { return std::string(info.param.event); });

// Written to a console, status lines and errors show every name as it is, also where the
// ANSI code page lacks a character: the console gets UTF-16.
TEST(ConsoleOutput, NamesShowAsTheyAre) {
    TempDir dir;
    const std::string zhe = "\xD0\x96";  // Ж
    PaqWriter().Add("caf\xe9.txt", "A").AddWithLength("cr\xe8me.txt", 9, "x").Save(dir / (zhe + ".paq"));
    const std::string screen = dir / "screen.txt";
    const ProgramRun r = RunProgram(ProgramPath(RAV_CONSOLE_PROBE_EXE),
                                    {"show", screen, Utf8FromWide(ProgramPath(RAV_UNPACK_EXE)), dir / (zhe + ".paq")},
                                    dir.Path(), CREATE_NO_WINDOW);
    if (r.status == 104) GTEST_SKIP() << "no console to write to here (Wine without a display)";
    EXPECT_EQ(r.status, 1u);
    const std::string shown = ReadFileBytes(screen);
    for (const std::string& line : std::vector<std::string>{
             "Opening paq file: " + zhe + ".paq\n", "Inflating: caf\xC3\xA9.txt\n", "Inflating: cr\xC3\xA8me.txt\n",
          "ravmoor-unpack: " + dir / (zhe + ".paq") + ": The archive ends inside member \"cr\xC3\xA8me.txt\"\n"}) {
        EXPECT_NE(shown.find(line), std::string::npos) << line << " not in:\n" << shown;
    }
}

// Standard output that takes nothing fails every mode of both programs with Windows' reason
// for it, exit status 1.
TEST(WindowsProgram, LostStandardOutputIsAFailure) {
    TempDir dir;
    PaqWriter().Add("a.txt", "A").Save(dir / "set.paq");
    CreateDirectoryW(Wide(dir / "tree").c_str(), nullptr);
    WriteFileBytes(dir / "tree/a.txt", "A");
    const std::pair<const char*, std::vector<std::string>> runs[] = {
        {RAV_UNPACK_EXE, {"-l", "set.paq"}},     {RAV_UNPACK_EXE, {"-l", "--json", "set.paq"}},
        {RAV_UNPACK_EXE, {"-t", "set.paq"}},     {RAV_UNPACK_EXE, {"-O", "set.paq"}},
        {RAV_PACK_EXE, {"-n", "-C", "tree", "new.paq"}},
    };
    for (const auto& [program, args] : runs) {
        SCOPED_TRACE(args[0]);
        const ProgramRun r = RunProgram(ProgramPath(program), args, dir.Path(), 0, GENERIC_READ);
        EXPECT_EQ(r.status, 1u);
        const std::string name = program == std::string(RAV_UNPACK_EXE) ? "ravmoor-unpack" : "ravmoor-pack";
        const std::string message = name + ": Stream write error (standard output): ";
        EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
        EXPECT_GT(r.err.size(), message.size() + 2) << "no reason: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

#endif  // _WIN32

}  // namespace
