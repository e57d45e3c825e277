/*
 * Turns counts and byte sizes into wide strings, asking Windows for the user's thousands separator
 * on each call and formatting in UTF-8 before widening.
 */
#include "workbench/Numbers.h"

#include <windows.h>

#include "platform/win32/WinText.h"

TNumberText UserNumbers() {
    wchar_t separator[8] = L",";
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 8);
    TNumberText numbers;
    numbers.separator = Utf8FromWide(separator);
    return numbers;
}

std::wstring Grouped(uint64_t value) { return WideFromUtf8(UserNumbers().Count(value)); }

std::wstring ByteSize(uint64_t bytes) { return WideFromUtf8(UserNumbers().Size(bytes)); }
