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

// The status list as a run's sink. Every line is painted as soon as it is added: the run
// holds the GUI thread, so nothing else would paint it before the run ends.
class TMemoStatus : public TStatusSink {
public:
    TMemoStatus(TForm& form, TMemo& memo) : form_(form), memo_(memo) {}
    void Clear() override {
        memo_.Clear();
        Paint();
    }
    void Add(const std::string& line) override {
        memo_.Add(line);
        Paint();
    }

private:
    void Paint() { RedrawWindow(form_.Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN); }

    TForm& form_;
    TMemo& memo_;
};

}  // namespace

TForm1::TForm1(TApplication& application)
    : TForm(application, "TForm1", "\"Ravmoor\" Unpacker", 221, 197, kWindowFont) {
    // Made in this order, which is also the tab order: the bevel under the labels, then the
    // button and the status list.
    //                 left top width height
    Bevel1.Create(*this, {4,   4, 213,  61});
    Label1.Create(*this, {12, 12, 200,  13}, "\"Ravmoor\" Unpacker v2.5", kHeadingFont);
    Label2.Create(*this, {11, 28, 200,  13}, "Created by Zorvane", kHeadingFont);
    Label3.Create(*this, {11, 44, 200,  13}, kMakerUrl, kLinkFont, /*clickable=*/true);
    Button1.Create(*this, {4, 72,  75,  25}, "Open", Font());
    Memo1.Create(*this, {4,  104, 213,  89}, kStatusFont);
    Memo1.Add("Status: ready");

    Label3.OnClick = [this](TObject* sender) { Label3Click(sender); };
    Button1.OnClick = [this](TObject* sender) { Button1Click(sender); };

    od1.Filter = {{"Ravmoor paq files (*.paq)", "*.paq"}};
    od1.FilterIndex = 1;
    od1.DefaultExt = "paq";
    od1.Options = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_ENABLESIZING;

    ActiveControl = &Button1;
}

TForm1::~TForm1() {
    DestroyHandle();
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::Button1Click(TObject* /*Sender*/) {
    TMemoStatus status(*this, Memo1);
    status.Clear();
    if (!od1.Execute()) return;
    ExtractArchive(od1.FileName, ArchiveFolder(od1.FileName), status);
}

void TForm1::Label3Click(TObject* /*Sender*/) {
    // Shown normally: a browser started hidden would be of no use. What the shell returns is
    // of no concern here; a failure leaves the tool as it was.
    ShellExecuteA(Application->Handle(), "open", kMakerUrl, nullptr, nullptr, SW_SHOWNORMAL);
}
