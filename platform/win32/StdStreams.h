// Standard output and standard error of the Windows command-line tools, and their arguments.
// Text inside the tools is UTF-8. Written to a console it goes out as UTF-16 (WriteConsoleW),
// so that every name shows as it is; written to a file or a pipe it goes out in the ANSI code
// page with "\r\n" line ends, the bytes the tools always wrote there. A UTF-8 document (JSON)
// keeps its bytes, and member data (--to-stdout) passes unchanged.
#pragma once

#include <windows.h>

#include <streambuf>
#include <string>
#include <vector>

class TStdStreamBuf final : public std::streambuf {
public:
    enum class TMode {
        kText,    // lines of text: UTF-16 to a console, the ANSI code page elsewhere
        kUtf8,    // a UTF-8 document: UTF-16 to a console, its own bytes elsewhere
        kBinary,  // bytes, unchanged everywhere
    };
    // which: STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
    explicit TStdStreamBuf(DWORD which);
    ~TStdStreamBuf() override;
    TStdStreamBuf(const TStdStreamBuf&) = delete;
    TStdStreamBuf& operator=(const TStdStreamBuf&) = delete;

    // Flushes what is held, then writes in the new mode.
    void SetMode(TMode mode);
    bool IsConsole() const { return console_; }
    // The system's code (GetLastError) of the first write that failed; 0 while none has.
    // After a failure nothing more is written.
    DWORD Failure() const { return failure_; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    // Writes what the put area holds; a character cut at the end of it waits for its rest
    // unless final. False when the system refused the write.
    bool Drain(bool final);
    bool WriteBytes(const char* data, size_t size);
    bool WriteText(const std::string& utf8);

    HANDLE handle_;
    bool console_ = false;
    bool failed_ = false;
    DWORD failure_ = 0;
    TMode mode_ = TMode::kText;
    std::string held_;  // the start of a UTF-8 character whose rest has not come yet
    char area_[1 << 15];
};

// The program's arguments (without the program's name) as UTF-8, from the UTF-16 ones that
// wmain receives.
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);
