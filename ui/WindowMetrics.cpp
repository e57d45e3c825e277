/*
 * Finds the dpi to lay out at, makes fonts for a dpi and measures text in them. Newer system calls
 * are looked up by name at run time, and where one is missing or fails the code falls back to the
 * system's dpi or, for the message font, to older calls. Both measuring functions borrow a device
 * context through one shared helper.
 */
#include "ui/WindowMetrics.h"

UINT DpiOfWindow(HWND window) {
    using Fn = UINT(WINAPI*)(HWND);
    static const auto getDpi = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi && window) {
        // A dpi of 0 means the call failed, so the system's dpi is used instead.
        if (const UINT dpi = getDpi(window)) return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT DesktopCentreDpi() {
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    // The virtual screen's origin can be negative: from -1920 with a width of 3840, the centre is
    // at 0.
    const POINT centre{GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN) / 2,
                       GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN) / 2};
    if (HMODULE shcore = LoadLibraryA("shcore.dll")) {
        auto getDpi = reinterpret_cast<GetDpiForMonitorFn>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
        UINT dpiX = 0, dpiY = 0;
        // The centre can fall in a gap between monitors; the primary one then counts.
        if (getDpi && SUCCEEDED(getDpi(MonitorFromPoint(centre, MONITOR_DEFAULTTOPRIMARY),
                                       0 /* MDT_EFFECTIVE_DPI */, &dpiX, &dpiY)) && dpiY > 0) {
            return dpiY;
        }
    }
    return DpiOfWindow(nullptr);
}

HFONT MakeFont(const char* face, int height, bool bold, UINT dpi) {
    // A negative height asks for character height rather than cell height: 11 at 144 dpi gives
    // -17.
    return CreateFontA(-Scaled(height, dpi), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

HFONT MakeMessageFont(UINT dpi) {
    using Fn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    static const auto forDpi = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
        return CreateFontIndirectW(&metrics.lfMessageFont);
    }
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        // These metrics are for the system's dpi, so the height is rescaled from it: -12 at 96
        // becomes -18 at 144.
        metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, dpi, DpiOfWindow(nullptr));
        return CreateFontIndirectW(&metrics.lfMessageFont);
    }
    // A stock font, which the caller may still pass to DeleteObject without harm.
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

namespace {
// Calls use(dc) with font selected into window's device context.
template <class Use>
void WithFont(HWND window, HFONT font, Use use) {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    use(dc);
    // The old font goes back first, as a font still selected into a device context must not be
    // deleted.
    SelectObject(dc, old);
    ReleaseDC(window, dc);
}
}  // namespace

TEXTMETRICW FontMetrics(HWND window, HFONT font) {
    TEXTMETRICW metrics{};
    WithFont(window, font, [&](HDC dc) { GetTextMetricsW(dc, &metrics); });
    return metrics;
}

SIZE TextExtent(HWND window, HFONT font, const std::wstring& text) {
    SIZE size{};
    WithFont(window, font, [&](HDC dc) { GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size); });
    return size;
}
