// The workbench's message box: an icon, a text and OK, as MessageBox shows them, but as wide as
// the text's longest line needs (up to most of the screen), so that a path on a line of its own
// is shown whole rather than broken at its separators.
#pragma once

#include <windows.h>

#include <string>

// Shows text (lines separated by "\r\n") with the icon of MB_ICONINFORMATION, MB_ICONERROR or
// MB_ICONWARNING, and waits until OK (or Escape) is pressed. Ctrl+C copies the box's text.
void ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& title, UINT icon);
