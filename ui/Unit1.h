// The main window: a framed heading of three lines, the "Open" button that unpacks an
// archive chosen in the open dialog, and the status list in which the run reports. Each
// window message goes to a small On... handler; a run goes on a background job, which posts
// its new lines and its end back to the window.
#pragma once

#include <windows.h>

#include <commdlg.h>
#include <shellapi.h>

#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "platform/BackgroundJob.h"
#include "platform/StatusSink.h"
#include "ui/WindowMetrics.h"

struct TRunTotals;

class TForm1 : private TStatusSink {
public:
    // Makes the window, hidden, owned by the application window app; its layout and fonts
    // are scaled once, to the dpi of the screen it opens on.
    explicit TForm1(HWND app);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND Handle() const { return handle_; }
    // Shows the window centred on the desktop, with the focus on the button.
    void Show(int showCommand);
    // From the start of a run until the last archive given is done. Meanwhile the message
    // loop drops clicks and keys, drops are ignored, and closing the window only stops the
    // run (it closes once the run has ended).
    bool Busy() const { return busy_; }

    // Empties the status list, asks for an archive and unpacks it.
    void Button1Click();
    // Opens the maker's web address in the user's browser.
    void Label3Click();
    // Unpacks each archive into its own folder, one after the other, as if each had been
    // chosen in the open dialog: the list is emptied first, and a failure is shown in the
    // error box before the next archive begins. Used for dropped files and the command line;
    // archives given during a run are taken after it.
    void Unpack(const std::vector<std::string>& archives);
    // One archive, as a full path in UTF-8 (so that any name works, whatever the ANSI code
    // page holds), unpacked into the folder given (which exists) rather than its own.
    struct TQueued {
        std::string archive;
        std::string folder;  // full path in UTF-8, ending in a separator; empty: the archive's
    };
    void Unpack(const std::vector<TQueued>& runs);
    // What another start of the program hands over (WM_COPYDATA with this tag): its runs, as
    // pairs of NUL-ended archive and folder names in UTF-8.
    static constexpr ULONG_PTR kHandOverTag = 0x52415655;  // "RAVU"
    // The window's class and title, by which another start of the program finds it.
    static constexpr const char* kClassName = "TForm1";
    static constexpr const char* kCaption = "\"Ravmoor\" Unpacker";
    static std::string HandOverData(const std::vector<TQueued>& runs);

    HWND Bevel1 = nullptr;   // etched frame around the three labels
    HWND Label1 = nullptr;   // title line
    HWND Label2 = nullptr;   // credits line
    HWND Label3 = nullptr;   // the maker's web address; a click opens it
    HWND Button1 = nullptr;  // "Open"
    HWND Memo1 = nullptr;    // the status list
    OPENFILENAMEA od1{};     // asks for the archive

private:
    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    bool OnCreate();
    void OnCommand(HWND control, int code);
    HBRUSH OnCtlColor(HWND control, HDC dc);
    bool OnSetCursor(HWND over, int hitTest);
    void OnNextDlgCtl(WPARAM wParam, LPARAM lParam);
    void OnActivate(int state, bool minimized);
    void OnDropFiles(HDROP drop);
    bool OnCopyData(const COPYDATASTRUCT* data);
    void OnClose();
    void OnDestroy();
    void OnRunLine();
    void OnTimer();
    void OnRunDone();

    HWND CreateControl(int id, const char* windowClass, const char* text, DWORD style, DWORD exStyle, int left, int top,
                       int width, int height, HFONT font);
    void DeleteFonts();
    int Scale(int length) const { return Scaled(length, dpi_); }
    void RestoreFocus();
    void StartNextRun();
    void ShowNewLines();
    void ShowError(const std::exception& error);

    // Called on the run's thread.
    void Clear() override;
    void Add(const std::string& line) override;
    // A line "Warning: ..." for the bytes the run passed over, if any (see PassedOverWarning).
    void AddPassedOver(const TRunTotals& totals, bool walked);

    HWND handle_ = nullptr;
    bool made_ = false;  // the window was made whole; its end is then the program's
    HWND app_;
    UINT dpi_;
    HFONT windowFont_ = nullptr;
    HFONT headingFont_ = nullptr;
    HFONT statusFont_ = nullptr;
    std::exception_ptr createError_;
    HWND lastFocus_ = nullptr;
    char od1FileName_[MAX_PATH + 1] = "";

    // The runs: the archives still to do, and the one in the background.
    bool busy_ = false;
    bool closeRequested_ = false;
    std::deque<TQueued> queue_;
    DWORD lastShown_ = 0;     // when new lines last went into the list
    DWORD lastShowCost_ = 0;  // how long that took, painting included (ms)
    // Lines the run has added and the list does not show yet, each ending in "\r\n".
    TGuarded<std::string> pending_;
    // The run under way. Closing the window asks it to stop: it stops inside the member it is
    // writing, which is removed, as an interrupt stops the command line. Its failure is given
    // back with its end. Last, so that it ends before what it uses goes.
    TBackgroundJob run_;
};

extern TForm1* Form1;

// The maker's web address, set when the tool is built.
extern const char* const kMakerUrl;
