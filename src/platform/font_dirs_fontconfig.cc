#include "platform/font_dirs.h"

#include <fontconfig/fontconfig.h>

namespace zvn {

std::vector<std::filesystem::path> fontconfig_font_dirs() {
    // A configuration of our own, loaded without scanning fonts: the process-wide one would build
    // the font cache, and would not see configuration changes made since it was loaded.
    FcConfig* config = FcInitLoadConfig();
    if (config == nullptr) return {};
    std::vector<std::filesystem::path> dirs;
    // The font folders (<dir>), not the configuration folders (conf.d), which hold no fonts.
    if (FcStrList* list = FcConfigGetFontDirs(config)) {
        while (FcChar8* dir = FcStrListNext(list)) dirs.emplace_back(reinterpret_cast<char const*>(dir));
        FcStrListDone(list);
    }
    FcConfigDestroy(config);
    return dirs;
}

}  // namespace zvn
