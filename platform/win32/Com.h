// COM for the Windows programs: an interface pointer released when it goes, and COM started on
// a thread for as long as a scope lasts.
#pragma once

#include <objbase.h>

template <class T>
class TCom {
public:
    TCom() = default;
    TCom(const TCom&) = delete;
    TCom& operator=(const TCom&) = delete;
    ~TCom() {
        if (p_) p_->Release();
    }
    T** operator&() { return &p_; }
    void Reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// COM on this thread (multithreaded) for as long as the object lives.
struct TComScope {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    TComScope() = default;
    TComScope(const TComScope&) = delete;
    TComScope& operator=(const TComScope&) = delete;
    ~TComScope() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};
