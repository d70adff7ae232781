// A dialog that the module carries for hosts that look for one; the module never shows it.
#include "resources/ResourceDefinitions.h"

namespace lumarine::resources {

const Dialog& ModuleDialog()
{
    // WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK.
    static const Dialog dialog{0x80C000C4u, "SimpleFormat", 0, 0, 159, 93, 8, "Helv",
                               {
                                   {ControlKind::DefaultPushButton, "&OK", 1, 104, 3, 50, 14},
                                   {ControlKind::PushButton, "&Cancel", 2, 104, 20, 50, 14},
                               }};
    return dialog;
}

}  // namespace lumarine::resources
