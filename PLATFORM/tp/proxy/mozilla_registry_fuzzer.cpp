// The browsers' registry file reader over hostile bytes: open, then the profile lookup's walk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tp/proxy/mozillaprofile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMozillaRegistry registry;
    if (!registry.OpenBytes(std::string(reinterpret_cast<const char*>(data), size))) {
        return 0;
    }
    const auto profiles = registry.GetKey(CMozillaRegistry::kCommon, "Profiles");
    if (profiles) {
        const auto current = registry.GetValueString(*profiles, "CurrentProfile");
        if (current) {
            const auto key = registry.GetKey(*profiles, *current);
            if (key) {
                registry.GetValueString(*key, "directory");
            }
        }
    }
    if (profiles) {
        registry.GetKey(*profiles, "missing");  // walks the whole sibling chain
    }
    registry.GetKey(CMozillaRegistry::kUsers, "default");
    registry.GetKey(0xFFFFFFF0u, "x");
    return 0;
}
