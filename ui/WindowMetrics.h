// Sizes on screen that every window of the tool works out the same way: the dpi a window is
// shown at, the fonts it draws with at that dpi, and the height and extent of a font's text.
#pragma once

#include <windows.h>

#include <string>

// A length given at 96 dpi, at dpi.
inline int Scaled(int length, UINT dpi) { return MulDiv(length, static_cast<int>(dpi), 96); }

// The dpi of a window (per monitor where the system tells it; the calls are looked up, so that
// the program still starts where they are missing); the system's dpi for no window.
UINT DpiOfWindow(HWND window);

// The dpi of the monitor at the desktop's centre, where a window opens before it has a place of
// its own; without the per-monitor call (older systems), the system's dpi.
UINT DesktopCentreDpi();

// The system's message font at a dpi (the caller deletes it).
HFONT MakeMessageFont(UINT dpi);
// A font of a face, with a character height given at 96 dpi, at dpi (the caller deletes it);
// null when the system cannot make it (GetLastError tells why).
HFONT MakeFont(const char* face, int height, bool bold, UINT dpi);

// The metrics of a font as drawn in window's device context (the screen's for none).
// TextHeight and TextExtent measure the same way.
TEXTMETRICW FontMetrics(HWND window, HFONT font);
// The height of a line of a font's text.
inline int TextHeight(HWND window, HFONT font) { return FontMetrics(window, font).tmHeight; }
// The size of text drawn in a font.
SIZE TextExtent(HWND window, HFONT font, const std::wstring& text);
