// Error kinds of the tool. Every failure travels as one of these exceptions; the front ends
// catch at the top and show Message(). ClassName() names the kind for last-chance reports.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    virtual const char* ClassName() const noexcept { return "Exception"; }

    // The system's own words for the cause ("No space left on device"), when a system call
    // failed; empty otherwise. The message stays what it is; front ends that have room for
    // more show the reason after it.
    const std::string& Reason() const noexcept { return reason_; }
    void SetReason(std::string reason) { reason_ = std::move(reason); }

    // The member the failure belongs to, as shown (empty when none). Set by the extraction
    // run as the error leaves a member; the message may name it too.
    const std::string& Member() const noexcept { return member_; }
    void SetMember(std::string member) { member_ = std::move(member); }

private:
    std::string message_;
    std::string reason_;
    std::string member_;
};

#define RAV_ERROR_KIND(Name, Base)                                            \
    class Name : public Base {                                                \
    public:                                                                   \
        using Base::Base;                                                     \
        const char* ClassName() const noexcept override { return #Name; }     \
    }

// The silent kind: front ends drop it without a word.
RAV_ERROR_KIND(EAbort, Exception);
// A run stopped on request (an interrupt, a console event, a window closed): silent too; the
// command line ends with the shell's status for the signal.
RAV_ERROR_KIND(EInterrupted, EAbort);
RAV_ERROR_KIND(EStreamError, Exception);
RAV_ERROR_KIND(EFOpenError, EStreamError);
RAV_ERROR_KIND(EFCreateError, EStreamError);
RAV_ERROR_KIND(EReadError, EStreamError);
RAV_ERROR_KIND(EWriteError, EStreamError);
RAV_ERROR_KIND(EZlibError, Exception);
RAV_ERROR_KIND(EDecompressionError, EZlibError);

// An operating-system I/O failure, carrying a Windows-style error code (on POSIX, errno is
// mapped to the matching code). The message is chosen by the code, see IoErrorMessage(); a
// failure with no Windows counterpart carries its own text.
class EInOutError : public Exception {
public:
    explicit EInOutError(int errorCode);
    EInOutError(int errorCode, std::string message) : Exception(std::move(message)), code_(errorCode) {}
    int ErrorCode() const noexcept { return code_; }
    const char* ClassName() const noexcept override { return "EInOutError"; }

private:
    int code_;
};

// The message texts of the tool's stream and file errors.
std::string CannotOpenFileMessage(const std::string& path);    // "Cannot open file %s"
std::string CannotCreateFileMessage(const std::string& path);  // "Cannot create file %s"
std::string IoErrorMessage(int errorCode);                     // "File not found", ..., "I/O error %d"
extern const char* const kStreamReadError;                     // "Stream read error"
extern const char* const kStreamWriteError;                    // "Stream write error"
extern const char* const kInvalidStreamOperation;              // "Invalid stream operation"
extern const char* const kMemoryStreamOutOfMemory;             // "Out of memory while expanding memory stream"

// Throws the usual write error ("Stream write error").
[[noreturn]] void ThrowWriteError();

// The system's text for one of its error codes: strerror on POSIX (errno), FormatMessage on
// Windows (GetLastError), as UTF-8 without a trailing full stop or line end.
std::string SystemErrorText(int nativeCode);

// The same error with reason set to SystemErrorText(nativeCode).
template <class E>
E WithReason(E error, int nativeCode) {
    error.SetReason(SystemErrorText(nativeCode));
    return error;
}
