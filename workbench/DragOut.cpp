/*
 * Offers files to other windows through an OLE drag and makes them only when the target asks for
 * the list. The data object built from a folder and a render callback answers the target's
 * queries, calls the callback at the first request for files, and stores whatever other formats
 * are set on it. The creator starts the drag with the object's IDataObject face and afterwards
 * calls Finish, which cuts off the callback and gives up the creator's reference. Separate helpers
 * claim a fresh folder under the temporary path and delete a folder with its contents.
 */
#include "workbench/DragOut.h"

#include <ole2.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <utility>

namespace {

// A copy of a global memory block; nullptr when there is none or no memory for it.
HGLOBAL CopyGlobal(HGLOBAL from) {
    // GlobalSize is 0 for a null handle, so that case returns before anything is locked.
    const SIZE_T size = GlobalSize(from);
    const void* source = size ? GlobalLock(from) : nullptr;
    if (!source) return nullptr;
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    if (void* target = copy ? GlobalLock(copy) : nullptr) {
        std::memcpy(target, source, size);
        GlobalUnlock(copy);
    }
    GlobalUnlock(from);
    return copy;
}

HGLOBAL GlobalOf(const void* bytes, size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (void* target = block ? GlobalLock(block) : nullptr) {
        std::memcpy(target, bytes, size);
        GlobalUnlock(block);
    }
    return block;
}

// The system hands out this number at run time, and the same name gives the same number in every
// process, which is how a target recognises it.
const CLIPFORMAT kPreferredEffect = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Preferred DropEffect"));

class TDropSource final : public IDropSource {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDropSource) {
            *object = static_cast<IDropSource*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object may be gone after the delete.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
        // Escape is tested first, so it cancels even when the button comes up in the same call.
        // Only the left button is watched: a drag held with another button would drop at once.
        if (escape) return DRAGDROP_S_CANCEL;
        if (!(keys & MK_LBUTTON)) return DRAGDROP_S_DROP;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace

// Starts with one reference, held by the creator, and the private destructor leaves Release as the
// way to end it. The file list and the preferred effect are built on request; other formats come
// from SetData.
class TDragOutData final : public IDataObject {
public:
    TDragOutData(std::wstring folder, TRenderDrop render) : folder_(std::move(folder)), render_(std::move(render)) {}

    // A target may hold its reference longer than the drag lasts. Paths already rendered are still
    // delivered after this, but a first request gets E_UNEXPECTED instead of running the callback.
    void Finish() { render_ = nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDataObject) {
            *object = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium) return E_INVALIDARG;
        const HRESULT offered = QueryGetData(format);
        if (offered != S_OK) return offered;
        HGLOBAL block = nullptr;
        if (format->cfFormat == CF_HDROP) {
            block = DroppedFiles();
            if (!block) return E_UNEXPECTED;  // nothing was made to drop
        } else if (format->cfFormat == kPreferredEffect) {
            const DWORD effect = DROPEFFECT_COPY;
            block = GlobalOf(&effect, sizeof effect);
        } else {
            for (const auto& kept : kept_) {
                // The receiver gets a copy because it frees what it is given, while the kept block
                // must serve later reads. SetData holds one entry per format, so at most one copy
                // is made.
                if (kept.first.cfFormat == format->cfFormat) block = CopyGlobal(kept.second);
            }
        }
        if (!block) return E_OUTOFMEMORY;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        // With no release object the receiver frees the block itself, so each call must hand out a
        // new one.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        if (!format) return E_INVALIDARG;
        if (format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        // The field is a bit mask: a request for HGLOBAL or ISTREAM together passes.
        if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
        if (format->cfFormat == CF_HDROP || format->cfFormat == kPreferredEffect) return S_OK;
        for (const auto& kept : kept_) {
            if (kept.first.cfFormat == format->cfFormat) return S_OK;
        }
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out) out->ptd = nullptr;
        return DATA_S_SAMEFORMATETC;
    }
    // The shell notes what became of the drop (and how it draws it) here, and reads it back.
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
        if (!format || !medium) return E_INVALIDARG;
        // Other media are refused because kept blocks are freed with GlobalFree, and the two
        // built-in formats cannot be replaced.
        if (medium->tymed != TYMED_HGLOBAL || format->cfFormat == CF_HDROP || format->cfFormat == kPreferredEffect) {
            return E_NOTIMPL;
        }
        // With release set the block now belongs to this object; otherwise the caller keeps its
        // own and a copy is stored.
        HGLOBAL block = release ? medium->hGlobal : CopyGlobal(medium->hGlobal);
        if (!block) return E_OUTOFMEMORY;
        for (auto& kept : kept_) {
            if (kept.first.cfFormat == format->cfFormat) {
                GlobalFree(kept.second);
                kept.second = block;
                return S_OK;
            }
        }
        FORMATETC own = *format;
        // The device pointer is the caller's memory and may not outlive this call.
        own.ptd = nullptr;
        own.tymed = TYMED_HGLOBAL;
        kept_.emplace_back(own, block);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override {
        if (!formats) return E_POINTER;
        *formats = nullptr;
        if (direction != DATADIR_GET) return E_NOTIMPL;
        std::vector<FORMATETC> offered = {{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
                                          {kPreferredEffect, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}};
        for (const auto& kept : kept_) offered.push_back(kept.first);
        return SHCreateStdEnumFmtEtc(static_cast<UINT>(offered.size()), offered.data(), formats);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    ~TDragOutData() {
        for (auto& kept : kept_) GlobalFree(kept.second);
    }

    // The drop's list of files (DROPFILES and the full paths, each ended by a 0, then one 0
    // more), made the first time it is asked for; nullptr when there is nothing to drop.
    HGLOBAL DroppedFiles() {
        if (!rendered_ && render_) {
            // Set before the callback runs, so a request arriving during it cannot start a second
            // rendering, and an empty result is not tried again.
            rendered_ = true;
            for (const std::wstring& item : render_()) paths_ += folder_ + L"\\" + item + L'\0';
        }
        if (paths_.empty()) return nullptr;
        const std::wstring list = paths_ + L'\0';
        // The string's size counts its embedded zeros. For the single path C:\T\a that is 6
        // characters and 2 zeros, 16 bytes after the 20-byte header.
        std::vector<char> block(sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
        DROPFILES header{};
        header.pFiles = sizeof(DROPFILES);
        header.fWide = TRUE;
        std::memcpy(block.data(), &header, sizeof header);
        std::memcpy(block.data() + sizeof header, list.data(), list.size() * sizeof(wchar_t));
        return GlobalOf(block.data(), block.size());
    }

    std::atomic<ULONG> references_{1};
    std::wstring folder_;
    TRenderDrop render_;
    bool rendered_ = false;
    std::wstring paths_;  // the full paths, each ended by a 0
    // One entry per clipboard format; the blocks are owned here.
    std::vector<std::pair<FORMATETC, HGLOBAL>> kept_;
};

TDragOutData* NewDragOutData(std::wstring folder, TRenderDrop render) {
    return new TDragOutData(std::move(folder), std::move(render));
}

// Adds no reference, so the result is good only while the object lives.
IDataObject* AsDataObject(TDragOutData* data) { return data; }

void Finish(TDragOutData* data) {
    // Must precede Release, which may delete the object.
    data->Finish();
    data->Release();
}

DWORD DoDragOut(IDataObject* data) {
    auto* source = new TDropSource;
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT hr = DoDragDrop(data, source, DROPEFFECT_COPY, &effect);
    source->Release();
    // A cancelled or failed drag reports no effect, whatever was left in the variable.
    return hr == DRAGDROP_S_DROP ? effect : DROPEFFECT_NONE;
}

std::wstring MakeDragFolder() {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    // A length above MAX_PATH is the size needed, and the buffer then holds no usable path.
    if (length == 0 || length > MAX_PATH) return L"";
    std::wstring base(temporary, length);
    if (base.back() != L'\\') base += L'\\';
    // A name no other drag (of this or another window) has taken.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[64];
        swprintf(name, 64, L"Ravmoor drag %lu-%u", GetCurrentProcessId(), ++counter);
        const std::wstring folder = base + name;
        // Creating the folder is both the test and the claim, so two processes cannot get the same
        // one. If 1200-1 exists, 1200-2 is tried; any other error would not be cured by a new
        // name.
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return L"";
    }
    return L"";
}

namespace {

bool RemoveTree(const std::wstring& folder) {
    bool all = true;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            // A link is removed itself, never what it leads to.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                // The call stands left of the && so that it still runs after an earlier failure:
                // as much as possible is removed, and the result is false if anything stayed.
                all = RemoveTree(path) && all;
            } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                all = RemoveDirectoryW(path.c_str()) && all;
            } else {
                // DeleteFileW refuses read-only files.
                if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                all = DeleteFileW(path.c_str()) && all;
            }
        } while (FindNextFileW(search, &found));
        // An open search keeps the folder in use, so it is closed before the folder is removed.
        FindClose(search);
    }
    return RemoveDirectoryW(folder.c_str()) && all;
}

}  // namespace

bool RemoveFolderTree(const std::wstring& folder) {
    // Files of members deep in folders may lie past the length a plain path can have.
    if (folder.empty()) return false;
    // The prefix lifts the length limit but also turns off path clean-up, so the folder must be a
    // full drive path with backslashes: C:\T becomes \\?\C:\T.
    return RemoveTree(folder.rfind(L"\\\\?\\", 0) == 0 ? folder : L"\\\\?\\" + folder);
}
