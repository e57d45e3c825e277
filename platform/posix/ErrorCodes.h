#pragma once

#include "platform/Errors.h"

// The Windows error code that matches an errno value, so that I/O errors read the same on
// every platform (ENOENT is 3, EACCES 5, EMFILE 4, ENOSPC 112); 0 when there is none.
int WindowsErrorFromErrno(int err);

// The I/O error for an errno value: the matching Windows code, with its shared text and the
// system's own words as the reason; where no shared text exists for it (or no Windows code,
// in which case the errno value is the code), the system's own words are the message.
EInOutError ErrnoError(int err);
