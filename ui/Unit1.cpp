#include "ui/Unit1.h"

#include <shellapi.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "extract/Extraction.h"
#include "platform/win32/WinText.h"

#ifndef RAV_MAKER_URL
#error "RAV_MAKER_URL (the maker's web address) must be set by the build"
#endif

TForm1* Form1 = nullptr;
const char* const kMakerUrl = RAV_MAKER_URL;

namespace {

const TFontInfo kWindowFont{"MS Sans Serif", 11, false, clWindowText};
const TFontInfo kHeadingFont{"Tahoma", 11, true, clWindowText};
const TFontInfo kLinkFont{"Tahoma", 11, true, RGB(0, 53, 106)};
const TFontInfo kStatusFont{"Tahoma", 11, false, clWindowText};

std::string FullPath(const std::string& path) {
    char full[MAX_PATH + 1] = "";
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

// How often a run shows its new lines: every 80 ms, some twelve times a second. Each time costs
// the list a fixed part, which under Wine slows the worker thread too, so not more often.
constexpr DWORD kRefreshMs = 80;

// One archive's run on a worker thread, while this thread keeps the window answering and
// shows the run's lines in the status list a few times a second. The list's own work, which
// is most of a window's extra cost on a long run, so overlaps the unpacking. Closing the
// window meanwhile stops the run inside the member being written, which is removed (no half
// file is left); the run's error, if any,
// comes back to this thread.
class TWindowRun : public TStatusSink {
public:
    TWindowRun(TForm& form, TMemo& memo) : form_(form), memo_(memo) {}

    // archive is in the ANSI code page, as this window has it; the run takes UTF-8.
    void Run(const std::string& archive) {
        const std::string path = Utf8FromAnsi(FullPath(archive));
        std::exception_ptr failure;
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!done) throw std::runtime_error("Cannot start the run: no event for it");
        std::thread worker([&] {
            try {
                TRunOptions options;
                options.stop = &stop_;
                ExtractArchive(path, ArchiveFolder(path), *this, options);
            } catch (...) {
                failure = std::current_exception();
            }
            SetEvent(done);
        });
        DWORD lastShown = GetTickCount();
        for (bool finished = false; !finished;) {
            // Wakes for a message, the end of the run, or when the next showing is due.
            const DWORD since = GetTickCount() - lastShown;
            const DWORD due = since >= kRefreshMs ? 0 : kRefreshMs - since;
            const DWORD woke = MsgWaitForMultipleObjects(1, &done, FALSE, due, QS_ALLINPUT);
            finished = woke == WAIT_OBJECT_0;
            if (!finished && !Application->ProcessMessages()) stop_ = 1;  // the program is ending
            if (form_.CloseRequested()) stop_ = 1;
            if (finished || GetTickCount() - lastShown >= kRefreshMs) {
                lastShown = GetTickCount();
                Show();
            }
        }
        worker.join();
        CloseHandle(done);
        if (failure) std::rethrow_exception(failure);
    }

    // Called on the worker thread.
    void Clear() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_.clear();
    }
    void Add(const std::string& line) override {
        if (stop_) throw EAbort("Operation aborted");
        const std::string shown = AnsiFromUtf8(line);
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_ += shown;
        pending_ += "\r\n";
    }

private:
    void Show() {
        std::string lines;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            lines.swap(pending_);
        }
        if (!lines.empty()) memo_.Append(lines);
    }

    TForm& form_;
    TMemo& memo_;
    // Set when the window closes: the run stops inside the member it is writing, which is
    // removed, as an interrupt stops the command line.
    std::atomic<int> stop_{0};
    std::mutex mutex_;
    std::string pending_;
};

}  // namespace

TForm1::TForm1(TApplication& application)
    : TForm(application, "TForm1", "\"Ravmoor\" Unpacker", 221, 197, kWindowFont) {
    ActiveControl = &Button1;
    // Made in this order, which is also the tab order: the bevel under the labels, then the
    // button and the status list.
    //                 left top width height
    Bevel1.Create(*this, {4,   4, 213,  61});
    Label1.Create(*this, {12, 12, 200,  13}, "\"Ravmoor\" Unpacker v2.5", kHeadingFont);
    Label2.Create(*this, {11, 28, 200,  13}, "Created by Zorvane", kHeadingFont);
    Label3.Create(*this, {11, 44, 200,  13}, kMakerUrl, kLinkFont, /*clickable=*/true);
    Button1.Create(*this, {4, 72,  75,  25}, "Open", Font());
    Memo1.Create(*this, {4,  104, 213,  89}, kStatusFont);
    Memo1.Append("Status: ready\r\n");

    Label3.OnClick = [this](TObject* sender) { Label3Click(sender); };
    Button1.OnClick = [this](TObject* sender) { Button1Click(sender); };
    OnDropFiles = [this](const std::vector<std::string>& files) { Unpack(files); };

    od1.Filter = {{"Ravmoor paq files (*.paq)", "*.paq"}};
    od1.DefaultExt = "paq";
    od1.Options = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_ENABLESIZING;
}

TForm1::~TForm1() { DestroyHandle(); }

void TForm1::Button1Click(TObject* /*Sender*/) {
    Memo1.Clear();
    if (od1.Execute()) Unpack({od1.FileName});
}

void TForm1::Unpack(const std::vector<std::string>& archives) {
    TBusy busy(*this);
    for (const std::string& archive : archives) {
        if (CloseRequested()) return;
        try {
            Memo1.Clear();
            TWindowRun(*this, Memo1).Run(archive);
        } catch (const std::exception& error) {
            Application->HandleException(error);
        }
    }
}

void TForm1::Label3Click(TObject* /*Sender*/) {
    // Shown normally: a browser started hidden would be of no use. What the shell returns is
    // of no concern here; a failure leaves the tool as it was.
    ShellExecuteA(Application->Handle(), "open", kMakerUrl, nullptr, nullptr, SW_SHOWNORMAL);
}
