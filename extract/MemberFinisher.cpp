/*
 * Runs one worker thread that finishes a member while the caller goes on. StartPicture and
 * StartCopy fill the shared fields and post job_; the worker does the job, stores any exception in
 * error_ and posts done_. The caller takes that single post through Idle or Settle, and must
 * settle before handing over another member.
 */
#include "extract/MemberFinisher.h"

#include <errno.h>

#include <system_error>
#include <utility>

#include "extract/ImageMember.h"
#include "inflate/GZipFuncs.h"
#include "platform/FileSystem.h"

namespace {
void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

TSemaphore::TSemaphore() {
    if (sem_init(&sem_, 0, 0) != 0) throw std::system_error(errno, std::generic_category());
}

TSemaphore::~TSemaphore() { sem_destroy(&sem_); }

void TSemaphore::Post() { sem_post(&sem_); }

void TSemaphore::Wait() {
    static const bool spin = std::thread::hardware_concurrency() >= 2;
    if (spin) {
        const auto until = std::chrono::steady_clock::now() + kSpinTime;
        do {
            if (TryWait()) return;
            CpuRelax();
        } while (std::chrono::steady_clock::now() < until);
    }
    while (sem_wait(&sem_) != 0 && errno == EINTR) {
    }
}

bool TSemaphore::TryWait() {
    int rc;
    while ((rc = sem_trywait(&sem_)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

TMemberFinisher::TMemberFinisher(TOffsetCopier& copier) : copier_(copier), thread_([this] { Work(); }) {}

TMemberFinisher::~TMemberFinisher() {
    // When Idle has already taken the post from done_, a second wait would block forever. stop_ is
    // set before job_ is posted, so the woken worker sees it and returns.
    if (busy_ && !finished_) done_.Wait();
    stop_ = true;
    job_.Post();
    thread_.join();
}

void TMemberFinisher::StartPicture(const std::string& outputPath, TMemoryStream& payload, int32_t statedSize,
                                   TMemoryStream& picture, bool inflated) {
    path_ = outputPath;
    payload_ = &payload;
    statedSize_ = statedSize;
    picture_ = &picture;
    inflate_ = !inflated;
    file_.reset();
    Start();
}

void TMemberFinisher::StartCopy(const std::string& storedName, int64_t dataStart, uint32_t length, int64_t copied,
                                std::unique_ptr<TFileStream> file) {
    path_ = file->FileName();
    name_ = storedName;
    dataStart_ = dataStart;
    length_ = length;
    copied_ = copied;
    file_ = std::move(file);
    Start();
}

bool TMemberFinisher::Idle() {
    if (busy_ && !finished_) finished_ = done_.TryWait();
    return !busy_ || finished_;
}

void TMemberFinisher::Settle() {
    if (!busy_) return;
    if (!finished_) done_.Wait();
    // Cleared before the error goes on, so a failed member still leaves the finisher ready for the
    // next.
    busy_ = finished_ = false;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void TMemberFinisher::CopyAgain() {
    // Starts from dataStart_, not after copied_, since the failed copy removed the file with its
    // first bytes.
    WriteOutputFile(path_, [&](TStream& file) { copier_.Copy(name_, dataStart_, length_, file); });
}

void TMemberFinisher::Start() {
    copy_ = file_ != nullptr;
    busy_ = true;
    finished_ = false;
    job_.Post();
}

void TMemberFinisher::Work() {
    for (;;) {
        job_.Wait();
        if (stop_) return;
        try {
            if (copy_) {
                Copy();
            } else {
                if (inflate_) DecompressStream(*payload_, statedSize_, *picture_);
                SavePicture(*picture_, path_);
            }
        } catch (...) {
            // An exception leaving the thread function would end the program; stored, it still
            // lets done_ be posted.
            error_ = std::current_exception();
        }
        done_.Post();
    }
}

void TMemberFinisher::Copy() {
    try {
        // With dataStart_ 1000, length_ 500 and copied_ 200, this copies 300 bytes from offset
        // 1200.
        copier_.Copy(name_, dataStart_ + copied_, static_cast<uint32_t>(length_ - copied_), *file_);
        file_.reset();
    } catch (...) {
        file_.reset();  // closed first: a member that failed leaves no partial file
        DeleteFileAt(path_);
        throw;
    }
}
