#include "processend/process_end.h"

#include <dlfcn.h>

namespace processend {

bool OfferStop(void (*stop)()) {
    // Looked up each time: offers are rare (once per owner and process).
    using AddStop = void (*)(void (*)());
    auto add = reinterpret_cast<AddStop>(::dlsym(RTLD_DEFAULT, "oxla_process_end_add_stop"));
    if (add == nullptr || stop == nullptr) {
        return false;
    }
    add(stop);
    return true;
}

}  // namespace processend
