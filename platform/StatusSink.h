// Where an extraction run reports: the status lines, and (optionally) how far it has read.
#pragma once

#include <cstdint>
#include <string>

class TStatusSink {
public:
    virtual ~TStatusSink() = default;
    virtual void Clear() = 0;
    // Appends one line (native text: UTF-8 on POSIX, ANSI on Windows).
    virtual void Add(const std::string& line) = 0;
    // Called as member data is read: bytes of the archive done so far, of its size.
    virtual void Progress(int64_t /*done*/, int64_t /*total*/) {}
};

// A sink that keeps nothing: for runs whose lines nobody shows.
class TSilentSink final : public TStatusSink {
public:
    void Clear() override {}
    void Add(const std::string&) override {}
};
