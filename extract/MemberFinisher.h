// The second thread of an extraction run: finishes one member at a time (a picture's
// inflating and writing, or a plain member's copy) while the run reads the next ones.
#pragma once

#include <semaphore.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "extract/MemberCopier.h"
#include "platform/Streams.h"

// A counting semaphore: hands one thread's work to another with one system call at most
// on either side (none when nobody has to wait).
class TSemaphore {
public:
    // How long Wait polls before it sleeps, with two cores or more.
    static constexpr std::chrono::microseconds kSpinTime{50};

    TSemaphore();
    ~TSemaphore();
    TSemaphore(const TSemaphore&) = delete;
    TSemaphore& operator=(const TSemaphore&) = delete;

    void Post();
    // Waits for a post. With two cores or more, it first polls for a short while: the other
    // side's work per member is short, and putting a thread to sleep and waking it again
    // costs more than that on some machines (on a virtual one, a wake-up is a round trip
    // through the host).
    void Wait();
    // Takes a post if one is there, without waiting.
    bool TryWait();

private:
    sem_t sem_;
};

// Finishes members on a thread of its own, one at a time, while the run reads the next:
// - a picture: inflates its payload when the run has not done so yet, and writes it;
// - a plain member: copies its bytes from the archive, by explicit offsets, into the output
//   file that the run has made for it.
// What is handed over must stay untouched until Settle has returned. Used from one thread.
class TMemberFinisher {
public:
    explicit TMemberFinisher(TOffsetCopier& copier);
    // A member under way is finished first.
    ~TMemberFinisher();
    TMemberFinisher(const TMemberFinisher&) = delete;
    TMemberFinisher& operator=(const TMemberFinisher&) = delete;

    // Hands over a picture: payload is inflated into picture first unless inflated is set.
    void StartPicture(const std::string& outputPath, TMemoryStream& payload, int32_t statedSize,
                      TMemoryStream& picture, bool inflated);

    // Hands over a plain member of length bytes from dataStart, of which file holds the first
    // copied: the rest goes into file, which is closed when they are in, and removed when
    // they cannot all be.
    void StartCopy(const std::string& storedName, int64_t dataStart, uint32_t length, int64_t copied,
                   std::unique_ptr<TFileStream> file);

    // Whether the member handed over last, if any, is finished (without waiting).
    bool Idle();

    // Whether the member handed over last, finished or not, is a plain member not yet settled.
    bool CopyingPlainMember() const { return busy_ && copy_; }
    // Whether it is a picture handed over inflated (to be written only), not yet settled.
    bool WritingPicture() const { return busy_ && !copy_ && !inflate_; }

    // Waits for the member handed over last, if any, to be finished; raises its error.
    void Settle();

    // After Settle raised the failure of a plain member: copies it again, on the calling
    // thread, into a file made anew; raises what fails this time.
    void CopyAgain();

private:
    void Start();
    void Work();
    void Copy();

    TOffsetCopier& copier_;
    // Handed over through the semaphores: written by one side before its Post, read by the
    // other after its Wait.
    std::string path_;
    bool copy_ = false;  // a plain member; otherwise a picture
    TMemoryStream* payload_ = nullptr;
    TMemoryStream* picture_ = nullptr;
    int32_t statedSize_ = 0;
    bool inflate_ = false;
    std::string name_;
    int64_t dataStart_ = 0;
    uint32_t length_ = 0;
    int64_t copied_ = 0;
    std::unique_ptr<TFileStream> file_;
    std::exception_ptr error_;
    bool stop_ = false;
    // The run's thread only: a member has been handed over and not settled; its finish
    // has already been taken from done_.
    bool busy_ = false;
    bool finished_ = false;
    TSemaphore job_, done_;
    std::thread thread_;  // last: starts once everything it uses is made
};
