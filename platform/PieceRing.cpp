/*
 * Hands buffers between two threads by two counters that only grow, under one mutex and one
 * condition variable. The filler calls Empty then Filled, the drainer Full then Drained, and the
 * bytes are moved outside the lock.
 */
#include "platform/PieceRing.h"

#include <algorithm>
#include <utility>

TPieceRing::TPieceRing(size_t pieces, size_t pieceSize) : pieceSize_(pieceSize), pieces_(std::max<size_t>(pieces, 2)) {
    for (TPiece& piece : pieces_) piece.data.reset(new uint8_t[pieceSize_]);
}

TPieceRing::TPiece* TPieceRing::Empty() {
    std::unique_lock<std::mutex> lock(mutex_);
    // With 3 pieces, head_ 4 and tail_ 1, all are full and the filler waits; once Drained makes
    // tail_ 2, it gets pieces_[4 % 3], the one just freed.
    changed_.wait(lock, [&] { return cancelled_ || head_ - tail_ < pieces_.size(); });
    if (cancelled_) return nullptr;
    TPiece& piece = pieces_[head_ % pieces_.size()];
    piece.used = 0;
    piece.mark = 0;
    return &piece;
}

void TPieceRing::Filled() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++head_;
    // Only the drainer waits for a filled piece.
    changed_.notify_all();
}

void TPieceRing::Close(std::exception_ptr failure) {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    failure_ = std::move(failure);
    changed_.notify_all();
}

const TPieceRing::TPiece* TPieceRing::Full() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_ || tail_ < head_ || closed_; });
    if (cancelled_) return nullptr;
    if (tail_ < head_) return &pieces_[tail_ % pieces_.size()];
    // The exchange empties failure_, so it is raised once and a later Full returns null.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return nullptr;
}

void TPieceRing::Drained() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++tail_;
    changed_.notify_all();
}

void TPieceRing::Cancel() {
    const std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}
