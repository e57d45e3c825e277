#pragma once

#include "platform/Errors.h"

// The Windows error code that matches an errno value, so that I/O errors read the same on
// every platform (ENOENT is 3, EACCES 5, EMFILE 4, ENOSPC 112); 0 when there is none.
int WindowsErrorFromErrno(int err);

// The I/O error for an errno value: the matching Windows code and its text, or, for an errno
// with no Windows counterpart, the errno value with the system's own text for it.
EInOutError ErrnoError(int err);
