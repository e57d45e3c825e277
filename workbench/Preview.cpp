#include "workbench/Preview.h"

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "cli/CommandLine.h"
#include "extract/ListedMember.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"
#include "platform/win32/WinText.h"

namespace {

constexpr wchar_t kPaneClass[] = L"RavmoorPreview";
enum : int { kCaptionId = 1, kTextId, kHexId };
// A picture larger than this either way is scaled down as it is decoded: the pane never
// shows more, and its pixels stay a few tens of megabytes at most.
constexpr UINT kMaxPictureSide = 4096;
// Bytes looked at to tell text from binary data.
constexpr size_t kSniffBytes = 4096;

// A COM interface pointer, released when it goes.
template <class T>
class TCom {
public:
    TCom() = default;
    TCom(const TCom&) = delete;
    TCom& operator=(const TCom&) = delete;
    ~TCom() {
        if (p_) p_->Release();
    }
    T** operator&() { return &p_; }
    void Reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// COM on this thread for as long as it lives.
struct TComScope {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~TComScope() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

// The imaging factory of this thread, made at its first use and kept while the thread lives:
// making one for every picture costs more than decoding a small one.
IWICImagingFactory* ThreadFactory(HRESULT& hr) {
    thread_local TComScope com;
    thread_local TCom<IWICImagingFactory> factory;
    hr = S_OK;
    if (!factory.get()) {
        hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factory));
    }
    return factory.get();
}

// Decodes a picture (any format the imaging component knows: JPEG, PNG, BMP...) from memory.
// A JPEG is kept in its decoder's own 24-bit BGR; anything else, and a picture too large, is
// converted to 32-bit premultiplied BGRA. Returns the failing call's result, S_OK when decoded.
HRESULT DecodePicture(std::string_view bytes, TPreview& preview) {
    HRESULT hr = S_OK;
    IWICImagingFactory* factory = ThreadFactory(hr);
    TCom<IWICStream> stream;
    if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) {
        hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                          static_cast<DWORD>(bytes.size()));
    }
    TCom<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(hr)) {
        // Asking every decoder whether it knows the picture takes long: a JPEG (what the
        // pictures nearly always are) goes to its own decoder at once.
        const bool jpeg = bytes.size() > 3 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0;
        HRESULT direct = jpeg ? factory->CreateDecoder(GUID_ContainerFormatJpeg, nullptr, &decoder) : E_FAIL;
        if (SUCCEEDED(direct)) direct = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
        if (FAILED(direct)) {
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
    if (SUCCEEDED(hr) && (width == 0 || height == 0)) hr = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    WICPixelFormatGUID format{};
    if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&format);
    if (FAILED(hr)) return hr;

    IWICBitmapSource* source = frame.get();
    int bits = 24;
    TCom<IWICBitmapScaler> scaler;
    TCom<IWICFormatConverter> converter;
    if (width > kMaxPictureSide || height > kMaxPictureSide) {
        const double scale = std::min(double(kMaxPictureSide) / width, double(kMaxPictureSide) / height);
        width = std::max(1u, static_cast<UINT>(width * scale));
        height = std::max(1u, static_cast<UINT>(height * scale));
        hr = factory->CreateBitmapScaler(&scaler);
        if (SUCCEEDED(hr)) hr = scaler->Initialize(frame.get(), width, height, WICBitmapInterpolationModeFant);
        source = scaler.get();
    }
    if (SUCCEEDED(hr) && (source != frame.get() || format != GUID_WICPixelFormat24bppBGR)) {
        bits = 32;
        hr = factory->CreateFormatConverter(&converter);
        if (SUCCEEDED(hr)) {
            hr = converter->Initialize(source, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
        }
        source = converter.get();
    }
    if (FAILED(hr)) return hr;
    // Rows of whole 32-bit words, as a device-independent bitmap has them.
    const UINT stride = (width * static_cast<UINT>(bits / 8) + 3) & ~3u;
    preview.pixels.resize(size_t(stride) * height);
    hr = source->CopyPixels(nullptr, stride, static_cast<UINT>(preview.pixels.size()), preview.pixels.data());
    if (FAILED(hr)) return hr;
    preview.width = static_cast<int>(width);
    preview.height = static_cast<int>(height);
    preview.bits = bits;
    preview.stride = static_cast<int>(stride);
    return S_OK;
}

// A picture made smaller by averaging the pixels each new pixel covers (a box filter), into
// 32-bit BGR rows: sharper than dropping pixels, and quick enough to do as it is drawn.
void Downscale(const TPreview& picture, int width, int height, std::vector<uint8_t>& out) {
    out.assign(size_t(width) * height * 4, 0);
    const int bytes = picture.bits / 8;
    std::vector<int> edges(static_cast<size_t>(width) + 1);
    for (int x = 0; x <= width; ++x) edges[x] = static_cast<int>(int64_t(x) * picture.width / width);
    std::vector<uint32_t> sums(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        const int top = static_cast<int>(int64_t(y) * picture.height / height);
        const int bottom = std::max(top + 1, static_cast<int>(int64_t(y + 1) * picture.height / height));
        std::fill(sums.begin(), sums.end(), 0u);
        for (int row = top; row < bottom; ++row) {
            const uint8_t* p = picture.pixels.data() + size_t(row) * picture.stride;
            for (int x = 0; x < width; ++x) {
                uint32_t* sum = &sums[size_t(x) * 3];
                for (int i = edges[x]; i < edges[x + 1]; ++i, p += bytes) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
        }
        uint8_t* q = out.data() + size_t(y) * width * 4;
        for (int x = 0; x < width; ++x, q += 4) {
            const uint32_t count = uint32_t(bottom - top) * uint32_t(std::max(1, edges[x + 1] - edges[x]));
            for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>(sums[size_t(x) * 3 + c] / count);
        }
    }
}

std::wstring Count(uint64_t value) {
    std::wstring digits = std::to_wstring(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), L",");
    return digits;
}

std::wstring Bytes(uint64_t bytes) { return Count(bytes) + (bytes == 1 ? L" byte" : L" bytes"); }

// "readme.txt - text", "readme.txt - text, the first 64 KB of 70,000 bytes".
std::wstring Caption(const std::wstring& name, const wchar_t* what, int64_t shown, uint32_t length) {
    std::wstring caption = name + L" \u2013 " + what;
    if (shown < int64_t(length)) {
        caption += L", the first " + std::to_wstring(shown / 1024) + L" KB of " + Bytes(length);
    } else {
        caption += L", " + Bytes(length);
    }
    return caption;
}

}  // namespace

bool LooksLikeText(std::string_view bytes) {
    const size_t count = std::min(bytes.size(), kSniffBytes);
    size_t unprintable = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0) return false;
        // Controls other than tab, line feed, form feed and carriage return, and the five
        // bytes Windows-1252 leaves unassigned.
        const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7F;
        const bool unassigned = c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
        if (control || unassigned) ++unprintable;
    }
    return unprintable * 20 <= count;  // 95 in 100 printable
}

std::wstring TextOf1252(std::string_view bytes) {
    std::wstring wide;
    if (!bytes.empty()) {
        const int length = MultiByteToWideChar(1252, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        wide.resize(static_cast<size_t>(std::max(length, 0)));
        MultiByteToWideChar(1252, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
    }
    // The edit breaks lines at CR LF only: a lone LF or CR becomes one.
    std::wstring text;
    text.reserve(wide.size() + wide.size() / 32);
    for (size_t i = 0; i < wide.size(); ++i) {
        const wchar_t c = wide[i];
        if (c == L'\r') {
            text += L"\r\n";
            if (i + 1 < wide.size() && wide[i + 1] == L'\n') ++i;
        } else if (c == L'\n') {
            text += L"\r\n";
        } else {
            text += c;
        }
    }
    return text;
}

std::wstring HexView(std::string_view bytes) {
    std::wstring view;
    view.reserve((bytes.size() / 16 + 1) * 80);
    for (size_t line = 0; line < bytes.size(); line += 16) {
        wchar_t part[16];
        swprintf(part, 16, L"%08zX ", line);
        view += part;
        std::string shown;
        for (size_t i = line; i < line + 16; ++i) {
            if (i == line + 8) view += L' ';
            if (i < bytes.size()) {
                const unsigned char c = static_cast<unsigned char>(bytes[i]);
                swprintf(part, 16, L" %02X", c);
                view += part;
                shown += (c >= 0x20 && c != 0x7F && c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D &&
                          c != 0xA0 && c != 0xAD)
                             ? static_cast<char>(c)
                             : '.';
            } else {
                view += L"   ";
            }
        }
        view += L"  " + TextOf1252(shown) + L"\r\n";
    }
    return view;
}

TPreview MakePreview(const std::wstring& archivePath, const TMemberInfo& member, const std::atomic<int>& stop) {
    TPreview preview;
    const std::wstring name = WideFromUtf8(DisplayName(member.name));
    try {
        TMemoryStream read;
        ReadListedMember(Utf8FromWide(archivePath), member, kPreviewTextBytes, read, &stop);
        const std::string_view got(reinterpret_cast<const char*>(read.Memory()), static_cast<size_t>(read.Size()));
        if (member.image) {
            const HRESULT hr = DecodePicture(got, preview);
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
            preview.text = HexView(got.substr(0, kPreviewHexBytes));
            return preview;
        }
        const int64_t shown = static_cast<int64_t>(got.size());
        if (LooksLikeText(got)) {
            preview.kind = TPreview::TKind::kText;
            preview.caption = Caption(name, L"text", shown, member.length);
            preview.text = TextOf1252(got);
        } else {
            const int64_t hex = std::min(shown, kPreviewHexBytes);
            preview.kind = TPreview::TKind::kHex;
            preview.caption = Caption(name, L"binary", hex, member.length);
            preview.text = HexView(got.substr(0, static_cast<size_t>(hex)));
        }
    } catch (const EAbort&) {
        preview = TPreview{};
    } catch (const Exception& e) {
        preview = TPreview{};
        preview.kind = TPreview::TKind::kMessage;
        preview.caption = name + L" \u2013 cannot be shown";
        preview.text = WideFromUtf8(ErrorLine("", e));
    } catch (const std::bad_alloc&) {
        preview = TPreview{};
        preview.kind = TPreview::TKind::kMessage;
        preview.caption = name + L" \u2013 cannot be shown";
        preview.text = L"Out of memory";
    }
    return preview;
}

// ---- the worker ---------------------------------------------------------------------------

void TPreviewWorker::Ask(HWND window, UINT message, unsigned number, const std::wstring& archivePath,
                         const TMemberInfo& member) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        waiting_ = TRequest{window, message, number, archivePath, member};
        stop_ = 1;  // the preview being made, if any, is no longer wanted
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
}

void TPreviewWorker::Cancel() {
    const std::lock_guard<std::mutex> lock(mutex_);
    waiting_.reset();
    made_.reset();
    stop_ = 1;
}

std::optional<TPreview> TPreviewWorker::Take(unsigned number) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!made_ || made_->first != number) return std::nullopt;
    std::optional<TPreview> preview(std::move(made_->second));
    made_.reset();
    return preview;
}

void TPreviewWorker::Quit() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        stop_ = 1;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void TPreviewWorker::Run() {
    for (;;) {
        TRequest request;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || waiting_; });
            if (quit_) return;
            request = std::move(*waiting_);
            waiting_.reset();
            stop_ = 0;
        }
        TPreview preview = MakePreview(request.archivePath, request.member, stop_);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stop_ || quit_) continue;  // stopped, or a newer request came meanwhile
            made_.emplace(request.number, std::move(preview));
        }
        PostMessageW(request.window, request.message, request.number, 0);
    }
}

// ---- the pane -----------------------------------------------------------------------------

bool TPreviewPane::Create(HWND parent, int id) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    if (!GetClassInfoExW(instance, kPaneClass, &cls)) {
        cls.lpfnWndProc = Proc;
        cls.hInstance = instance;
        cls.hCursor = LoadCursor(nullptr, IDC_ARROW);
        cls.lpszClassName = kPaneClass;
        if (!RegisterClassExW(&cls)) return false;
    }
    pane_ = CreateWindowExW(WS_EX_CLIENTEDGE, kPaneClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0,
                            parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
    if (!pane_) return false;
    auto child = [&](const wchar_t* cls, DWORD style, int childId) {
        return CreateWindowExW(0, cls, L"", WS_CHILD | style, 0, 0, 0, 0, pane_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(childId)), instance, nullptr);
    };
    caption_ = child(L"STATIC", WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS | SS_CENTERIMAGE, kCaptionId);
    const DWORD edit = ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | ES_NOHIDESEL;
    text_ = child(L"EDIT", edit, kTextId);
    hex_ = child(L"EDIT", edit | WS_HSCROLL | ES_AUTOHSCROLL, kHexId);
    if (!caption_ || !text_ || !hex_) return false;
    for (HWND box : {text_, hex_}) SendMessageW(box, EM_SETLIMITTEXT, 0, 0);
    Show(TPreview{});
    return true;
}

void TPreviewPane::SetFonts(HFONT font, HFONT fixed) {
    font_ = font;
    SendMessageW(caption_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    SendMessageW(hex_, WM_SETFONT, reinterpret_cast<WPARAM>(fixed), TRUE);
    Layout();
}

void TPreviewPane::Show(TPreview preview) {
    shown_ = std::move(preview);
    scaled_.clear();
    scaledWidth_ = scaledHeight_ = 0;
    using K = TPreview::TKind;
    const K kind = shown_.kind;
    SetWindowTextW(caption_, kind == K::kNone ? L"Select a member to see it here" : shown_.caption.c_str());
    // The edit that shows text gets it first, then the other goes: never a blank moment.
    HWND box = kind == K::kHex ? hex_ : (kind == K::kText || kind == K::kMessage) ? text_ : nullptr;
    if (box) {
        SetWindowTextW(box, shown_.text.c_str());
        ShowWindow(box, SW_SHOWNA);
    }
    for (HWND other : {text_, hex_}) {
        if (other != box) {
            ShowWindow(other, SW_HIDE);
            SetWindowTextW(other, L"");
        }
    }
    shown_.text.clear();  // the edit holds it now
    InvalidateRect(pane_, nullptr, FALSE);
}

void TPreviewPane::Layout() {
    RECT client{};
    GetClientRect(pane_, &client);
    HDC dc = GetDC(pane_);
    HGDIOBJ old = SelectObject(dc, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(pane_, dc);
    const int pad = metrics.tmAveCharWidth / 2 + 2;
    captionHeight_ = metrics.tmHeight + 2 * pad;
    MoveWindow(caption_, pad, 0, std::max(0, static_cast<int>(client.right) - 2 * pad), captionHeight_, TRUE);
    const int height = std::max(0, static_cast<int>(client.bottom) - captionHeight_);
    for (HWND box : {text_, hex_}) MoveWindow(box, 0, captionHeight_, client.right, height, TRUE);
    InvalidateRect(pane_, nullptr, FALSE);
}

RECT TPreviewPane::PictureRect() const {
    RECT client{};
    GetClientRect(pane_, &client);
    const int roomX = std::max(0, static_cast<int>(client.right) - 4);
    const int roomY = std::max(0, static_cast<int>(client.bottom) - captionHeight_ - 4);
    int width = shown_.width, height = shown_.height;
    if (width > roomX || height > roomY) {
        // Scaled to fit, its sides in their proportion.
        if (int64_t(width) * roomY > int64_t(height) * roomX) {
            height = std::max(1, static_cast<int>(int64_t(height) * roomX / width));
            width = roomX;
        } else {
            width = std::max(1, static_cast<int>(int64_t(width) * roomY / height));
            height = roomY;
        }
    }
    const int left = (client.right - width) / 2;
    const int top = captionHeight_ + (client.bottom - captionHeight_ - height) / 2;
    return {left, top, left + width, top + height};
}

// Draws the area below the caption in one step from a bitmap in memory, so that nothing is
// seen half drawn.
void TPreviewPane::Paint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(pane_, &paint);
    RECT client{};
    GetClientRect(pane_, &client);
    const int width = client.right, height = client.bottom;
    if (width > 0 && height > 0) {
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
        HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
        FillRect(memory, &client, GetSysColorBrush(COLOR_WINDOW));
        if (shown_.kind == TPreview::TKind::kPicture && shown_.width > 0 && shown_.height > 0) {
            const RECT at = PictureRect();
            const int w = at.right - at.left, h = at.bottom - at.top;
            // At its own size the picture is drawn as it is; smaller, from a copy made for
            // this size (and kept until the pane's size changes).
            const bool own = w == shown_.width && h == shown_.height;
            if (!own && (w != scaledWidth_ || h != scaledHeight_)) {
                Downscale(shown_, w, h, scaled_);
                scaledWidth_ = w, scaledHeight_ = h;
            }
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = own ? shown_.width : w;
            info.bmiHeader.biHeight = -(own ? shown_.height : h);  // top row first
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = static_cast<WORD>(own ? shown_.bits : 32);
            info.bmiHeader.biCompression = BI_RGB;
            SetDIBitsToDevice(memory, at.left, at.top, w, h, 0, 0, 0, h, own ? shown_.pixels.data() : scaled_.data(),
                              &info, DIB_RGB_COLORS);
        }
        BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
        SelectObject(memory, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(memory);
    }
    EndPaint(pane_, &paint);
}

LRESULT CALLBACK TPreviewPane::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* pane = static_cast<TPreviewPane*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pane));
    }
    auto* pane = reinterpret_cast<TPreviewPane*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!pane || !pane->pane_) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_ERASEBKGND: return 1;  // WM_PAINT covers every pixel
        case WM_PAINT: pane->Paint(); return 0;
        case WM_SIZE: pane->Layout(); return 0;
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
