/*
 * Turns a member's bytes into something to look at and shows it in a child window. MakePreview
 * chooses between picture, text, hex and message and touches no window, so it can run on a job;
 * its result goes by value to Show, which fills one of two edits or leaves the picture to Paint. A
 * picture's pixels are made for one room, so after a resize or a zoom PictureNeedsRemaking tells
 * whether a new preview, made with PictureRoom, is due. Create has to succeed before the pane's
 * other methods are used, since they work on its windows.
 */
#include "workbench/Preview.h"

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/FileSystem.h"
#include "platform/win32/Com.h"
#include "platform/win32/WinText.h"
#include "ui/WindowMetrics.h"
#include "workbench/Habits.h"
#include "workbench/Numbers.h"
#include "workbench/TextFind.h"
#include "WorkbenchIds.h"

namespace {

constexpr wchar_t kPaneClass[] = L"RavmoorPreview";
enum : int { kCaptionId = 1, kTextId, kHexId };

// Decodes a picture (any format the imaging component knows: JPEG, PNG, BMP...) from memory
// and makes it fit room (never enlarged), averaging the pixels each new pixel covers (a box
// filter: sharper than dropping pixels). The decoded rows are read a few at a time, so no
// copy of the whole picture is made beside the decoder's own. Returns the failing call's
// result, S_OK when done.
HRESULT DecodePicture(std::string_view bytes, SIZE room, TPreview& preview) {
    // COM and the imaging factory for this picture: each preview is made on a job of its own.
    // (Objects with destructors kept per thread are not used: they are torn down unreliably
    // when such a thread ends.)
    const TComScope com;
    // RPC_E_CHANGED_MODE means that COM already runs on this thread in another threading mode; it
    // can be used all the same, so that failure counts as success.
    HRESULT hr = com.hr == RPC_E_CHANGED_MODE ? S_OK : com.hr;
    TCom<IWICImagingFactory> factoryHolder;
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factoryHolder));
    }
    IWICImagingFactory* factory = factoryHolder.get();
    TCom<IWICStream> stream;
    if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) {
        // The stream reads straight from this memory and makes no copy, so bytes must stay alive
        // and unchanged until decoding is over. The cast is there because the parameter is not
        // const.
        hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                          static_cast<DWORD>(bytes.size()));
    }
    TCom<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(hr)) {
        // Asking every decoder whether it knows the picture takes long: a JPEG (what the
        // pictures nearly always are) goes to its own decoder at once.
        const bool jpeg = bytes.size() > 3 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0;
        // E_FAIL for anything but a JPEG sends it to the general search below, the same way as a
        // JPEG that its own decoder refuses.
        HRESULT direct = jpeg ? factory->CreateDecoder(GUID_ContainerFormatJpeg, nullptr, &decoder) : E_FAIL;
        if (SUCCEEDED(direct)) direct = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
        if (FAILED(direct)) {
            // The failed attempt may have left a decoder here and moved the stream's position, so
            // both are put back before the search starts from the first byte.
            decoder.Reset();
            const LARGE_INTEGER zero{};
            hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
            if (SUCCEEDED(hr)) {
                hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
            }
        }
    }
    TCom<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
    UINT width = 0, height = 0;
    if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
    // A side of zero would lead to a division by zero in the edges below. The upper limit, 65,536
    // with that value still allowed, keeps a row at 262,144 bytes or less.
    if (SUCCEEDED(hr) && (width == 0 || height == 0 || width > 1u << 16 || height > 1u << 16)) {
        hr = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    }
    WICPixelFormatGUID format{};
    if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&format);
    // A JPEG's own 24-bit BGR is read as it is; anything else as 32-bit premultiplied BGRA.
    IWICBitmapSource* source = frame.get();
    UINT bytesPerPixel = 3;
    TCom<IWICFormatConverter> converter;
    // Premultiplied colours make a transparent pixel count as black in the averages, whatever
    // colour is stored under it. The alpha byte itself is stepped over and not summed.
    if (SUCCEEDED(hr) && format != GUID_WICPixelFormat24bppBGR) {
        bytesPerPixel = 4;
        hr = factory->CreateFormatConverter(&converter);
        if (SUCCEEDED(hr)) {
            hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                       0.0, WICBitmapPaletteTypeCustom);
        }
        // This may be null when creating the converter failed; the return below comes before
        // source is used.
        source = converter.get();
    }
    if (FAILED(hr)) return hr;

    const SIZE shown = FitInside(static_cast<int>(width), static_cast<int>(height), room);
    const int w = static_cast<int>(shown.cx), h = static_cast<int>(shown.cy);
    // edges[x] is the first source column of shown column x, and edges[w] is the full width, hence
    // one entry more than columns. 1,000 columns shown in 300 give 0, 3, 6, 10, so the first three
    // boxes are 3, 3 and 4 wide. As a picture is not enlarged, no box is empty.
    std::vector<int> edges(static_cast<size_t>(w) + 1);
    for (int x = 0; x <= w; ++x) edges[x] = static_cast<int>(int64_t(x) * width / w);
    const UINT stride = width * bytesPerPixel;
    std::vector<uint8_t> rows;
    std::vector<uint32_t> sums(size_t(w) * 3);
    preview.pixels.assign(size_t(w) * h * 4, 0);
    for (int y = 0; y < h; ++y) {
        // The rows' boxes are cut as the columns' are: with 1,000 rows shown in 300, y = 2 covers
        // source rows 6 to 9. The product is taken in 64 bits before the division.
        const int top = static_cast<int>(int64_t(y) * height / h);
        const int bottom = std::max(top + 1, static_cast<int>(int64_t(y + 1) * height / h));
        rows.resize(size_t(stride) * (bottom - top));
        const WICRect strip{0, top, static_cast<INT>(width), bottom - top};
        // Copies just this strip, in source pixels at full width. The strips follow each other
        // from top to bottom, so the decoder is not asked to go back.
        hr = source->CopyPixels(&strip, stride, static_cast<UINT>(rows.size()), rows.data());
        if (FAILED(hr)) return hr;
        std::fill(sums.begin(), sums.end(), 0u);
        for (int row = 0; row < bottom - top; ++row) {
            const uint8_t* p = rows.data() + size_t(row) * stride;
            for (int x = 0; x < w; ++x) {
                uint32_t* sum = &sums[size_t(x) * 3];
                // p is not reset between boxes: the edges join without gaps, so it walks the row
                // once from its first pixel to its last.
                for (int i = edges[x]; i < edges[x + 1]; ++i, p += bytesPerPixel) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
        }
        uint8_t* q = preview.pixels.data() + size_t(y) * w * 4;
        for (int x = 0; x < w; ++x, q += 4) {
            const uint32_t count = uint32_t(bottom - top) * uint32_t(std::max(1, edges[x + 1] - edges[x]));
            // The sum of a channel divided by the pixels in the box, rounded down; a box of 3 by 4
            // divides by 12. The fourth byte keeps the 0 it was given by assign, and drawing as
            // BI_RGB ignores it.
            for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>(sums[size_t(x) * 3 + c] / count);
        }
    }
    // The source's own size is kept beside the shown one: the caption names it, and FitInside
    // needs it to work out the size for another room.
    preview.width = static_cast<int>(width);
    preview.height = static_cast<int>(height);
    preview.shownWidth = w;
    preview.shownHeight = h;
    return S_OK;
}

std::wstring Bytes(uint64_t bytes) { return WideFromUtf8(UserNumbers().Counted(bytes, "byte", "bytes")); }

// "readme.txt - text", "readme.txt - text, the first 64 KB of 70,000 bytes".
std::wstring Caption(const std::wstring& name, const wchar_t* what, int64_t shown, uint32_t length) {
    std::wstring caption = name + L" \u2013 " + what;
    // shown may be less than the whole either because the read stopped early or because the caller
    // cut the bytes for the hex view; the caption words both alike.
    if (shown < int64_t(length)) {
        caption += L", the first " + std::to_wstring(shown / 1024) + L" KB of " + Bytes(length);
    } else {
        caption += L", " + Bytes(length);
    }
    return caption;
}

}  // namespace

SIZE FitInside(int width, int height, SIZE room) {
    // A room without area, as in a pane not yet laid out, counts as one pixel, so the result is
    // usable as a size.
    const int roomX = std::max<int>(1, room.cx), roomY = std::max<int>(1, room.cy);
    if (width <= roomX && height <= roomY) return {width, height};
    // Scaled to fit, its sides in their proportion.
    if (int64_t(width) * roomY > int64_t(height) * roomX) {
        // The side that is tighter fills the room and the other follows. 1,000 x 500 in 300 x 300
        // gives 300 x 150, while 10,000 x 10 would give a height of 0, which is raised to 1. The
        // products are compared in 64 bits so that large sides don't overflow.
        return {roomX, std::max(1, static_cast<int>(int64_t(height) * roomX / width))};
    }
    return {std::max(1, static_cast<int>(int64_t(width) * roomY / height)), roomY};
}

namespace {

// A text for an edit, which breaks lines at CR LF only: a lone LF or CR becomes one.
std::wstring WithEditLineEnds(const std::wstring& wide) {
    std::wstring text;
    // Room for some added characters, one in 32, so that a text with lone line ends seldom has to
    // move while it grows.
    text.reserve(wide.size() + wide.size() / 32);
    for (size_t i = 0; i < wide.size(); ++i) {
        const wchar_t c = wide[i];
        if (c == L'\r') {
            text += L"\r\n";
            // The LF of a pair is consumed with its CR, so CR LF stays one line end, while LF CR
            // gives two.
            if (i + 1 < wide.size() && wide[i + 1] == L'\n') ++i;
        } else if (c == L'\n') {
            text += L"\r\n";
        } else {
            text += c;
        }
    }
    return text;
}

std::wstring Decoded(UINT codePage, std::string_view bytes) {
    std::wstring wide;
    // Windows treats a length of 0 as an error, so empty input skips the calls. The first call
    // measures, the second writes; if measuring fails, the length is 0 and the result stays empty.
    // With flags 0, invalid bytes don't make the call fail.
    if (!bytes.empty()) {
        const int length = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        wide.resize(static_cast<size_t>(std::max(length, 0)));
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
    }
    return wide;
}


}  // namespace

std::wstring TextOf1252(std::string_view bytes) { return WithEditLineEnds(Decoded(1252, bytes)); }

std::wstring TextOfUtf8(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // A sequence cut at the end (the bytes read were the start of the member) is left out.
    size_t start = bytes.size();
    // Steps back over at most three continuation bytes, the most that can follow a lead byte, so
    // that bytes[start - 1] is where the last sequence would begin.
    while (start > 0 && bytes.size() - start < 3 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80) {
        --start;
    }
    if (start > 0) {
        const unsigned char lead = static_cast<unsigned char>(bytes[start - 1]);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Compares the length the lead byte announces with the bytes there are. For 61 E2 82, E2
        // announces 3 but 2 are left, so just 61 remains; with AC after them the sequence is
        // complete and kept. ASCII and stray continuation bytes count as length 1 and are left to
        // the decoder.
        if (length > bytes.size() - (start - 1)) bytes = bytes.substr(0, start - 1);
    }
    return WithEditLineEnds(Decoded(CP_UTF8, bytes));
}

std::wstring HexView(std::string_view bytes, int perLine) {
    // Rounds down to a multiple of 8, with 8 as the least: 20 becomes 16 and 5 becomes 8. This
    // also keeps the loop below from standing still on a step of 0.
    const size_t step = static_cast<size_t>(std::max(8, perLine / 8 * 8));
    std::wstring view;
    view.reserve((bytes.size() / step + 1) * static_cast<size_t>(HexLineLength(static_cast<int>(step)) + 2));
    for (size_t line = 0; line < bytes.size(); line += step) {
        wchar_t part[16];
        swprintf(part, 16, L"%08zX ", line);
        view += part;
        std::string shown;
        for (size_t i = line; i < line + step; ++i) {
            if (i > line && (i - line) % 8 == 0) view += L' ';
            if (i < bytes.size()) {
                const unsigned char c = static_cast<unsigned char>(bytes[i]);
                swprintf(part, 16, L" %02X", c);
                view += part;
                // Characters that would upset the column become dots: control codes, DEL, the five
                // values Windows-1252 leaves unassigned, the no-break space and the soft hyphen.
                shown += (c >= 0x20 && c != 0x7F && c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D &&
                          c != 0xA0 && c != 0xAD)
                             ? static_cast<char>(c)
                             : '.';
            } else {
                // Blanks as wide as a byte's " XX" fill up a short last line, so its characters
                // start in the same column as those above. With 20 bytes at 16 a line, the second
                // line has 4 bytes and 12 blanks.
                view += L"   ";
            }
        }
        // Line ends were turned into dots above, so the conversion adds none and the line stays
        // one line.
        view += L"  " + TextOf1252(shown) + L"\r\n";
    }
    return view;
}

TPreview MakePreview(const TMemberInfo& member, const TMemberBytes& read, SIZE room) {
    TPreview preview;
    // A stopped read gives an empty preview of kind kNone, even when an error was recorded too.
    if (read.stopped) return preview;
    const std::wstring name = WideFromUtf8(DisplayName(member.name));
    if (!read.error.empty()) {
        preview.kind = TPreview::TKind::kMessage;
        preview.caption = name + L" \u2013 cannot be shown";
        preview.text = WideFromUtf8(read.error);
        return preview;
    }
    // The copies and pixel buffers made here can be large. When memory runs out, the handler drops
    // what was made so far and gives a message in its place.
    try {
        const std::string_view got(read.bytes);
        if (member.image) {
            const HRESULT hr = DecodePicture(got, room, preview);
            if (SUCCEEDED(hr)) {
                preview.kind = TPreview::TKind::kPicture;
                preview.caption = name + L" \u2013 picture, " + std::to_wstring(preview.width) + L" \u00d7 " +
                                  std::to_wstring(preview.height);
                return preview;
            }
            // Inflated, yet no picture the system can decode: its start as hex.
            wchar_t code[16];
            swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
            preview.kind = TPreview::TKind::kHex;
            preview.caption = name + L" \u2013 no picture the system can decode (" + code + L"), its start";
            // The raw bytes are handed over rather than a finished hex text, because the number of
            // bytes a line depends on the pane's width and font, which are not known here.
            preview.bytes = std::string(got.substr(0, kPreviewHexBytes));
            return preview;
        }
        const int64_t shown = static_cast<int64_t>(got.size());
        // UTF-8 where the bytes are UTF-8 beyond ASCII, else Windows-1252; the caption says which.
        const TTextEncoding encoding = TextEncodingOf(got, shown < int64_t(member.length));
        const bool utf8 = encoding == TTextEncoding::kUtf8;
        if (utf8 ? LooksLikeUtf8Text(got) : LooksLikeText(got)) {
            preview.kind = TPreview::TKind::kText;
            const std::wstring what = L"text in " + WideFromUtf8(EncodingName(encoding));
            preview.caption = Caption(name, what.c_str(), shown, member.length);
            preview.text = utf8 ? TextOfUtf8(got) : TextOf1252(got);
        } else {
            // The caption is given the length after this cut, so it names what the hex view holds
            // and not what was read.
            const int64_t hex = std::min(shown, kPreviewHexBytes);
            preview.kind = TPreview::TKind::kHex;
            preview.caption = Caption(name, L"binary", hex, member.length);
            preview.bytes = std::string(got.substr(0, static_cast<size_t>(hex)));
        }
    } catch (const std::bad_alloc&) {
        preview = TPreview{};
        preview.kind = TPreview::TKind::kMessage;
        preview.caption = name + L" \u2013 cannot be shown";
        preview.text = WideFromUtf8(CurrentErrorMessage());
    }
    return preview;
}

// ---- the pane -----------------------------------------------------------------------------

bool TPreviewPane::Create(HWND parent, int id) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    // The class is registered once per process; a further pane finds it here and goes straight on
    // to making its window.
    if (!GetClassInfoExW(instance, kPaneClass, &cls)) {
        cls.lpfnWndProc = Proc;
        cls.hInstance = instance;
        cls.hCursor = LoadCursor(nullptr, IDC_ARROW);
        cls.lpszClassName = kPaneClass;
        if (!RegisterClassExW(&cls)) return false;
    }
    // Passes this for Proc to store at WM_NCCREATE. WS_CLIPCHILDREN keeps Paint, which copies the
    // whole client area, from drawing over the caption and the edits.
    pane_ = CreateWindowExW(WS_EX_CLIENTEDGE, kPaneClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0,
                            parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
    if (!pane_) return false;
    auto child = [&](const wchar_t* cls, DWORD style, int childId) {
        return CreateWindowExW(0, cls, L"", WS_CHILD | style, 0, 0, 0, 0, pane_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(childId)), instance, nullptr);
    };
    // SS_NOPREFIX shows an ampersand in a name as it is instead of underlining the next letter.
    caption_ = child(L"STATIC", WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS | SS_CENTERIMAGE, kCaptionId);
    const DWORD edit = ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | ES_NOHIDESEL;
    // Without ES_AUTOHSCROLL this edit wraps long lines at its width; the hex edit has it, so its
    // columns stay whole and scroll sideways. Neither starts visible: Show decides which one is.
    text_ = child(L"EDIT", edit, kTextId);
    hex_ = child(L"EDIT", edit | WS_HSCROLL | ES_AUTOHSCROLL, kHexId);
    if (!caption_ || !text_ || !hex_) return false;
    // A limit of 0 asks the edit for the largest it supports.
    for (HWND box : {text_, hex_}) SendMessageW(box, EM_SETLIMITTEXT, 0, 0);
    Show(TPreview{});
    return true;
}

HWND TPreviewPane::FocusStop() const {
    for (HWND box : {text_, hex_}) {
        // IsWindowVisible also looks at the parents, so a pane that is itself hidden offers no
        // focus stop.
        if (box && IsWindowVisible(box)) return box;
    }
    return nullptr;
}

void TPreviewPane::SetFonts(HFONT font, HFONT fixed) {
    font_ = font;
    fixed_ = fixed;
    hexPerLine_ = 0;  // laid out again for the new font
    SendMessageW(caption_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    SendMessageW(hex_, WM_SETFONT, reinterpret_cast<WPARAM>(fixed), TRUE);
    // The caption's height and the bytes that fit a hex line both follow from the fonts, so the
    // layout comes after they are set.
    Layout();
}

void TPreviewPane::Show(TPreview preview) {
    shown_ = std::move(preview);
    using K = TPreview::TKind;
    const K kind = shown_.kind;
    SetWindowTextW(caption_, kind == K::kNone ? L"Select a member to see it here" : shown_.caption.c_str());
    // The edit that shows text gets it first, then the other goes: never a blank moment.
    HWND box = kind == K::kHex ? hex_ : (kind == K::kText || kind == K::kMessage) ? text_ : nullptr;
    // Forgets the old line width, or ShowHex would return early and leave the last member's bytes
    // standing when the same number fits a line.
    hexPerLine_ = 0;
    scroll_ = POINT{0, 0};
    if (box == hex_) {
        ShowHex();
        // SW_SHOWNA shows the edit without activating it, so a preview that arrives does not take
        // the activation from the window in use.
        ShowWindow(box, SW_SHOWNA);
    } else if (box) {
        SetWindowTextW(box, shown_.text.c_str());
        ShowWindow(box, SW_SHOWNA);
    }
    for (HWND other : {text_, hex_}) {
        if (other != box) {
            ShowWindow(other, SW_HIDE);
            SetWindowTextW(other, L"");
        }
    }
    // shown_.bytes is kept, unlike the text, because ShowHex lays it out again when the width
    // changes.
    shown_.text.clear();  // the edit holds it now
    UpdateScrollBars();
    InvalidateRect(pane_, nullptr, FALSE);
}

// The hex view with as many bytes a line as its edit's width holds, laid out again only when
// that number changes.
void TPreviewPane::ShowHex() {
    // Layout calls this whatever is shown, so other kinds leave here with the hex edit untouched.
    if (shown_.kind != TPreview::TKind::kHex) return;
    RECT room{};
    // The formatting rectangle is the part of the edit that text can use, without its borders and
    // scroll bar.
    SendMessageW(hex_, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
    const TEXTMETRICW metrics =
        FontMetrics(hex_, fixed_ ? fixed_ : static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT)));
    const int columns = (room.right - room.left) / std::max<int>(1, metrics.tmAveCharWidth);
    const int perLine = HexBytesPerLine(columns);
    // Besides saving work, this keeps the scroll position and the selection, which setting the
    // text would reset.
    if (perLine == hexPerLine_) return;
    hexPerLine_ = perLine;
    SetWindowTextW(hex_, HexView(shown_.bytes, perLine).c_str());
}

void TPreviewPane::SetActualSize(bool actual) {
    // Changes how the picture is placed but not its pixels: those at hand are drawn stretched
    // until a preview made for the new PictureRoom is passed to Show.
    actualSize_ = actual;
    scroll_ = POINT{0, 0};
    UpdateScrollBars();
    InvalidateRect(pane_, nullptr, FALSE);
}

// Scroll bars on the pane while a picture is shown at its own size and larger than the room.
void TPreviewPane::UpdateScrollBars() {
    // Showing or hiding a bar changes the client area, which sends WM_SIZE and so comes back here
    // through Layout; the flag ends that round at once.
    if (updatingBars_) return;
    updatingBars_ = true;
    const bool scrolls = actualSize_ && shown_.kind == TPreview::TKind::kPicture && shown_.shownWidth > 0;
    if (!scrolls) {
        ShowScrollBar(pane_, SB_BOTH, FALSE);
    } else {
        // Twice: a bar shown on one side takes room from the other.
        for (int pass = 0; pass < 2; ++pass) {
            const SIZE room = ViewRoom();
            // Keeps the offset within the picture: 1,000 columns in a room of 400 allow 0 to 600.
            // Where the picture is smaller than the room, the negative limit becomes 0.
            scroll_.x = std::max(0L, std::min(scroll_.x, static_cast<LONG>(shown_.shownWidth - room.cx)));
            scroll_.y = std::max(0L, std::min(scroll_.y, static_cast<LONG>(shown_.shownHeight - room.cy)));
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
            // The range ends at the last pixel, so Windows hides the bar once the page covers it:
            // a picture of 1,000 in a room of 1,000 gets none.
            info.nMax = shown_.shownWidth - 1;
            info.nPage = static_cast<UINT>(std::max<LONG>(0, room.cx));
            info.nPos = scroll_.x;
            SetScrollInfo(pane_, SB_HORZ, &info, TRUE);
            info.nMax = shown_.shownHeight - 1;
            info.nPage = static_cast<UINT>(std::max<LONG>(0, room.cy));
            info.nPos = scroll_.y;
            SetScrollInfo(pane_, SB_VERT, &info, TRUE);
        }
    }
    updatingBars_ = false;
}

void TPreviewPane::Scroll(int bar, int code) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (!GetScrollInfo(pane_, bar, &info)) return;
    // A line is a tenth of the visible part, but at least 8 pixels: 40 in a room of 400.
    const int line = std::max(8, static_cast<int>(info.nPage) / 10);
    int pos = info.nPos;
    switch (code) {
        case SB_LINEUP: pos -= line; break;
        case SB_LINEDOWN: pos += line; break;
        case SB_PAGEUP: pos -= static_cast<int>(info.nPage); break;
        case SB_PAGEDOWN: pos += static_cast<int>(info.nPage); break;
        case SB_THUMBTRACK:
        // The position comes from GetScrollInfo in 32 bits; the one in the message's wParam has
        // just 16 and is not used.
        case SB_THUMBPOSITION: pos = info.nTrackPos; break;
        case SB_TOP: pos = info.nMin; break;
        case SB_BOTTOM: pos = info.nMax; break;
        default: return;
    }
    // The last position still fills the page: a range up to 999 with a page of 400 ends at 600.
    // That also brings SB_BOTTOM, which starts from nMax, to the right place.
    pos = std::max(info.nMin, std::min(pos, info.nMax - static_cast<int>(info.nPage) + 1));
    (bar == SB_HORZ ? scroll_.x : scroll_.y) = std::max(0, pos);
    SetScrollPos(pane_, bar, pos, TRUE);
    InvalidateRect(pane_, nullptr, FALSE);
}

void TPreviewPane::Layout() {
    RECT client{};
    GetClientRect(pane_, &client);
    const TEXTMETRICW metrics =
        FontMetrics(pane_, font_ ? font_ : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    const int pad = metrics.tmAveCharWidth / 2 + 2;
    captionHeight_ = metrics.tmHeight + 2 * pad;
    MoveWindow(caption_, pad, 0, std::max(0, static_cast<int>(client.right) - 2 * pad), captionHeight_, TRUE);
    const int height = std::max(0, static_cast<int>(client.bottom) - captionHeight_);
    // Both edits are placed, hidden or not, so Show can switch between them without a new layout.
    for (HWND box : {text_, hex_}) MoveWindow(box, 0, captionHeight_, client.right, height, TRUE);
    // Comes after the edits are moved, since it reads the hex edit's new width; the scroll bars
    // then follow from the new caption height and client area.
    ShowHex();
    UpdateScrollBars();
    InvalidateRect(pane_, nullptr, FALSE);
}

SIZE TPreviewPane::ViewRoom() const {
    RECT client{};
    GetClientRect(pane_, &client);
    return {std::max(1, static_cast<int>(client.right)), std::max(1, static_cast<int>(client.bottom) - captionHeight_)};
}

SIZE TPreviewPane::PictureRoom() const {
    // At its own size, up to a bound that keeps its pixels in memory within reason.
    if (actualSize_) return {8192, 8192};
    const SIZE room = ViewRoom();
    // Four pixels less leave a margin of two on each side of a picture that fills the room.
    return {std::max(1L, room.cx - 4), std::max(1L, room.cy - 4)};
}

bool TPreviewPane::PictureNeedsRemaking() const {
    if (shown_.kind != TPreview::TKind::kPicture) return false;
    // Compares the resulting sizes, not the rooms, so many resizes need no new decoding: 1,000 x
    // 500 is 300 x 150 in a room of 300 x 300 and in one of 300 x 400.
    const SIZE size = FitInside(shown_.width, shown_.height, PictureRoom());
    return size.cx != shown_.shownWidth || size.cy != shown_.shownHeight;
}

RECT TPreviewPane::PictureRect() const {
    RECT client{};
    GetClientRect(pane_, &client);
    const SIZE size = FitInside(shown_.width, shown_.height, PictureRoom());
    // Centred where it is smaller than the room; at its own size, scrolled where it is larger.
    const int left = size.cx <= client.right ? (client.right - size.cx) / 2 : -scroll_.x;
    const int roomY = client.bottom - captionHeight_;
    const int top = captionHeight_ + (size.cy <= roomY ? (roomY - size.cy) / 2 : -scroll_.y);
    return {left, top, left + size.cx, top + size.cy};
}

// Draws the area below the caption in one step from a bitmap in memory, so that nothing is
// seen half drawn.
void TPreviewPane::Paint() {
    PAINTSTRUCT paint;
    // BeginPaint and EndPaint run even when there is no area to draw, since they mark the window
    // as painted; otherwise WM_PAINT would keep coming.
    HDC dc = BeginPaint(pane_, &paint);
    RECT client{};
    GetClientRect(pane_, &client);
    const int width = client.right, height = client.bottom;
    if (width > 0 && height > 0) {
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
        HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
        FillRect(memory, &client, GetSysColorBrush(COLOR_WINDOW));
        if (shown_.kind == TPreview::TKind::kPicture && shown_.shownWidth > 0 && shown_.shownHeight > 0) {
            // The picture as made for the pane; until it is made again for a new size of the
            // pane, stretched to that size.
            const RECT at = PictureRect();
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = shown_.shownWidth;
            // A negative height tells GDI that the rows run from top to bottom, as DecodePicture
            // writes them.
            info.bmiHeader.biHeight = -shown_.shownHeight;  // top row first
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            SetStretchBltMode(memory, COLORONCOLOR);
            StretchDIBits(memory, at.left, at.top, at.right - at.left, at.bottom - at.top, 0, 0, shown_.shownWidth,
                          shown_.shownHeight, shown_.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
        }
        BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
        // The bitmap has to leave the device context before it is deleted, as GDI does not delete
        // one that is still selected.
        SelectObject(memory, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(memory);
    }
    EndPaint(pane_, &paint);
}

LRESULT CALLBACK TPreviewPane::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        // The pointer Create passed arrives with this message and is stored with the window, so
        // that later messages find their pane.
        auto* pane = static_cast<TPreviewPane*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pane));
    }
    auto* pane = reinterpret_cast<TPreviewPane*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // pane_ is set once CreateWindowExW has returned, so messages sent during creation, WM_SIZE
    // among them, get the default handling and don't reach Layout before the child windows exist.
    if (!pane || !pane->pane_) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_ERASEBKGND: return 1;  // WM_PAINT covers every pixel
        case WM_PAINT: pane->Paint(); return 0;
        case WM_SIZE: pane->Layout(); return 0;
        case WM_HSCROLL: pane->Scroll(SB_HORZ, LOWORD(wParam)); return 0;
        case WM_VSCROLL: pane->Scroll(SB_VERT, LOWORD(wParam)); return 0;
        case WM_LBUTTONUP:
            // A click on the picture: at its own size, or made to fit again.
            if (pane->shown_.kind == TPreview::TKind::kPicture) {
                // The pane does not switch the size itself. The command is posted, so the parent
                // handles it after this click has been dealt with, and the parent then calls
                // SetActualSize.
                PostMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(IDM_ZOOM, 0), 0);
            }
            return 0;
        // Read-only edits ask for their colours with this message rather than WM_CTLCOLOREDIT. The
        // brush returned belongs to the system and must not be deleted.
        case WM_CTLCOLORSTATIC: {
            // The read-only edits and the caption on the window's own colours.
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
