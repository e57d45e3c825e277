#include "ui/Unit1.h"

#include <shellapi.h>

#include "extract/Extraction.h"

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

// How often a run shows its new lines and lets the window answer: about eleven times a second.
// Each time costs the list a fixed part that grows with its length (under Wine), so not more
// often than that.
constexpr DWORD kRefreshMs = 90;

// The status list as a run's sink, for one run that keeps the window answering. Lines are
// gathered and appended together a few times a second, each time followed by the messages
// that waited meanwhile (paint, move, close), so that the cost of a line does not grow with
// the list. A close asked for meanwhile stops the run before its next member starts.
class TMemoStatus : public TStatusSink {
public:
    TMemoStatus(TForm& form, TMemo& memo) : form_(form), memo_(memo) {}
    ~TMemoStatus() override { Show(); }

    void Clear() override {
        pending_.clear();
        memo_.Clear();
        Refresh();
    }
    void Add(const std::string& line) override {
        if (form_.CloseRequested()) throw EAbort("Operation aborted");
        pending_ += line;
        pending_ += "\r\n";
        if (GetTickCount() - lastRefresh_ >= kRefreshMs) Refresh();
    }
    void Progress(int64_t /*done*/, int64_t /*total*/) override {
        if (GetTickCount() - lastRefresh_ >= kRefreshMs) Refresh();
    }

private:
    void Show() {
        if (pending_.empty()) return;
        memo_.Append(pending_);
        pending_.clear();
    }
    void Refresh() {
        lastRefresh_ = GetTickCount();
        Show();
        Application->ProcessMessages();
    }

    TForm& form_;
    TMemo& memo_;
    std::string pending_;
    DWORD lastRefresh_ = GetTickCount();
};

std::string FullPath(const std::string& path) {
    char full[MAX_PATH + 1] = "";
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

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
            TMemoStatus status(*this, Memo1);
            status.Clear();
            const std::string path = FullPath(archive);
            ExtractArchive(path, ArchiveFolder(path), status);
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
