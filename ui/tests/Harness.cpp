// A test program on the desktop tool's start-up and error reporting. Its one argument picks
// what it does:
//   startfail  the main form raises EInOutError (code 5) while it is made
//   errors     a form with buttons whose handlers raise: "Abort" an abort error, "Error" an
//              EWriteError "Stream write error", "Empty" an error with no message
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "ui/Forms.h"

namespace {

const TFontInfo kFont{"MS Sans Serif", 11, false, clWindowText};

class TFailingForm : public TForm {
public:
    explicit TFailingForm(TApplication& application)
        : TForm(application, "TFailingForm", "Failing", 200, 100, kFont) {
        throw EInOutError(5);
    }
};

class TErrorForm : public TForm {
public:
    explicit TErrorForm(TApplication& application)
        : TForm(application, "TErrorForm", "Errors", 240, 40, kFont) {
        ActiveControl = &Abort;
        Abort.Create(*this, {4, 4, 70, 25}, "Abort", Font());
        Error.Create(*this, {84, 4, 70, 25}, "Error", Font());
        Empty.Create(*this, {164, 4, 70, 25}, "Empty", Font());
        Abort.OnClick = [](TObject*) { throw EAbort("Operation aborted"); };
        Error.OnClick = [](TObject*) { throw EWriteError("Stream write error"); };
        Empty.OnClick = [](TObject*) { throw Exception(""); };
    }
    ~TErrorForm() override { DestroyHandle(); }

    TButton Abort;
    TButton Error;
    TButton Empty;
};

std::string Mode() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string mode;
    if (args && count > 1) {
        for (const wchar_t* c = args[1]; *c; ++c) mode += static_cast<char>(*c);
    }
    LocalFree(args);
    return mode;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    const std::string mode = Mode();
    return RunMainBlock(instance, [&mode] {
        if (mode == "startfail") {
            TFailingForm form(*Application);
            Application->Run(form);
        } else {
            TErrorForm form(*Application);
            Application->Run(form);
        }
    });
}
