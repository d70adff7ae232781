// The scripting terminology: the names of the module's scripting class and of its two Boolean
// parameters, which the host finds through the property list's "hstm" property.
#include "resources/ResourceDefinitions.h"

namespace lumarine::resources {

const Terminology& ModuleTerminology()
{
    static const Terminology terminology{
        1, 1, 0, 0, 0,
        {{"AdobeSDK",
          "Adobe example plug-ins",
          "sdK4",
          1,
          1,
          {{"AdobeSDK Kelvo",
            kScriptingClass,
            "simpleformat example file format module",
            {
                // The inheritance key: the module's class is a kind of the host's format class.
                {"<Inheritance>", "c@#^", "Fmt ", "parent class format", kTermFlagReadWrite},
                {"foo", "fooB", "bool", "foobar", kTermFlagReadWrite},
                // The key recorded after each save.
                {"bar", "barF", "bool", "foobar", kTermFlagReadWrite},
            }}}}}};
    return terminology;
}

}  // namespace lumarine::resources
