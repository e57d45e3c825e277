// The workbench's window: its controls, the state it keeps and its handlers, one struct whose
// methods are spread over the Workbench*.cpp files by subject. Only the window's own code
// includes it.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/WinText.h"
#include "paq/MemberNames.h"
#include "ui/WindowMetrics.h"
#include "workbench/EditSession.h"
#include "workbench/JobDialogs.h"
#include "workbench/Jobs.h"
#include "workbench/MemberList.h"
#include "workbench/Preview.h"
#include "workbench/SafeSteps.h"
#include "workbench/TextFind.h"
#include "workbench/Thumbnails.h"
#include "workbench/WorkbenchModel.h"
#include "WorkbenchIds.h"

constexpr wchar_t kClassName[] = L"RavmoorWorkbench";
constexpr wchar_t kTitle[] = L"Workbench";
// Where the window's place is kept between runs.
constexpr wchar_t kSettingsKey[] = L"Software\\Ravmoor Unpacker\\Workbench";

enum : int { kFilterLabelId = 10, kFilterId, kListId, kStatusId };
enum : int { kJobLabelId = 20, kJobBarId, kJobCancelId };
constexpr int kPreviewId = 30;

// Messages the window posts to itself.
enum : UINT {
    WM_APP_LISTED = WM_APP + 1,   // a reading of an archive ended; wParam: its number
    WM_APP_SELECTION,             // the selection changed: count it again (once per burst)
};
constexpr UINT WM_APP_JOB_ENDED = WM_APP + 20;  // an extraction or a pack ended
// The preview's messages, apart from the others.
enum : UINT {
    WM_APP_PREVIEWED = WM_APP + 32,  // a preview was made; wParam: its number
    WM_APP_PREVIEW_SOON,             // the selection changed: preview it (once per burst)
};

// The thumbnail view's messages, apart from the others.
enum : UINT {
    WM_APP_THUMBNAILS_WANTED = WM_APP + 1501,  // members on screen lack thumbnails (once per burst)
    WM_APP_THUMBNAILS_MADE,                    // thumbnails wait to be shown
};

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

constexpr UINT_PTR kFilterTimer = 1;
constexpr UINT kFilterDelayMs = 150;  // the filter follows typing once it pauses
constexpr UINT_PTR kJobTimer = 2;
constexpr UINT kJobTimerMs = 100;     // how often the progress of a job is shown
constexpr UINT_PTR kPreviewTimer = 3;
// The preview follows a single change of the selection at once, and a burst of them (an
// arrow key held down) once it pauses.
constexpr UINT kPreviewDelayMs = 120;
// A picture is made again for a new size of the pane once the size settles.
constexpr UINT_PTR kPreviewSizeTimer = 4;
constexpr UINT kPreviewSizeDelayMs = 200;

// Lengths at 96 dpi.
constexpr int kMargin = 6;
constexpr int kDefaultWidth = 1240, kDefaultHeight = 600;
constexpr int kMinWidth = 420, kMinHeight = 260;
// The preview pane goes right of the list, which keeps the width of its columns, where that
// leaves the pane at least this wide; else under the list.
constexpr int kPreviewMinWidthBeside = 320;
// The folder tree left of the list is this wide where the window leaves the list its columns'
// width; narrower where it does not, down to the least width (the list then scrolls its
// columns); not shown where the list would be left less than kListMinWidth.
constexpr int kFolderTreeWidth = 180, kFolderTreeMinWidth = 120, kListMinWidth = 240;
constexpr int kColumnWidths[kColumnCount] = {300, 80, 110, 110};
constexpr const wchar_t* kColumnTitles[kColumnCount] = {L"Name", L"Kind", L"Stored size", L"Unpacked size"};

// ---- text ---------------------------------------------------------------------------------

// The file name of a path, as the window's title and status bar show it.
inline std::wstring ShownName(const std::wstring& path) { return WideFromUtf8(FileNameOf(Utf8FromWide(path))); }

inline std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// ---- the window ---------------------------------------------------------------------------

// The selected members and the focused one, by archive index: what the list shows again
// after its rows change order or the filter changes.
struct TSelection {
    std::vector<size_t> selected;
    long focus = -1;
};

struct TWorkbench {
    HWND window = nullptr;
    HWND filterLabel = nullptr, filter = nullptr, list = nullptr, status = nullptr;
    HFONT font = nullptr;
    UINT dpi = 96;
    HWND lastFocus = nullptr;

    TMemberList members;
    std::wstring archive;          // the archive shown; empty when none
    std::string badFilter;         // why the filter's pattern cannot be read; empty when it can
    bool selectionCountPosted = false;

    // The turns the reading of the list, the preview and the job that writes take at the archive.
    TArchiveTurn archiveTurn;

    // Extract and pack back: the job that writes, the strip that shows it, and what it works
    // on (UTF-8 paths, as the model takes them).
    TWriteJob writing;
    TJobPanel panel;
    TJobKind jobKind = TJobKind::kNone;
    bool closeAfterJob = false;
    std::string lastFolder;        // the folder last extracted into or packed back, this session
    std::string jobFolder;         // the folder the job works on
    std::string packManifest, packTarget;
    std::string packOriginal;      // empty: none

    TListingJob reading;
    unsigned readingNumber = 0;    // the newest reading; older ones' results are dropped

    // -- the preview --
    TPreviewPane preview;
    HFONT fixedFont = nullptr;
    TLatestRequest<TPreview> previewing;
    unsigned previewNumber = 0;    // the newest preview asked for; older ones' results are dropped
    long previewIndex = -1;        // the member (archive index) asked for last; -1: none
    DWORD previewAskedAt = 0;      // when it was asked for (GetTickCount)
    bool previewPosted = false;

    // -- everyday habits (WorkbenchHabits.cpp): the splitter, the settings kept between runs,
    //    recent archives, the list's menu, opening a member in its program, About --
    int splitBeside = -1, splitUnder = -1;  // the list's side of the split at 96 dpi; -1: as laid out
    RECT splitter{};                        // the gap between the list and the preview
    bool previewBeside = true;              // whether the preview lies beside the list now
    bool dragging = false;
    int dragOffset = 0;                     // from the splitter's edge to where it was taken
    int sortColumn = -1;                    // the sort kept for the next archive; -1: archive order
    bool sortDescending = false;
    std::vector<std::string> recent;        // recent archives, UTF-8, the newest first
    std::string openCopies;                 // the folder of the copies opened; empty: none made
    std::string openAfterJob;               // the copy an extraction under way makes, to open

    void LoadHabits();
    void SaveHabits() const;
    bool OnHabitsCommand(int id);
    void OnHabitsMenu(HMENU menu);
    void ShowRecentMenu();
    void RememberRecent(const std::wstring& path);
    void RememberSort();
    void ApplyKeptSort();
    void ClearFilterFor(const std::wstring& newArchive);
    int ListSideBeside(int natural, int width) const;
    int ListSideUnder(int natural, int height) const;
    bool OnSetCursor();
    void OnMouse(UINT message, int x, int y);
    bool OnContextMenu(HWND from, int x, int y);
    void OpenMember(long index);
    void OpenEnded(const TJobEnd& end);
    void RemoveOpenCopies();
    void ShowAbout();
    void ToggleZoom();

    int Scale(int length) const { return Scaled(length, dpi); }

    // -- handlers --
    bool OnCreate();
    void OnDestroy();
    void OnClose();
    void OnSize();
    void OnDpiChanged(UINT newDpi, const RECT& suggested);
    void OnGetMinMaxInfo(MINMAXINFO& info);
    void OnCommand(int id, int code, HWND control);
    void OnTimer(UINT_PTR id);
    LRESULT OnNotify(NMHDR& header);
    void OnDropFiles(HDROP drop);
    void OnListed(unsigned number);
    void OnSelectionChanged();
    void OnActivate(bool active);
    void OnSetFocus();
    void OnInitMenu(HMENU menu);
    void OnJobEnded();

    // -- extract and pack back --
    bool Busy() const { return writing.Running(); }
    void Extract(bool all);
    void PackBack();
    void StartJob(TJobKind kind, uint64_t members, uint64_t bytes, TWriteJob::TWork work);
    void ShowProgress();
    void CancelJob();
    void ExtractEnded(const TJobEnd& end);
    void PlanEnded(const TJobEnd& end);
    void PackEnded(const TJobEnd& end);
    void ShowPackFailure(const TJobEnd& end);
    void ShowMessage(const std::string& text, UINT icon);
    void OnPreviewSoon();
    void OnPreviewed(unsigned number);

    // -- work --
    void Open(const std::wstring& path);
    void ChooseArchive();
    void ApplyFilter();
    void Layout();
    void SetFonts();
    void ShowTotals();
    void ShowSortMark();
    std::vector<HWND> FocusStops() const;
    void FocusNext(HWND from, bool backwards);
    std::vector<size_t> SelectedPlaces() const;
    TSelection CurrentSelection() const;
    void Reselect(const TSelection& kept);
    void LoadPlacement();
    void SavePlacement() const;
    void ShowError(const std::wstring& path, const std::string& message);
    long PreviewCandidate() const;
    void PreviewNow(bool again);
    void AskPreview(long index);
    void ClearPreview();

    // -- safe extraction and testing (WorkbenchSafe.cpp) --
    std::string packedFolder;      // the folder packed back last this session: the one being edited
    std::string packedTarget;      // the archive it was packed into
    bool AskAboutExisting(TExtractRequest& request, const std::vector<TFileInTheWay>& inTheWay);
    void TestArchive();
    void TestEnded(const TJobEnd& end);
    void ShowEndText(const TEndText& shown);

    // -- finding things: the folder tree beside the list, Find in Texts (WorkbenchFind.cpp) --
    HWND folders = nullptr;          // the tree of the archive's folders, left of the list
    bool fillingFolders = false;     // the tree is being filled: its selection is not the user's
    HWND findDialog = nullptr;       // Find in Texts, while it is open
    TTextFindJob finding;
    unsigned findNumber = 0;         // the newest search; older ones' results are dropped
    std::string findQuery;           // what the search shown looked for
    struct TFoundRow {
        size_t member;               // archive index
        uint64_t line;               // 0: the member could not be read
        uint64_t offset;             // where the line starts in the member's bytes
        std::wstring text;           // the line, or why the member could not be read
    };
    std::vector<TFoundRow> foundRows;  // the results list's rows
    long foundMember = -1;           // a member to show at foundLine once it is previewed; -1: none
    uint64_t foundLine = 0;
    uint64_t foundOffset = 0;        // where that line starts in the member's bytes

    bool CreateFolderTree();
    int FolderTreeWidth(int width, int listWidth) const;
    void FindOnNewArchive();
    void ShowFolders();
    LRESULT OnFolderNotify(NMHDR& header);
    std::string NoMatchShown() const;
    void OpenFindInTexts();
    void StartFind();
    void ShowFindProgress();
    void OnFound(unsigned number);
    void ShowFoundRow(size_t row);
    void ShowFoundLine();
    int64_t PreviewBytes(long index) const;
    void CloseFind();
    bool FindDialogMessage(MSG& msg);

    // -- changing the archive (WorkbenchEdit.cpp): steps wait in the session until Save --
    enum class TAfterSave { kNothing, kClose, kOpen };
    TEditSession edits;
    std::vector<size_t> editRows;     // the session's row of each row of members
    TAfterSave afterSave = TAfterSave::kNothing;
    std::wstring openAfterSave;       // kOpen: the archive to open; empty: ask for one
    std::string saveTarget;           // UTF-8: the file a Save writes
    long renamingRow = -1;            // the session's row whose name is being edited in place
    std::wstring renamedTo;           // the name typed, applied once the edit box has gone

    void EditListed();
    bool OnEditCommand(int id);
    bool OnEditNotify(NMHDR& header, LRESULT& result);
    void OnRenamed();
    void DecorateCell(int item, int column, std::wstring& text) const;
    void DropFiles(HDROP drop);
    void InitEditMenu(HMENU menu);
    std::wstring PendingStatus() const;
    bool AskToSave(TAfterSave then, const std::wstring& path);
    bool ChangesPending(const wchar_t* what);
    bool CancelLabelEdit();
    bool AskEditedPreview(long index);
    long EditRowOf(long index) const;
    void ShowEdits(const std::vector<size_t>& select, long focus);
    void ShowEditTitle();
    void TakeStep(const std::string& refused, const std::vector<size_t>& select, long focus);
    void AddFiles(const std::vector<std::wstring>& files);
    void ChooseFilesToAdd();
    void ReplaceWith();
    void DeleteSelected();
    void RenameFocused();
    void UndoEdit();
    void Save(bool as);
    void SaveEnded(const TJobEnd& end);

    // -- the thumbnail view (WorkbenchThumbnails.cpp) --
    bool thumbnailView = false;              // the list shows thumbnails, not details
    HIMAGELIST thumbnailImages = nullptr;    // the placeholders, then the thumbnails' slots
    int thumbnailSide = 0;                   // the side of a thumbnail's square, in pixels
    std::unique_ptr<TThumbnailSlots> thumbnailSlots;
    std::unique_ptr<TThumbnailWorkers> thumbnailWorkers;
    std::unordered_map<size_t, std::string> thumbnailFailures;  // archive index -> why none
    bool thumbnailsWantedPosted = false;
    bool CreateThumbnails();
    void DestroyThumbnails();
    void MakeThumbnailImages();
    void SetThumbnailView(bool on);
    bool ThumbnailItemInfo(LVITEMW& item);
    bool ThumbnailInfoTip(NMLVGETINFOTIPW& tip);
    TPlaceRange ThumbnailsOnScreen() const;
    void OnThumbnailsWanted();
    void OnThumbnailsMade();
    void ForgetThumbnails();
    void OnThumbnailsDpiChanged();

    // -- dragging members out (WorkbenchDrag.cpp) --
    bool oleStarted = false;               // OLE on the window's thread, from the first drag on
    std::vector<std::wstring> dragFolders;  // the drags' folders not removed yet
    void OnBeginDrag();
    // Whether a file dropped on the window is one of a drag out of it (dropped back on it).
    bool IsDraggedOut(const std::wstring& path) const;
    void RemoveDragFolders();
    void EndDragOut();  // when the window goes
};

constexpr UINT WM_APP_FOUND = WM_APP + 1401;  // a search of the texts ended; wParam: its number
// A rename typed in place is applied once the list's edit box has gone.
constexpr UINT WM_APP_RENAMED = WM_APP + 1201;
