// The workbench's everyday habits, decided without a window: which commands the list's
// right-click menu offers, the window's size brought to another dpi, the list of recent
// archives, where the splitter between the list and the preview may go, how many bytes a line
// of the hex view holds, which encoding a text is shown in, and the texts of the About box and
// of the temporary copies a member is opened from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- the list's right-click menu ------------------------------------------------------------

// What the list holds when its menu is asked for.
struct TListState {
    bool archiveOpen = false;
    bool busy = false;       // a job that writes is under way
    size_t members = 0;      // in the archive
    size_t shown = 0;        // of them, those the filter shows
    size_t selected = 0;     // selected in the list
};

// One line of the menu: a command (its id and text, UTF-8 with its & and a tab before its key),
// or a separator (id 0).
struct TMenuCommand {
    int id = 0;
    std::string text;
};

// The commands that fit the list's state, in the menu's order, with separators between groups
// (none first, last or twice in a row).
std::vector<TMenuCommand> ContextCommands(const TListState& state);

// ---- the window's size at another dpi -------------------------------------------------------

struct TBox {
    long left = 0, top = 0, right = 0, bottom = 0;
    long Width() const { return right - left; }
    long Height() const { return bottom - top; }
};

// The place a window saved at savedDpi (0: saved before the dpi was kept, so at 96) takes at
// dpi: its size scaled, its top left kept, and the whole moved and made smaller where needed to
// lie inside the work area.
TBox PlaceAtDpi(const TBox& saved, unsigned savedDpi, unsigned dpi, const TBox& work);

// ---- recent archives ----------------------------------------------------------------------

constexpr size_t kRecentCount = 8;

// The recent list with path opened: first, once (paths are compared as Windows does: case
// aside, either separator), at most kRecentCount long.
std::vector<std::string> WithRecent(std::vector<std::string> recent, const std::string& path);

// A recent archive's line in the File menu: "&1 C:\games\set1.paq" (an & of the path doubled;
// a long path shortened in its middle, its file name whole).
std::string RecentMenuText(size_t index, const std::string& path);

// ---- the splitter -------------------------------------------------------------------------

// The list's side of the split (its width beside the preview, or its height above it) for a
// wanted place: kept inside total so that the list has at least minList and the preview at
// least minPreview (the list wins where total is too small for both).
int SplitPlace(int wanted, int total, int minList, int minPreview);

// ---- the hex view -------------------------------------------------------------------------

// The length in characters of a hex line of perLine bytes: the offset, the bytes in hex (a gap
// after each eight) and the bytes as characters.
int HexLineLength(int perLine);
// The bytes per line that fit columns characters: a multiple of 8 from 8 to 64 (8 when not even
// 8 fit).
int HexBytesPerLine(int columns);

// ---- a text's encoding --------------------------------------------------------------------

enum class TTextEncoding { kWindows1252, kUtf8 };

// Whether bytes are UTF-8 (shortest forms, no surrogates, nothing above U+10FFFF). cutShort:
// the bytes are the start of a longer member, so a sequence cut at their end is allowed.
bool IsUtf8(std::string_view bytes, bool cutShort);
// The encoding a text is shown in: UTF-8 when it is UTF-8 with a byte above 0x7F (a byte-order
// mark counts), else Windows-1252 (plain ASCII reads the same either way).
TTextEncoding TextEncodingOf(std::string_view bytes, bool cutShort);
// The encoding's name as the preview's caption gives it.
const char* EncodingName(TTextEncoding encoding);

// ---- texts ----------------------------------------------------------------------------------

// The About box: the program, its version, its copyright and its licence.
std::string AboutText(const std::string& version, const std::string& copyright);

// The folder of this session's temporary copies of members opened in their programs, in the
// temporary folder given: removed when the workbench closes.
std::string OpenCopiesFolder(const std::string& temporaryFolder, unsigned long processId);

// The status line after a member was opened from its temporary copy.
std::string OpenedText(const std::string& memberName);
