// The workbench's thumbnail view: the member list shown as icons, each picture's icon a
// thumbnail of it. The list stays the same virtual list (the same rows, order, filter and
// selection); only its view changes. A plain member shows a page, a picture whose thumbnail is
// on its way an empty frame, and one that cannot be decoded a crossed-out frame. Thumbnails
// are made on worker threads for the members on screen and the next page either way, as the
// list asks for them while it paints; they are kept in the image list's slots for the session
// of the archive (TThumbnailSlots bounds them and lets the least recently shown go).
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>

#include "platform/OrderedWorkers.h"  // CoreCount
#include "platform/win32/Com.h"
#include "platform/win32/WinText.h"
#include "workbench/Thumbnails.h"
#include "workbench/WorkbenchModel.h"
#include "WorkbenchIds.h"

#include "workbench/WorkbenchWindow.h"

namespace {

// The decoder's scaling as it decodes, which the MinGW-w64 headers do not declare.
// clang-format off
MIDL_INTERFACE("3B16811B-6A43-4ec9-B713-3D5A0C13B940")
IThumbSourceTransform : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                                 WICPixelFormatGUID* format, WICBitmapTransformOptions transform,
                                                 UINT stride, UINT size, BYTE* pixels) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) = 0;
};
// clang-format on
constexpr IID kSourceTransformId = {0x3B16811B, 0x6A43, 0x4ec9, {0xB7, 0x13, 0x3D, 0x5A, 0x0C, 0x13, 0xB9, 0x40}};

// The image list's first images: the placeholders; the thumbnails' slots follow.
enum : int { kPendingImage, kDamagedImage, kPlainImage, kNoThumbnailImage, kPlaceholderCount };
// Thumbnails taken from the workers per message, so that the window never holds on to them long.
constexpr size_t kShownPerMessage = 6;
// At most this many threads make thumbnails; a core is left to the window.
constexpr unsigned kMostThumbnailThreads = 4;

// Makes thumbnails on one worker thread: each member read as the preview reads it, decoded
// by the imaging component and shrunk with a box filter. A JPEG decoder that can scale as it
// decodes (by 1/2, 1/4 or 1/8) decodes at the smallest scale still as large as the thumbnail.
class TWicThumbnailMaker : public TThumbnailMaker {
public:
    TWicThumbnailMaker(TArchiveTurn* turn, COLORREF background) : turn_(turn) {
        background_[0] = GetBValue(background);
        background_[1] = GetGValue(background);
        background_[2] = GetRValue(background);
        // The window comes first: the workers take the time it leaves.
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
        com_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        factoryMade_ = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                        reinterpret_cast<void**>(&factory_));
    }
    ~TWicThumbnailMaker() override {
        factory_.Reset();
        if (SUCCEEDED(com_)) CoUninitialize();
    }

    TThumbnail Make(const TThumbnailJob& job, const TStopFlag& stop) override {
        TThumbnail made;
        const TMemberBytes read = ReadForPreview(job.archive, job.member, stop, turn_);
        if (read.stopped) {
            made.stopped = true;
            return made;
        }
        if (!read.error.empty()) {
            made.failed = true;
            made.error = read.error;
            return made;
        }
        const HRESULT hr = FAILED(factoryMade_) ? factoryMade_ : Decode(read.bytes, job.side, made);
        if (FAILED(hr)) {
            char code[16];
            snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
            made = TThumbnail{};
            made.failed = true;
            made.error = std::string("no picture the system can decode (") + code + ")";
        }
        return made;
    }

private:
    HRESULT Decode(const std::string& bytes, int side, TThumbnail& made) {
        IWICImagingFactory* factory = factory_.get();
        TCom<IWICStream> stream;
        HRESULT hr = factory->CreateStream(&stream);
        if (SUCCEEDED(hr)) {
            hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                              static_cast<DWORD>(bytes.size()));
        }
        TCom<IWICBitmapDecoder> decoder;
        if (SUCCEEDED(hr)) {
            // A JPEG goes to its own decoder at once: asking every decoder takes long.
            const bool jpeg = bytes.size() > 3 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0;
            HRESULT direct = jpeg ? factory->CreateDecoder(GUID_ContainerFormatJpeg, nullptr, &decoder) : E_FAIL;
            if (SUCCEEDED(direct)) direct = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
            if (FAILED(direct)) {
                decoder.Reset();
                const LARGE_INTEGER zero{};
                hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
                if (SUCCEEDED(hr)) {
                    hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                          &decoder);
                }
            }
        }
        TCom<IWICBitmapFrameDecode> frame;
        if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
        UINT width = 0, height = 0;
        if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
        if (SUCCEEDED(hr) && (width == 0 || height == 0 || width > 1u << 16 || height > 1u << 16)) {
            hr = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        }
        if (FAILED(hr)) return hr;
        int shownWidth = 0, shownHeight = 0;
        FitThumbnail(static_cast<int>(width), static_cast<int>(height), side, shownWidth, shownHeight);

        // The rows to shrink: from the decoder scaling as it decodes, or from the picture whole.
        std::vector<uint8_t> scaled;
        UINT sourceWidth = width, sourceHeight = height;
        int bytesPerPixel = 3;
        IWICBitmapSource* source = nullptr;
        TCom<IThumbSourceTransform> transform;
        TCom<IWICFormatConverter> converter;
        if (SUCCEEDED(frame->QueryInterface(kSourceTransformId, reinterpret_cast<void**>(&transform)))) {
            UINT w = static_cast<UINT>(shownWidth), h = static_cast<UINT>(shownHeight);
            WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
            if (SUCCEEDED(transform->GetClosestSize(&w, &h)) && w >= UINT(shownWidth) && h >= UINT(shownHeight) &&
                w < width && SUCCEEDED(transform->GetClosestPixelFormat(&format)) &&
                format == GUID_WICPixelFormat24bppBGR) {
                const UINT stride = (w * 3 + 3) & ~3u;
                scaled.resize(size_t(stride) * h);
                if (SUCCEEDED(transform->CopyPixels(nullptr, w, h, &format, WICBitmapTransformRotate0, stride,
                                                    static_cast<UINT>(scaled.size()), scaled.data()))) {
                    sourceWidth = w;
                    sourceHeight = h;
                } else {
                    scaled.clear();
                }
            }
        }
        if (scaled.empty()) {
            WICPixelFormatGUID format{};
            hr = frame->GetPixelFormat(&format);
            if (FAILED(hr)) return hr;
            source = frame.get();
            if (format != GUID_WICPixelFormat24bppBGR) {
                bytesPerPixel = 4;
                hr = factory->CreateFormatConverter(&converter);
                if (SUCCEEDED(hr)) {
                    hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                                               nullptr, 0.0, WICBitmapPaletteTypeCustom);
                }
                if (FAILED(hr)) return hr;
                source = converter.get();
            }
        }

        const std::vector<int> edges = ShrinkEdges(static_cast<int>(sourceWidth), shownWidth);
        const UINT stride = scaled.empty() ? sourceWidth * bytesPerPixel : (sourceWidth * 3 + 3) & ~3u;
        std::vector<uint8_t> rows;
        made.pixels.assign(size_t(shownWidth) * shownHeight * 4, 0);
        for (int y = 0; y < shownHeight; ++y) {
            const int top = static_cast<int>(int64_t(y) * sourceHeight / shownHeight);
            const int bottom = std::max(top + 1, static_cast<int>(int64_t(y + 1) * sourceHeight / shownHeight));
            const uint8_t* strip;
            if (!scaled.empty()) {
                strip = scaled.data() + size_t(top) * stride;
            } else {
                // Read a few rows at a time: no copy of the whole picture beside the decoder's.
                rows.resize(size_t(stride) * (bottom - top));
                const WICRect rect{0, top, static_cast<INT>(sourceWidth), bottom - top};
                hr = source->CopyPixels(&rect, stride, static_cast<UINT>(rows.size()), rows.data());
                if (FAILED(hr)) return hr;
                strip = rows.data();
            }
            ShrinkRows(strip, bottom - top, stride, bytesPerPixel, edges, background_,
                       made.pixels.data() + size_t(y) * shownWidth * 4);
        }
        made.width = static_cast<int>(width);
        made.height = static_cast<int>(height);
        made.shownWidth = shownWidth;
        made.shownHeight = shownHeight;
        return S_OK;
    }

    TArchiveTurn* turn_;
    uint8_t background_[3];
    HRESULT com_ = E_FAIL;
    HRESULT factoryMade_ = E_FAIL;
    TCom<IWICImagingFactory> factory_;
};

// A 32-bit top-down bitmap of side x side pixels in the window's colour, and its pixels. Its
// alpha stays 0 everywhere: an image list draws such an image as it is, opaque, the quick way
// (one with alpha is blended, pixel by pixel, each time the list paints).
HBITMAP NewSquare(int side, uint32_t*& bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    bits = static_cast<uint32_t*>(pixels);
    if (!bitmap || !bits) return bitmap;
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    const uint32_t fill = uint32_t(GetRValue(window)) << 16 | uint32_t(GetGValue(window)) << 8 | GetBValue(window);
    std::fill(bits, bits + size_t(side) * side, fill);
    return bitmap;
}

// A placeholder drawn with GDI: an empty frame (a picture on its way), a crossed-out frame
// (a picture that cannot be shown), a page with lines (a plain member), or a frame with a
// diagonal (a picture too large for a thumbnail).
HBITMAP Placeholder(int kind, int side) {
    uint32_t* bits = nullptr;
    HBITMAP bitmap = NewSquare(side, bits);
    if (!bitmap || !bits) return bitmap;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const int pen = std::max(1, side / 48);
    HPEN grey = CreatePen(PS_SOLID, pen, RGB(160, 160, 160));
    HPEN red = CreatePen(PS_SOLID, std::max(2, side / 24), RGB(200, 40, 40));
    HGDIOBJ oldPen = SelectObject(dc, grey);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    const int m = side / 8;
    if (kind == kPlainImage) {
        // A page with its corner folded, and lines of text.
        const int left = side / 4, right = side - side / 4, top = m, bottom = side - m, fold = side / 6;
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        const POINT page[] = {{left, top}, {right - fold, top}, {right, top + fold}, {right, bottom}, {left, bottom}};
        Polygon(dc, page, 5);
        const POINT corner[] = {{right - fold, top}, {right - fold, top + fold}, {right, top + fold}};
        Polyline(dc, corner, 3);
        for (int y = top + fold + side / 10; y < bottom - side / 12; y += side / 10) {
            MoveToEx(dc, left + side / 12, y, nullptr);
            LineTo(dc, right - side / 12, y);
        }
    } else {
        Rectangle(dc, m, m + side / 10, side - m, side - m - side / 10);
        if (kind == kDamagedImage) {
            SelectObject(dc, red);
            MoveToEx(dc, side / 3, side / 3, nullptr);
            LineTo(dc, side - side / 3, side - side / 3);
            MoveToEx(dc, side - side / 3, side / 3, nullptr);
            LineTo(dc, side / 3, side - side / 3);
        } else if (kind == kNoThumbnailImage) {
            MoveToEx(dc, m, side - m - side / 10, nullptr);
            LineTo(dc, side - m, m + side / 10);
        }
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    SelectObject(dc, old);
    DeleteObject(grey);
    DeleteObject(red);
    DeleteDC(dc);
    GdiFlush();  // GDI leaves the alpha of what it draws at 0, as wanted
    return bitmap;
}

// A thumbnail in the middle of its square, with a thin frame around it.
HBITMAP ThumbnailBitmap(const TThumbnail& made, int side) {
    uint32_t* bits = nullptr;
    HBITMAP bitmap = NewSquare(side, bits);
    if (!bitmap || !bits) return bitmap;
    const int w = std::min(made.shownWidth, side), h = std::min(made.shownHeight, side);
    const int left = (side - w) / 2, top = (side - h) / 2;
    for (int y = 0; y < h; ++y) {
        const uint8_t* from = made.pixels.data() + size_t(y) * made.shownWidth * 4;
        uint32_t* to = bits + size_t(top + y) * side + left;
        for (int x = 0; x < w; ++x, from += 4) to[x] = uint32_t(from[2]) << 16 | uint32_t(from[1]) << 8 | from[0];
    }
    if (left > 0 || top > 0) {
        // Where the picture leaves room, a frame shows where it ends.
        const uint32_t frame = 0x00B4B4B4u;
        for (int x = left - 1; x <= left + w; ++x) {
            if (x < 0 || x >= side) continue;
            if (top > 0) bits[size_t(top - 1) * side + x] = frame;
            if (top + h < side) bits[size_t(top + h) * side + x] = frame;
        }
        for (int y = top; y < top + h; ++y) {
            if (left > 0) bits[size_t(y) * side + left - 1] = frame;
            if (left + w < side) bits[size_t(y) * side + left + w] = frame;
        }
    }
    return bitmap;
}

}  // namespace

bool TWorkbench::CreateThumbnails() {
    // The image list is the window's: the list view only borrows it.
    SetWindowLongPtrW(list, GWL_STYLE, GetWindowLongPtrW(list, GWL_STYLE) | LVS_SHAREIMAGELISTS);
    HWND target = window;
    TArchiveTurn* turn = &archiveTurn;
    const COLORREF background = GetSysColor(COLOR_WINDOW);
    try {
        thumbnailWorkers = std::make_unique<TThumbnailWorkers>(
            std::clamp(CoreCount() - 1, 1u, kMostThumbnailThreads),
            [turn, background] { return std::make_unique<TWicThumbnailMaker>(turn, background); },
            [target] { PostMessageW(target, WM_APP_THUMBNAILS_MADE, 0, 0); });
    } catch (const std::exception&) {
        return false;
    }
    CheckMenuRadioItem(GetMenu(window), IDM_VIEW_DETAILS, IDM_VIEW_THUMBNAILS, IDM_VIEW_DETAILS, MF_BYCOMMAND);
    return true;
}

void TWorkbench::DestroyThumbnails() {
    thumbnailWorkers.reset();  // stops them and waits
    if (list) ListView_SetImageList(list, nullptr, LVSIL_NORMAL);
    if (thumbnailImages) ImageList_Destroy(thumbnailImages);
    thumbnailImages = nullptr;
}

// The image list for the dpi of the moment, with its placeholders and no thumbnails yet: made
// when the thumbnails are first shown.
void TWorkbench::MakeThumbnailImages() {
    thumbnailSide = Scale(kThumbnailSide);
    // Room for every slot from the start: an image list that grows copies all it holds.
    const int capacity = ThumbnailCapacity(kThumbnailBudget, thumbnailSide, 64);
    HIMAGELIST images = ImageList_Create(thumbnailSide, thumbnailSide, ILC_COLOR32, capacity + kPlaceholderCount, 16);
    if (!images) return;
    for (int kind = 0; kind < kPlaceholderCount; ++kind) {
        HBITMAP bitmap = Placeholder(kind, thumbnailSide);
        ImageList_Add(images, bitmap, nullptr);
        DeleteObject(bitmap);
    }
    ListView_SetImageList(list, images, LVSIL_NORMAL);
    if (thumbnailImages) ImageList_Destroy(thumbnailImages);
    thumbnailImages = images;
    thumbnailSlots = std::make_unique<TThumbnailSlots>(kPlaceholderCount, capacity);
    thumbnailFailures.clear();
}

void TWorkbench::SetThumbnailView(bool on) {
    CheckMenuRadioItem(GetMenu(window), IDM_VIEW_DETAILS, IDM_VIEW_THUMBNAILS,
                       on ? IDM_VIEW_THUMBNAILS : IDM_VIEW_DETAILS, MF_BYCOMMAND);
    if (on == thumbnailView) return;
    if (on && !thumbnailImages) {
        MakeThumbnailImages();
        if (!thumbnailImages) return;  // no memory for it: the list stays
    }
    thumbnailView = on;
    if (!on && thumbnailWorkers) thumbnailWorkers->Want({});  // those made stay for the next time
    const DWORD tips = LVS_EX_INFOTIP;
    ListView_SetExtendedListViewStyleEx(list, tips, on ? tips : 0);
    // The view goes by the list's style: LVM_SETVIEW leaves some lists laying icons out
    // with the rows' height.
    const LONG_PTR style = GetWindowLongPtrW(list, GWL_STYLE) & ~LONG_PTR(LVS_TYPEMASK);
    SetWindowLongPtrW(list, GWL_STYLE, style | (on ? LVS_ICON : LVS_REPORT));
    if (on) {
        // Room for the square and two lines of its label under it (set in the icon view,
        // which keeps it).
        const int line = TextHeight(list, font);
        ListView_SetIconSpacing(list, thumbnailSide + Scale(28), thumbnailSide + 2 * line + Scale(14));
    }
    const int focus = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
    if (focus >= 0) ListView_EnsureVisible(list, focus, FALSE);
    InvalidateRect(list, nullptr, TRUE);
}

// The list asks what to show of an item: in the thumbnail view, its file name and its
// thumbnail, or a placeholder while it is made (and the members on screen are looked at
// again, once per burst of asking). False in the details view.
bool TWorkbench::ThumbnailItemInfo(LVITEMW& item) {
    if (!thumbnailView) return false;
    if (item.iItem < 0 || static_cast<size_t>(item.iItem) >= members.ShownCount()) return true;
    const size_t place = static_cast<size_t>(item.iItem);
    const TMemberRow& row = members.Shown(place);
    if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
        lstrcpynW(item.pszText, WideFromUtf8(ThumbnailLabel(row.name)).c_str(), item.cchTextMax);
    }
    if (item.mask & LVIF_IMAGE) {
        const size_t index = members.ShownIndex(place);
        if (!row.info.image) {
            item.iImage = kPlainImage;
        } else if (!NoThumbnailReason(row).empty()) {
            item.iImage = kNoThumbnailImage;
        } else if (thumbnailFailures.count(index)) {
            item.iImage = kDamagedImage;
        } else {
            const int slot = thumbnailSlots ? thumbnailSlots->Find(index) : -1;
            item.iImage = slot >= 0 ? slot : kPendingImage;
            if (slot < 0 && !thumbnailsWantedPosted) {
                thumbnailsWantedPosted = true;
                PostMessageW(window, WM_APP_THUMBNAILS_WANTED, 0, 0);
            }
        }
    }
    return true;
}

// The tip over a thumbnail: the member's whole name, and why it has no thumbnail.
bool TWorkbench::ThumbnailInfoTip(NMLVGETINFOTIPW& tip) {
    if (!thumbnailView || tip.iItem < 0 || static_cast<size_t>(tip.iItem) >= members.ShownCount() || !tip.pszText ||
        tip.cchTextMax <= 0) {
        return false;
    }
    const size_t place = static_cast<size_t>(tip.iItem);
    const TMemberRow& row = members.Shown(place);
    std::string text = row.name;
    const auto failure = thumbnailFailures.find(members.ShownIndex(place));
    if (failure != thumbnailFailures.end()) {
        text += "\r\nNo thumbnail: " + failure->second;
    } else if (row.info.image && !NoThumbnailReason(row).empty()) {
        text += "\r\nNo thumbnail: " + NoThumbnailReason(row);
    }
    lstrcpynW(tip.pszText, WideFromUtf8(text).c_str(), tip.cchTextMax);
    return true;
}

// The places the list shows, whole or in part, from where its items stand on screen.
TPlaceRange TWorkbench::ThumbnailsOnScreen() const {
    const long count = static_cast<long>(ListView_GetItemCount(list));
    if (count <= 0) return {};
    auto top = [&](long place) {
        RECT bounds{};
        bounds.left = LVIR_ICON;
        SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(place), reinterpret_cast<LPARAM>(&bounds));
        return bounds.top;
    };
    const LONG firstTop = top(0);
    // The items of the first row: those as high as the first (a row is at most a screen wide).
    long columns = 1;
    while (columns < count && columns < 1024 && top(columns) == firstTop) ++columns;
    const int rowHeight = columns < count ? static_cast<int>(top(columns) - firstTop)
                                          : HIWORD(ListView_GetItemSpacing(list, FALSE));
    RECT client{};
    GetClientRect(list, &client);
    return VisiblePlaces(count, columns, static_cast<int>(firstTop), rowHeight, static_cast<int>(client.bottom));
}

void TWorkbench::OnThumbnailsWanted() {
    thumbnailsWantedPosted = false;
    if (!thumbnailView || !thumbnailWorkers || !thumbnailSlots || archive.empty()) return;
    const long count = static_cast<long>(members.ShownCount());
    auto needed = [&](long place) {
        const size_t index = members.ShownIndex(static_cast<size_t>(place));
        const TMemberRow& row = members.Row(index);
        return NoThumbnailReason(row).empty() && !thumbnailSlots->Has(index) && !thumbnailFailures.count(index);
    };
    // Never more than half the slots at once: what is made for the screen never pushes out
    // what was made for it a moment before.
    const std::vector<long> places = PlacesToMake(ThumbnailsOnScreen(), count, needed,
                                                  static_cast<size_t>(thumbnailSlots->Capacity() / 2));
    std::vector<TThumbnailJob> jobs;
    jobs.reserve(places.size());
    const std::string path = Utf8FromWide(archive);
    for (long place : places) {
        TThumbnailJob job;
        job.index = members.ShownIndex(static_cast<size_t>(place));
        job.member = members.Row(job.index).info;
        job.archive = path;
        job.side = thumbnailSide;
        jobs.push_back(std::move(job));
    }
    thumbnailWorkers->Want(std::move(jobs));
}

void TWorkbench::OnThumbnailsMade() {
    if (!thumbnailWorkers || !thumbnailSlots || !thumbnailImages) return;
    bool more = false;
    std::vector<TThumbnail> made = thumbnailWorkers->Take(kShownPerMessage, more);
    for (TThumbnail& thumbnail : made) {
        if (thumbnail.failed) {
            thumbnailFailures[thumbnail.index] = thumbnail.error;
        } else {
            if (thumbnail.shownWidth > thumbnailSide || thumbnail.shownHeight > thumbnailSide) continue;  // another dpi's
            long forgotten = -1;
            const int slot = thumbnailSlots->Place(thumbnail.index, forgotten);
            HBITMAP bitmap = ThumbnailBitmap(thumbnail, thumbnailSide);
            if (!bitmap) continue;
            const int images = ImageList_GetImageCount(thumbnailImages);
            if (slot < images) {
                ImageList_Replace(thumbnailImages, slot, bitmap, nullptr);
            } else {
                if (slot > images) ImageList_SetImageCount(thumbnailImages, static_cast<UINT>(slot));
                ImageList_Add(thumbnailImages, bitmap, nullptr);
            }
            DeleteObject(bitmap);
        }
        const long place = members.PlaceOf(thumbnail.index);
        if (thumbnailView && place >= 0) ListView_RedrawItems(list, place, place);
    }
    if (more) PostMessageW(window, WM_APP_THUMBNAILS_MADE, 0, 0);
}

// Another archive (or the same one read again): its members are others.
void TWorkbench::ForgetThumbnails() {
    // Never waits: a worker may be waiting for its turn at the archive behind a pack.
    if (thumbnailWorkers) thumbnailWorkers->Forget();
    if (thumbnailSlots) thumbnailSlots->Clear();
    thumbnailFailures.clear();
}

// A new dpi: thumbnails of the new size, made anew.
void TWorkbench::OnThumbnailsDpiChanged() {
    ForgetThumbnails();
    if (!thumbnailImages) return;  // made when first shown, for the dpi of then
    MakeThumbnailImages();
    if (thumbnailView) {
        thumbnailView = false;
        SetThumbnailView(true);  // the spacing for the new size
    }
}
