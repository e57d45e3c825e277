/*
 * Gathers stream output in a fixed area and hands it to a Windows standard handle, converting it
 * by mode and by whether the handle is a console. A full area, a flush, a mode change and
 * destruction all lead to Drain, which joins bytes held from the last round with the new ones.
 * Binary data then goes straight to WriteBytes; text goes through WriteText, which writes to the
 * console itself or converts and passes on to WriteBytes. Once a WriteFile call fails, failed_
 * stays set and WriteBytes writes nothing more.
 */
#include "platform/win32/StdStreams.h"

#include <algorithm>

#include "platform/win32/WinText.h"

namespace {
// How many bytes at the end of text begin a UTF-8 character that is not complete yet.
size_t CutCharacter(const std::string& text) {
    // Looks back at most three bytes for a lead byte. For a text ending in E2 82, the lead E2 is
    // found at back = 2 and asks for 3 bytes, so 2 are cut; with E2 82 AC nothing is.
    const size_t n = text.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

std::string WithCarriageReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
}  // namespace

TStdStreamBuf::TStdStreamBuf(DWORD which) : handle_(GetStdHandle(which)) {
    DWORD consoleMode = 0;
    console_ = handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE && GetConsoleMode(handle_, &consoleMode) != 0;
    setp(area_, area_ + sizeof area_);
}

TStdStreamBuf::~TStdStreamBuf() { Drain(true); }

void TStdStreamBuf::SetMode(TMode mode) {
    // Must come before the change: Drain converts by mode_, and the waiting bytes belong to the
    // old mode.
    Drain(true);
    mode_ = mode;
}

TStdStreamBuf::int_type TStdStreamBuf::overflow(int_type c) {
    // Draining resets the put area, which makes room for c below.
    if (!Drain(false)) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int TStdStreamBuf::sync() { return Drain(false) ? 0 : -1; }

bool TStdStreamBuf::Drain(bool final) {
    std::string text = held_;
    text.append(pbase(), pptr());
    held_.clear();
    setp(area_, area_ + sizeof area_);
    if (text.empty()) return !failed_;
    if (mode_ == TMode::kBinary) return WriteBytes(text.data(), text.size());
    if (!final) {
        // Converted in two halves, a character split between two drains would come out as
        // replacement characters.
        const size_t cut = CutCharacter(text);
        held_ = text.substr(text.size() - cut);
        text.resize(text.size() - cut);
    }
    return WriteText(text);
}

bool TStdStreamBuf::WriteText(const std::string& utf8) {
    if (utf8.empty()) return !failed_;
    if (console_) {
        const std::wstring wide = WideFromUtf8(utf8);
        for (size_t done = 0; done < wide.size();) {
            DWORD n = 0;
            const DWORD ask = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
            if (!WriteConsoleW(handle_, wide.data() + done, ask, &n, nullptr) || n == 0) {
                // Not a console after all (or one that takes no UTF-16): as to a file.
                console_ = false;
                // Only the part from done on is passed, so what the console already took is not
                // written twice.
                return WriteText(Utf8FromWide(wide.substr(done)));
            }
            done += n;
        }
        return !failed_;
    }
    const std::string bytes = WithCarriageReturns(mode_ == TMode::kText ? AnsiFromUtf8(utf8) : utf8);
    return WriteBytes(bytes.data(), bytes.size());
}

bool TStdStreamBuf::WriteBytes(const char* data, size_t size) {
    while (size > 0 && !failed_) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
        // A write that takes no bytes counts as a failure, or the loop would never end.
        if (!WriteFile(handle_, data, ask, &n, nullptr) || n == 0) {
            failed_ = true;
            failure_ = GetLastError();
            // Failure() uses 0 for "none has failed", so a failure needs a nonzero code.
            if (failure_ == 0) failure_ = ERROR_WRITE_FAULT;
        }
        data += n;
        size -= n;
    }
    return !failed_;
}

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.push_back(Utf8FromWide(argv[i], wcslen(argv[i])));
    return out;
}
