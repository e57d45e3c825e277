/*
 * Builds the texts that the exceptions carry, from an error code or a path.
 */
#include "platform/Errors.h"

#include "platform/Text.h"

const char* const kStreamReadError = "Stream read error";
const char* const kStreamWriteError = "Stream write error";
const char* const kInvalidStreamOperation = "Invalid stream operation";
const char* const kMemoryStreamOutOfMemory = "Out of memory while expanding memory stream";

// Message and code come from one number: 5 gives "File access denied" and ErrorCode() 5.
EInOutError::EInOutError(int errorCode) : Exception(IoErrorMessage(errorCode)), code_(errorCode) {}

// ErrorLine looks for the shown archive path at the very end of a message, so nothing may follow
// it here.
std::string CannotOpenFileMessage(const std::string& path) { return "Cannot open file " + ShownText(path); }

std::string CannotCreateFileMessage(const std::string& path) { return "Cannot create file " + ShownText(path); }

std::string IoErrorMessage(int errorCode) {
    switch (errorCode) {
        case 2: return "File not found";
        case 3: return "Invalid filename";
        case 4: return "Too many open files";
        case 5: return "File access denied";
        case 100: return "Read beyond end of file";
        case 101: return "Disk full";
        case 106: return "Invalid numeric input";
        // Unlisted codes keep their number: 32 gives "I/O error 32".
        default: return "I/O error " + std::to_string(errorCode);
    }
}

void ThrowWriteError() { throw EWriteError(kStreamWriteError); }
