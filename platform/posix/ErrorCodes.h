#pragma once

// The Windows error code that matches an errno value, so that I/O errors read the same on
// every platform (ENOENT is 3, EACCES 5, EMFILE 4, ENOSPC 112; unknown values pass through).
int WindowsErrorFromErrno(int err);
