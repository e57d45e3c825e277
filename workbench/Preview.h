// The workbench's preview of one member: what is decoded from its bytes on the preview's job
// (TPreview, no window code beyond the picture's decoding), and the pane that shows it
// (TPreviewPane: a caption, the picture drawn scaled to fit, or an edit holding text, a hex
// view or the message of a member that cannot be shown).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "paq/MemberNames.h"
#include "workbench/WorkbenchModel.h"

struct TPreview {
    enum class TKind { kNone, kPicture, kText, kHex, kMessage };
    TKind kind = TKind::kNone;
    std::wstring caption;  // the member's name and what is shown of it
    std::wstring text;     // kText, kMessage: the edit's text
    std::string bytes;     // kHex: the bytes shown, laid out for the pane's width
    // kPicture: its size, and its pixels as made to fit the pane (32-bit BGR, top row first).
    int width = 0, height = 0;
    int shownWidth = 0, shownHeight = 0;
    std::vector<uint8_t> pixels;
};

// A picture's size made to fit room, its sides in proportion; never larger than it is.
SIZE FitInside(int width, int height, SIZE room);
// Bytes of Windows-1252 as text for an edit: every line end as CR LF.
std::wstring TextOf1252(std::string_view bytes);
// The hex view of bytes: per line of perLine (a multiple of 8), the offset, the bytes in hex
// (a gap after each eight), and the bytes as characters (a dot for those that show none).
std::wstring HexView(std::string_view bytes, int perLine = 16);
// Bytes of UTF-8 as text for an edit, as TextOf1252 (a byte-order mark left out; a sequence
// cut at the end dropped).
std::wstring TextOfUtf8(std::string_view bytes);

// Makes a member's preview from its bytes as read for it: a picture decoded and made to fit
// room, a text, a hex view, or the message of the error that reading it raised. Runs on the
// preview's job; never raises.
TPreview MakePreview(const TMemberInfo& member, const TMemberBytes& read, SIZE room);

// The pane: a child window of its own class, its caption at the top and the member below.
class TPreviewPane {
public:
    TPreviewPane() = default;
    TPreviewPane(const TPreviewPane&) = delete;
    TPreviewPane& operator=(const TPreviewPane&) = delete;

    // Makes the pane as a child of parent with the given id; false when it cannot be made.
    bool Create(HWND parent, int id);
    HWND Window() const { return pane_; }
    // The part of the pane the keyboard can go to (the text or hex view shown, to scroll and
    // copy from); none when it shows a picture or nothing.
    HWND FocusStop() const;
    // The view that shows a text (hidden when the pane shows something else).
    HWND TextView() const { return text_; }
    // The fonts of the caption and text, and of the hex view (owned by the caller).
    void SetFonts(HFONT font, HFONT fixed);
    // Shows a preview in place of what was shown (kNone: the hint to select a member).
    void Show(TPreview preview);
    // Lays the pane's parts out again (after a move or a change of font).
    void Layout();
    // The room a picture has in the pane.
    SIZE PictureRoom() const;
    // Whether the picture shown was made for another size of the pane (it is shown stretched
    // until it is made again).
    bool PictureNeedsRemaking() const;
    // A picture at its own size (scrolled in the pane), else made to fit the pane. A click on
    // the picture asks the parent to toggle it (WM_COMMAND IDM_ZOOM).
    void SetActualSize(bool actual);
    bool ActualSize() const { return actualSize_; }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Paint();
    RECT PictureRect() const;  // where the picture goes, scaled to fit, never enlarged
    SIZE ViewRoom() const;     // the room below the caption
    void ShowHex();            // the hex view laid out for the pane's width
    void UpdateScrollBars();
    void Scroll(int bar, int code);

    HWND pane_ = nullptr, caption_ = nullptr, text_ = nullptr, hex_ = nullptr;
    HFONT font_ = nullptr, fixed_ = nullptr;
    TPreview shown_;
    int captionHeight_ = 0;
    bool actualSize_ = false;
    int hexPerLine_ = 0;       // of the hex view shown; 0: none
    POINT scroll_{0, 0};       // the picture's scrolled offset at its own size
    bool updatingBars_ = false;
};
