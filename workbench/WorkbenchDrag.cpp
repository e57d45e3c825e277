// Dragging the selected members out of the list: on the list's begin-drag, a drag of files
// that are extracted, the first time the drop asks for them, into a folder of the drag's own,
// with the same core, rules and messages as Extract.
#include <windows.h>

#include <ole2.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/FileTree.h"
#include "platform/win32/WinText.h"
#include "workbench/DragOut.h"
#include "workbench/DragOutSteps.h"
#include "workbench/JobSteps.h"
#include "workbench/Numbers.h"
#include "workbench/WorkbenchWindow.h"

namespace {

// Whether path is a file, or a folder with a file somewhere under it: a folder the extraction
// made for a member it then failed at holds none, and is not handed over.
bool HoldsAFile(const std::string& path) {
    if (!DirectoryExists(path)) return PathExists(path);
    try {
        for (const TFolderEntry& entry : ListFolder(path)) {
            if (entry.file || (entry.folder && HoldsAFile(path + "\\" + entry.name))) return true;
        }
    } catch (const Exception&) {
    }
    return false;
}

}  // namespace

void TWorkbench::OnBeginDrag() {
    if (Busy() || archive.empty()) return;
    std::vector<size_t> selected;  // archive indices
    for (size_t place : SelectedPlaces()) selected.push_back(members.ShownIndex(place));
    const std::vector<size_t> chosen = MembersToExtract(false, members.Count(), std::move(selected));
    if (chosen.empty()) return;
    if (!oleStarted) {
        if (FAILED(OleInitialize(nullptr))) return;  // no drag without OLE; the list stays as it is
        oleStarted = true;
    }
    // The drops of earlier drags are over by now.
    RemoveDragFolders();
    const std::wstring folder = MakeDragFolder();
    if (folder.empty()) {
        ShowMessage("The members cannot be dragged out: no folder could be made for their files among the "
                    "temporary files.",
                    MB_ICONERROR);
        return;
    }
    dragFolders.push_back(folder);

    const std::string folderText = Utf8FromWide(folder);
    auto drag = std::make_shared<TDragOut>(PlanDragOut(members, chosen, Utf8FromWide(archive), folderText));
    auto end = std::make_shared<TJobEnd>();
    TArchiveTurn* turn = &archiveTurn;
    TDragOutData* data = NewDragOutData(folder, [drag, end, turn, folderText] {
        // The drop waits for the files: they are made here, as Extract makes them.
        const HCURSOR was = SetCursor(LoadCursor(nullptr, IDC_WAIT));
        const TWriteJob::TWork work = ExtractWork(drag->request, PauseForTests);
        const TStopFlag stop{0};
        TJobProgress progress;
        turn->Shared([&] { RunJobWork(work, *end, stop, progress); });
        SetCursor(was);
        std::vector<std::wstring> items;
        for (const std::string& item :
             ItemsWritten(*drag, [&](const std::string& name) { return HoldsAFile(folderText + "\\" + name); })) {
            items.push_back(WideFromUtf8(item));
        }
        return items;
    });
    const DWORD effect = DoDragOut(AsDataObject(data));
    Finish(data);
    // Dropped nowhere: the files made, if any, go at once. Dropped: the target may go on
    // copying them after the drag has ended; they go with the next drag, or with the window.
    if (effect == DROPEFFECT_NONE) RemoveDragFolders();
    const std::string failed = DragOutEndText(*end, FileNameOf(Utf8FromWide(archive)), UserNumbers());
    if (!failed.empty()) ShowMessage(failed, MB_ICONERROR);
}

bool TWorkbench::IsDraggedOut(const std::wstring& path) const {
    for (const std::wstring& folder : dragFolders) {
        const std::wstring inside = folder + L"\\";
        if (path.size() > inside.size() &&
            CompareStringOrdinal(path.c_str(), static_cast<int>(inside.size()), inside.c_str(),
                                 static_cast<int>(inside.size()), TRUE) == CSTR_EQUAL) {
            return true;
        }
    }
    return false;
}

void TWorkbench::RemoveDragFolders() {
    std::vector<std::wstring> left;
    for (const std::wstring& folder : dragFolders) {
        // A folder a program still holds a file of is tried again later.
        if (!RemoveFolderTree(folder)) left.push_back(folder);
    }
    dragFolders = std::move(left);
}

void TWorkbench::EndDragOut() {
    RemoveDragFolders();
    if (oleStarted) OleUninitialize();
    oleStarted = false;
}
