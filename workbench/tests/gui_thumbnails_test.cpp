// End-to-end tests of the workbench's thumbnail view: View > Thumbnails and back, thumbnails
// of the pictures on screen and placeholders for the rest, and a long list scrolled while the
// thumbnails are made.
#include <windows.h>

#include <commctrl.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/GuiDriver.h"
#include "support/TestSupport.h"

#include "WorkbenchGui.h"

namespace {

constexpr UINT kDetailsCommand = 1501, kThumbnailsCommand = 1502;
// The image list's placeholders, before the thumbnails' slots.
enum : int { kPendingImage, kDamagedImage, kPlainImage, kNoThumbnailImage, kFirstThumbnail };
constexpr int kSide = 96;  // a thumbnail's square at 96 dpi

int Scaled(int length) { return MulDiv(length, gui::TestDpi(), 96); }

bool Near(COLORREF c, COLORREF want) {
    return std::abs(GetRValue(c) - GetRValue(want)) < 40 && std::abs(GetGValue(c) - GetGValue(want)) < 40 &&
           std::abs(GetBValue(c) - GetBValue(want)) < 40;
}

// The image the list shows for an item, as the program gives it; -1 when it does not answer.
int ItemImage(const Program& program, HWND list, int item) {
    gui::RemoteBuffer remote(program, sizeof(LVITEMW));
    LVITEMW request{};
    request.mask = LVIF_IMAGE;
    request.iItem = item;
    request.iImage = -1;
    remote.Write(0, &request, sizeof request);
    DWORD_PTR ok = 0;
    if (!SendMessageTimeoutW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.Address()), SMTO_BLOCK,
                             gui::kSendTimeoutMs, &ok) ||
        !ok) {
        return -1;
    }
    remote.Read(0, &request, sizeof request);
    return request.iImage;
}

// Where an item's icon is, in the list's client area.
RECT IconRect(const Program& program, HWND list, int item) {
    gui::RemoteBuffer remote(program, sizeof(RECT));
    RECT rect{};
    rect.left = LVIR_ICON;
    remote.Write(0, &rect, sizeof rect);
    DWORD_PTR ok = 0;
    SendMessageTimeoutW(list, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(remote.Address()),
                        SMTO_BLOCK, gui::kSendTimeoutMs, &ok);
    remote.Read(0, &rect, sizeof rect);
    return rect;
}

bool ShowsIcons(HWND list) { return (GetWindowLongW(list, GWL_STYLE) & LVS_TYPEMASK) == LVS_ICON; }

// Whether the window handles a message within a few seconds (it is not stuck).
bool Answers(HWND window) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, 5000, &result) != 0;
}

// Types keys into the window as a user would: each of `keys` pressed in turn, those in `held`
// (Alt, Ctrl) held down around them.
void Type(HWND form, std::vector<WORD> held, std::vector<WORD> keys) {
    SetForegroundWindow(form);
    gui::WaitUntil([&] { return GetForegroundWindow() == form; });
    std::vector<INPUT> input;
    auto add = [&](WORD key, bool up) {
        INPUT one{};
        one.type = INPUT_KEYBOARD;
        one.ki.wVk = key;
        one.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        input.push_back(one);
    };
    for (WORD key : held) add(key, false);
    for (WORD key : keys) {
        add(key, false);
        add(key, true);
    }
    for (WORD key : held) add(key, true);
    SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
}

// Chooses View > Details or View > Thumbnails and waits until the list shows it.
bool ChooseView(const Workbench& program, bool thumbnails) {
    PostMessageW(program.form, WM_COMMAND, thumbnails ? kThumbnailsCommand : kDetailsCommand, 0);
    return gui::WaitUntil([&] { return ShowsIcons(program.list) == thumbnails; });
}

// A picture of one colour, as a member of w x h pixels.
std::string Solid(const GUID& container, int width, int height, COLORREF colour) {
    return gui::EncodePicture(container, width, height, [&](int, int) { return colour; });
}

const COLORREF kRed = RGB(230, 20, 20), kBlue = RGB(20, 40, 220), kGreen = RGB(20, 200, 40);

// Pictures (a wide red JPEG, a blue PNG), a damaged picture and a plain member.
struct ThumbnailArchive {
    void Save(const std::string& path) const {
        PaqWriter()
            .Add("readme.txt", "plain text")
            .AddImage("gfx\\red.jaz", Solid(GUID_ContainerFormatJpeg, 400, 200, kRed))
            .AddImage("gfx\\broken.jaz", Bytes("\xFF\xD8\xFF", 3) + PatternBytes(500, 9))
            .AddImage("gfx\\blue.jaz", Solid(GUID_ContainerFormatPng, 40, 30, kBlue))
            .Save(path);
    }
};
enum : int { kReadmeItem, kRedItem, kBrokenItem, kBlueItem };

TEST(Thumbnails, ViewMenuSwitchesBetweenDetailsAndThumbnailsKeepingTheSelection) {
    TempDir dir;
    ThumbnailArchive().Save(dir / "pictures.paq");
    Workbench program(Quoted(dir / "pictures.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("pictures.paq"));

    // The list is the default.
    EXPECT_FALSE(ShowsIcons(program.list));

    // View > Thumbnails from the keyboard: Alt+V, T.
    gui::SelectListItem(program, program.list, kBlueItem, true);
    Type(program.form, {VK_MENU}, {'V'});
    Type(program.form, {}, {'T'});
    ASSERT_TRUE(gui::WaitUntil([&] { return ShowsIcons(program.list); }));
    // The same members in the same order, each labelled with its file name; the selection stays.
    EXPECT_EQ(gui::ListCount(program.list), 4);
    EXPECT_EQ(gui::ListText(program, program.list, kRedItem, kName), L"red.jaz");
    EXPECT_EQ(gui::ListText(program, program.list, kReadmeItem, kName), L"readme.txt");
    EXPECT_EQ(program.Selected(), std::vector<int>{kBlueItem});
    EXPECT_TRUE(program.WaitForCaption(L"gfx\\blue.jaz"));  // the preview goes on beside it

    // The filter works on the thumbnails as on the list.
    EXPECT_TRUE(program.Filter(L"*.jaz", {L"red.jaz", L"broken.jaz", L"blue.jaz"}));
    EXPECT_TRUE(program.Filter(L"", {L"readme.txt", L"red.jaz", L"broken.jaz", L"blue.jaz"}));

    // And back: Alt+V, D.
    Type(program.form, {VK_MENU}, {'V'});
    Type(program.form, {}, {'D'});
    ASSERT_TRUE(gui::WaitUntil([&] { return !ShowsIcons(program.list); }));
    EXPECT_EQ(program.ShownRows()[kRedItem][kName], L"gfx\\red.jaz");
    EXPECT_EQ(program.Selected(), std::vector<int>{kBlueItem});
    program.CloseAndExpectExitCodeZero();
}

TEST(Thumbnails, PicturesShowThemselvesAndTheRestAPlaceholder) {
    TempDir dir;
    ThumbnailArchive().Save(dir / "pictures.paq");
    Workbench program(Quoted(dir / "pictures.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("pictures.paq"));
    SetForegroundWindow(program.form);
    ASSERT_TRUE(ChooseView(program, true));

    ASSERT_TRUE(gui::WaitUntil([&] {
        return ItemImage(program, program.list, kRedItem) >= kFirstThumbnail &&
               ItemImage(program, program.list, kBlueItem) >= kFirstThumbnail &&
               ItemImage(program, program.list, kBrokenItem) == kDamagedImage;
    })) << "images: " << ItemImage(program, program.list, kRedItem) << " " << ItemImage(program, program.list, kBlueItem)
        << " " << ItemImage(program, program.list, kBrokenItem);
    EXPECT_EQ(ItemImage(program, program.list, kReadmeItem), kPlainImage);
    EXPECT_NE(ItemImage(program, program.list, kRedItem), ItemImage(program, program.list, kBlueItem));

    // On screen: the red picture fills its square's width (shrunk to it, at this dpi), the
    // small blue one keeps its own size (never enlarged), and the damaged one is no picture.
    const RECT red = IconRect(program, program.list, kRedItem);
    const int redX = (red.left + red.right) / 2, redY = (red.top + red.bottom) / 2;
    const int reach = Scaled(kSide) * 2 / 5;
    ASSERT_TRUE(gui::WaitUntil([&] { return Near(gui::ScreenPixel(program.list, redX, redY), kRed); }))
        << "no red at " << redX << "," << redY;
    EXPECT_TRUE(Near(gui::ScreenPixel(program.list, redX - reach, redY), kRed));
    EXPECT_TRUE(Near(gui::ScreenPixel(program.list, redX + reach, redY), kRed));
    EXPECT_FALSE(Near(gui::ScreenPixel(program.list, redX, redY - reach), kRed));  // 2:1, centred

    const RECT blue = IconRect(program, program.list, kBlueItem);
    const int blueX = (blue.left + blue.right) / 2, blueY = (blue.top + blue.bottom) / 2;
    EXPECT_TRUE(Near(gui::ScreenPixel(program.list, blueX, blueY), kBlue));
    EXPECT_FALSE(Near(gui::ScreenPixel(program.list, blueX + 26, blueY), kBlue));
    EXPECT_FALSE(Near(gui::ScreenPixel(program.list, blueX, blueY + 21), kBlue));
    program.CloseAndExpectExitCodeZero();
}

TEST(Thumbnails, AnotherArchiveGetsItsOwnThumbnails) {
    TempDir dir;
    ThumbnailArchive().Save(dir / "pictures.paq");
    PaqWriter()
        .AddImage("gfx\\green.jaz", Solid(GUID_ContainerFormatJpeg, 200, 100, kGreen))
        .Add("readme.txt", "plain")
        .Save(dir / "other.paq");
    Workbench program(Quoted(dir / "pictures.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("pictures.paq"));
    SetForegroundWindow(program.form);
    ASSERT_TRUE(ChooseView(program, true));
    ASSERT_TRUE(gui::WaitUntil([&] { return ItemImage(program, program.list, kRedItem) >= kFirstThumbnail; }));

    // The same places now hold other members: none shows what the first archive's showed.
    gui::DropFiles(program, program.form, {dir / "other.paq"});
    ASSERT_TRUE(program.WaitForArchive("other.paq"));
    EXPECT_TRUE(ShowsIcons(program.list));  // the view stays
    EXPECT_EQ(ItemImage(program, program.list, 1), kPlainImage);
    ASSERT_TRUE(gui::WaitUntil([&] { return ItemImage(program, program.list, 0) >= kFirstThumbnail; }));
    const RECT green = IconRect(program, program.list, 0);
    EXPECT_TRUE(gui::WaitUntil([&] {
        return Near(gui::ScreenPixel(program.list, (green.left + green.right) / 2, (green.top + green.bottom) / 2),
                    kGreen);
    }));
    program.CloseAndExpectExitCodeZero();
}

TEST(Thumbnails, ScrollingThroughManyPicturesKeepsTheWindowAnswering) {
    // 600 pictures, each of its own colour, so that each thumbnail shows whose it is.
    constexpr int kCount = 600;
    auto colour = [](int i) { return RGB(40 + (i * 37) % 200, 40 + (i * 91) % 200, 40 + (i * 53) % 200); };
    TempDir dir;
    PaqWriter paq;
    for (int i = 0; i < kCount; ++i) {
        char name[32];
        snprintf(name, sizeof name, "gfx\\p%04d.jaz", i);
        paq.AddImage(name, Solid(GUID_ContainerFormatJpeg, 160, 120, colour(i)));
    }
    paq.Save(dir / "many.paq");
    Workbench program(Quoted(dir / "many.paq"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForArchive("many.paq"));
    SetForegroundWindow(program.form);
    ASSERT_TRUE(ChooseView(program, true));

    // Page by page to the end, as the scroll bar does, without waiting for the thumbnails:
    // the window takes every page at once.
    const int last = kCount - 1;
    RECT client{};
    GetClientRect(program.list, &client);
    int pages = 0;
    while (IconRect(program, program.list, last).bottom > client.bottom && pages < 400) {
        PostMessageW(program.list, WM_VSCROLL, SB_PAGEDOWN, 0);
        ASSERT_TRUE(Answers(program.form)) << "after " << pages << " pages";
        ++pages;
    }
    EXPECT_GT(pages, 3);
    // At the end, the last pictures come, each its own.
    ASSERT_TRUE(gui::WaitUntil([&] { return ItemImage(program, program.list, last) >= kFirstThumbnail; }));
    const RECT at = IconRect(program, program.list, last);
    EXPECT_TRUE(gui::WaitUntil([&] {
        return Near(gui::ScreenPixel(program.list, (at.left + at.right) / 2, (at.top + at.bottom) / 2), colour(last));
    }));
    // And back at the top, so do the first.
    for (pages = 0; IconRect(program, program.list, 0).top < 0 && pages < 400; ++pages) {
        PostMessageW(program.list, WM_VSCROLL, SB_PAGEUP, 0);
        ASSERT_TRUE(Answers(program.form)) << "after " << pages << " pages up";
    }
    ASSERT_TRUE(gui::WaitUntil([&] { return ItemImage(program, program.list, 0) >= kFirstThumbnail; }));
    const RECT first = IconRect(program, program.list, 0);
    EXPECT_TRUE(gui::WaitUntil([&] {
        return Near(gui::ScreenPixel(program.list, (first.left + first.right) / 2, (first.top + first.bottom) / 2),
                    colour(0));
    }));
    program.CloseAndExpectExitCodeZero();
}

}  // namespace
