// A ring of a few fixed buffers that one thread fills and another drains, in order: the
// filling thread works on the next piece while the draining one still writes the last. Memory
// stays the ring's few buffers however much passes through it. Waiting is on condition
// variables only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

class TPieceRing {
public:
    struct TPiece {
        std::unique_ptr<uint8_t[]> data;
        size_t used = 0;   // bytes filled
        int64_t mark = 0;  // a position the filler notes with the piece (how far it had read)
    };

    // pieces buffers (at least 2) of pieceSize bytes each.
    TPieceRing(size_t pieces, size_t pieceSize);
    TPieceRing(const TPieceRing&) = delete;
    TPieceRing& operator=(const TPieceRing&) = delete;

    size_t PieceSize() const { return pieceSize_; }

    // Filling side: the next empty piece, waiting while every piece is full; null once the ring
    // is cancelled. The piece is the filler's until Filled.
    TPiece* Empty();
    // Hands the piece Empty gave, with used and mark set, on to the draining side.
    void Filled();
    // No more pieces come; failure (may be null) is raised by Full once the pieces before it
    // have been drained.
    void Close(std::exception_ptr failure = nullptr);

    // Draining side: the oldest full piece, waiting for one; null once the ring is closed and
    // drained, or cancelled. Raises what Close was given, after every piece filled before it.
    const TPiece* Full();
    // Gives the piece Full gave back to the filling side.
    void Drained();

    // Wakes both sides for good: Empty and Full return null from now on.
    void Cancel();

private:
    const size_t pieceSize_;
    std::vector<TPiece> pieces_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t head_ = 0;   // pieces filled so far
    size_t tail_ = 0;   // pieces drained so far
    bool closed_ = false;
    bool cancelled_ = false;
    std::exception_ptr failure_;
};
