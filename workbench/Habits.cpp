/*
 * Small decisions of the workbench's window, each worked out from its arguments alone, with no
 * state kept between calls. ContextCommands filters a fixed table of commands by the list's state.
 * WithRecent orders the recent archives and RecentMenuText words one entry of them.
 * HexBytesPerLine tries line widths through HexLineLength, and TextEncodingOf settles on an
 * encoding by way of IsUtf8. The rest place the window and the splitter and word a few texts.
 */
#include "workbench/Habits.h"

#include <algorithm>

#include "workbench/WorkbenchIds.h"

// ---- the list's right-click menu ------------------------------------------------------------

namespace {

// Whether a command fits the list's state.
using TFits = bool (*)(const TListState&);

bool OneSelected(const TListState& s) { return s.archiveOpen && !s.busy && s.selected == 1; }
bool SomeSelected(const TListState& s) { return s.archiveOpen && !s.busy && s.selected > 0; }
bool AnyMembers(const TListState& s) { return s.archiveOpen && !s.busy && s.members > 0; }
// Unlike the others this does not ask about busy, so selecting all stays on offer while a job
// runs. With 5 rows shown and 5 selected it is left out.
bool NotAllSelected(const TListState& s) { return s.archiveOpen && s.shown > 0 && s.selected < s.shown; }

// A separator has no fits function, so id must be tested before fits is called.
struct TContextEntry {
    int id;  // 0: a separator
    const char* text;
    TFits fits;
};

// The menu, group by group; a command of another kind is one more line here.
constexpr TContextEntry kContextEntries[] = {
    {IDM_OPEN_MEMBER, "&Open", OneSelected},
    {0, "", nullptr},
    {IDM_EXTRACT, "&Extract...\tCtrl+E", SomeSelected},
    {IDM_EXTRACT_ALL, "Extract A&ll...\tCtrl+Shift+E", AnyMembers},
    {0, "", nullptr},
    {IDM_REPLACE, "Re&place With...", OneSelected},
    {IDM_RENAME, "&Rename\tF2", OneSelected},
    {IDM_DELETE, "&Delete\tDel", SomeSelected},
    {0, "", nullptr},
    {IDM_SELECT_ALL, "Select &All\tCtrl+A", NotAllSelected},
};

}  // namespace

std::vector<TMenuCommand> ContextCommands(const TListState& state) {
    std::vector<TMenuCommand> menu;
    for (const TContextEntry& entry : kContextEntries) {
        if (entry.id == 0) {
            // A separator is added only behind a command, so none leads the menu and no two meet;
            // one left at the end is removed after the loop. With an open, idle archive of 3 shown
            // members and none selected, the menu is Extract All, a separator, Select All.
            if (!menu.empty() && menu.back().id != 0) menu.push_back({0, ""});
        } else if (entry.fits(state)) {
            menu.push_back({entry.id, entry.text});
        }
    }
    if (!menu.empty() && menu.back().id == 0) menu.pop_back();
    return menu;
}

// ---- the window's size at another dpi -------------------------------------------------------

TBox PlaceAtDpi(const TBox& saved, unsigned savedDpi, unsigned dpi, const TBox& work) {
    // A dpi of 0 counts as 96, which also keeps the division below from dividing by zero.
    const long from = savedDpi ? static_cast<long>(savedDpi) : 96, to = dpi ? static_cast<long>(dpi) : 96;
    // Adding half the divisor rounds to the nearest, and the product is taken in 64 bits so it
    // cannot overflow a 32-bit long. From 96 to 120 dpi, 803 becomes (96360 + 48) / 96 = 1004.
    auto scaled = [&](long length) { return static_cast<long>((int64_t(length) * to + from / 2) / from); };
    const long width = std::min(scaled(saved.Width()), work.Width());
    const long height = std::min(scaled(saved.Height()), work.Height());
    // The corner is not scaled, only moved inside the work area. The width was limited first, so
    // the window fits: in a work area from 0 to 1920, a window 1000 wide saved at 1500 moves to
    // 920.
    const long left = std::max(work.left, std::min(saved.left, work.right - width));
    const long top = std::max(work.top, std::min(saved.top, work.bottom - height));
    return {left, top, left + width, top + height};
}

// ---- recent archives ----------------------------------------------------------------------

namespace {

// A path as Windows compares it: ASCII letters in one case, either separator alike.
std::string Comparable(const std::string& path) {
    // For comparing only; the list keeps each path as it was given. Letters beyond ASCII keep
    // their case, so paths that differ there count as two.
    std::string key = path;
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '/') c = '\\';
    }
    return key;
}

}  // namespace

std::vector<std::string> WithRecent(std::vector<std::string> recent, const std::string& path) {
    // An older spelling of the same path is removed and the new one goes to the front, so
    // "C:/A.paq" replaces "c:\a.paq". Empty entries go too, and the oldest drop off the end past
    // kRecentCount.
    const std::string key = Comparable(path);
    recent.erase(std::remove_if(recent.begin(), recent.end(),
                                [&](const std::string& p) { return p.empty() || Comparable(p) == key; }),
                 recent.end());
    recent.insert(recent.begin(), path);
    if (recent.size() > kRecentCount) recent.resize(kRecentCount);
    return recent;
}

std::string RecentMenuText(size_t index, const std::string& path) {
    constexpr size_t kLongest = 60;  // characters (UTF-8 bytes, near enough) of a shown path
    std::string shown = path;
    if (shown.size() > kLongest) {
        // The start (its drive) and the end (its file name), "..." between them.
        const size_t slash = shown.find_last_of("\\/");
        // The tail includes its slash. For 80 bytes with the last slash at 68, tail is 12 and head
        // 45, so the result is 45 + 3 + 12 = 60 bytes. The file name is never cut, so a very long
        // one can still pass 60.
        const size_t tail = slash == std::string::npos ? 0 : shown.size() - slash;
        const size_t head = tail + 3 < kLongest ? kLongest - tail - 3 : 3;
        // Shortens only when the dots replace more than they take up.
        if (head + 3 < slash) {
            size_t cut = head;
            while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;  // a whole character
            shown = shown.substr(0, cut) + "..." + shown.substr(slash);
        }
    }
    std::string text = "&" + std::to_string(index + 1) + " ";
    for (char c : shown) {
        // A menu takes a single & as the mark of its shortcut letter, so one in a path is doubled.
        // This comes after the shortening, which must count the characters as shown.
        if (c == '&') text += '&';
        text += c;
    }
    return text;
}

// ---- the splitter -------------------------------------------------------------------------

int SplitPlace(int wanted, int total, int minList, int minPreview) {
    // When both minimums do not fit, the list's wins: a total of 300 with minimums of 200 and 150
    // gives 200, whatever was wanted.
    const int most = std::max(minList, total - minPreview);
    return std::max(minList, std::min(wanted, most));
}

// ---- the hex view -------------------------------------------------------------------------

int HexLineLength(int perLine) {
    // "00000000 " then " 4A" per byte with one more space after each eight, two spaces, the
    // characters.
    return 9 + 3 * perLine + (perLine - 1) / 8 + 2 + perLine;
}

int HexBytesPerLine(int columns) {
    // Eight is the least even when it does not fit. A line of 16 takes 76 columns and one of 24
    // takes 109, so 80 columns give 16.
    int perLine = 8;
    while (perLine < 64 && HexLineLength(perLine + 8) <= columns) perLine += 8;
    return perLine;
}

// ---- a text's encoding --------------------------------------------------------------------

bool IsUtf8(std::string_view bytes, bool cutShort) {
    const size_t size = bytes.size();
    for (size_t i = 0; i < size;) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        // C0 and C1 could only begin overlong forms, so they fall through to the refusal, as do
        // stray continuation bytes and leads above F4.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;       // no overlong forms
            if (lead == 0xED) high = 0x9F;      // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;       // no overlong forms
            if (lead == 0xF4) high = 0x8F;      // nothing above U+10FFFF
        } else {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if (i + k >= size) return cutShort;  // cut at the end: the rest is beyond what was read
            const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
            // Only the second byte has the narrowed range: E0 80 is refused because its second
            // byte must be at least A0, while later bytes may be anything from 80 to BF.
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

// Plain ASCII, or no bytes at all, is reported as Windows-1252, since both encodings read it
// alike. The bytes C3 A9 give UTF-8; a lone E9 gives Windows-1252, unless cutShort allows it as
// the start of a character cut off.
TTextEncoding TextEncodingOf(std::string_view bytes, bool cutShort) {
    const bool high =
        std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
    return high && IsUtf8(bytes, cutShort) ? TTextEncoding::kUtf8 : TTextEncoding::kWindows1252;
}

const char* EncodingName(TTextEncoding encoding) {
    return encoding == TTextEncoding::kUtf8 ? "UTF-8" : "Windows-1252";
}

// ---- texts ----------------------------------------------------------------------------------

std::string AboutText(const std::string& version, const std::string& copyright) {
    return "Workbench " + version + "\r\n\r\nShows what a Ravmoor paq archive holds, previews its members, " +
           "extracts them and packs an unpacked folder back.\r\n\r\n" + copyright +
           "\r\nFree software under the MIT licence (LICENSE, beside the program).";
}

std::string OpenCopiesFolder(const std::string& temporaryFolder, unsigned long processId) {
    std::string folder = temporaryFolder;
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder + "\\Ravmoor Workbench " + std::to_string(processId);
}

std::string OpenedText(const std::string& memberName) {
    return "Opened " + memberName + " from a temporary copy, removed when the workbench closes";
}
