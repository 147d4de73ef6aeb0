#include "VisionDebug.h"

#include <mutex>

namespace vision {

GST_DEBUG_CATEGORY(vision_debug);

void ensureDebugCategory() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        GST_DEBUG_CATEGORY_INIT(vision_debug, "zentravvision", 0, "Zentrav vision adaptor: pipelines and frames");
    });
}

}  // namespace vision
