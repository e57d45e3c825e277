// An error as one line of text, as the programs and the windows show it.
#pragma once

#include <string>

#include "platform/Errors.h"

// Which parts of an error a line names.
enum class TErrorParts {
    // The archive and the member are left out where the message names them already: the
    // unpacker's lines and the windows' messages.
    kUnsaid,
    // The archive is always named and the member whenever it is known: the packer's lines,
    // whose messages name files under the folder packed rather than the archive.
    kEvery,
};

// The archive (when given), the member, the message and the system's reason, each as shown
// to people (control characters escaped) and separated by ": "; parts that are unknown are
// left out, and with kUnsaid so are those that the message names already.
std::string ErrorLine(const std::string& archive, const Exception& e, TErrorParts parts = TErrorParts::kUnsaid);
