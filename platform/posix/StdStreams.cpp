#include "platform/posix/StdStreams.h"

#include <errno.h>
#include <unistd.h>

TFdStreamBuf::int_type TFdStreamBuf::overflow(int_type c) {
    if (!Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize TFdStreamBuf::xsputn(const char* data, std::streamsize count) {
    // Large pieces (member bytes for --to-stdout) go out directly, after what is held.
    if (count < static_cast<std::streamsize>(sizeof area_)) return std::streambuf::xsputn(data, count);
    if (!Drain() || !WriteAll(data, static_cast<size_t>(count))) return 0;
    return count;
}

bool TFdStreamBuf::Drain() {
    const size_t size = static_cast<size_t>(pptr() - pbase());
    setp(area_, area_ + sizeof area_);
    return WriteAll(area_, size);
}

bool TFdStreamBuf::WriteAll(const char* data, size_t size) {
    while (size > 0 && failure_ == 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;  // nothing written; a stop request ends the run at its next step
        if (n <= 0) {
            failure_ = n < 0 ? errno : EIO;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return failure_ == 0;
}
