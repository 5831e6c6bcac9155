// Opening the client's skin archive from the program's resources.
#include "skin_archive.h"

#include "uikit/paint_manager.h"
#include "win32/resource.h"

namespace oxla_skin {

bool OpenClientSkinArchive() {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(kSkinArchiveId), L"ZIPRES");
    HGLOBAL data = resource != nullptr ? LoadResource(nullptr, resource) : nullptr;
    return data != nullptr && uikit::CPaintManagerUI::SetResourceZip(
                                  LockResource(data), SizeofResource(nullptr, resource));
}

}  // namespace oxla_skin
