#include "workbench/Numbers.h"

#include <windows.h>

#include <cwchar>

std::wstring Grouped(uint64_t value) {
    const std::wstring digits = std::to_wstring(value);
    wchar_t separator[8] = L",";
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 8);
    NUMBERFMTW format{};
    format.LeadingZero = 1;  // else zero itself comes out empty
    format.Grouping = 3;
    format.lpDecimalSep = const_cast<wchar_t*>(L".");
    format.lpThousandSep = separator;
    wchar_t out[64] = L"";
    if (!GetNumberFormatW(LOCALE_USER_DEFAULT, 0, digits.c_str(), &format, out, 64)) return digits;
    return out;
}

std::wstring ByteSize(uint64_t bytes) {
    if (bytes < 1024) return Grouped(bytes) + (bytes == 1 ? L" byte" : L" bytes");
    const wchar_t* units[] = {L"KB", L"MB", L"GB", L"TB"};
    double value = bytes / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    wchar_t text[32];
    swprintf(text, 32, L"%.1f %ls", value, units[unit]);
    return text;
}
