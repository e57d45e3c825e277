// Dragging members out of the workbench's list to a folder (Explorer's, or any window that
// takes dropped files), the way the shell drags files: a data object that offers them as
// dropped files, a drop source that follows the mouse, and the folder the files are made in.
#pragma once

#include <windows.h>

#include <ole2.h>

#include <functional>
#include <string>
#include <vector>

// Makes the files of a drag, the first time a drop target asks for them, and gives the names
// right under the drag's folder to hand over (none: nothing to drop).
using TRenderDrop = std::function<std::vector<std::wstring>()>;

// The data object of a drag of files made in folder: it offers them as dropped files
// (CF_HDROP, each item's full path) and asks for a copy ("Preferred DropEffect"). render runs
// on this thread the first time a drop target asks for the files, while the drag runs (its
// answer is kept for the target's later asks); once Finish is called it runs no more. What a
// target sets on the object (the shell's notes on the drop) is kept and given back to it.
class TDragOutData;
TDragOutData* NewDragOutData(std::wstring folder, TRenderDrop render);
IDataObject* AsDataObject(TDragOutData* data);
// Ends the object's part in the drag: render no longer runs. Releases the caller's reference.
void Finish(TDragOutData* data);

// Drags data with the mouse (its left button down) until the button is let go or Esc is
// pressed: the effect the drop target chose, DROPEFFECT_NONE when nothing was dropped.
DWORD DoDragOut(IDataObject* data);

// A new, empty folder under the system's folder for temporary files, for one drag's files;
// "" when none can be made.
std::wstring MakeDragFolder();
// Removes a folder and everything under it; false when anything stayed.
bool RemoveFolderTree(const std::wstring& folder);
