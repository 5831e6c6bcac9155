// Fuzz harness of the skin builder: each input is a skin's markup, built into a tree with a
// paint manager lent, attached to the manager, then built again into the live tree as its
// parent, and freed with the manager. Crashes, hangs and sanitizer reports are the findings
// (a control left in a group or name table after it is freed shows as a use after free).
// One thread: the manager and its controls belong to it.
#include <cstdint>
#include <string>

#include "uikit/builder.h"
#include "uikit/containers.h"
#include "uikit/paint_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    uikit::CPaintManagerUI manager;
    uikit::CDialogBuilder builder;
    if (!builder.GetMarkup()->Load(bytes))
        return 0;
    uikit::CControlUI* root = builder.Create(nullptr, &manager);
    if (root == nullptr)
        return 0;
    manager.AttachDialog(root);  // the manager owns the tree from here
    if (root->GetInterface(L"IContainer") != nullptr) {
        uikit::CDialogBuilder again;
        again.GetMarkup()->Load(bytes);
        again.Create(nullptr, &manager, root);
    }
    return 0;
}
