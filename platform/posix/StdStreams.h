// Standard output of the POSIX command-line tools: a buffer over the file descriptor that
// remembers why a write failed, so that the tools can say so ("No space left on device").
#pragma once

#include <streambuf>

class TFdStreamBuf final : public std::streambuf {
public:
    explicit TFdStreamBuf(int fd) : fd_(fd) { setp(area_, area_ + sizeof area_); }
    ~TFdStreamBuf() override { Drain(); }
    TFdStreamBuf(const TFdStreamBuf&) = delete;
    TFdStreamBuf& operator=(const TFdStreamBuf&) = delete;

    // The errno of the first write that failed; 0 while none has. After a failure nothing more
    // is written: what is put is dropped, and every flush fails.
    int Failure() const { return failure_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain();
    bool WriteAll(const char* data, size_t size);

    int fd_;
    int failure_ = 0;
    char area_[1 << 15];
};
