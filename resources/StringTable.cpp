/*
 * Defines the module's user-visible texts as numbered rows, and the row count, for the serializer
 * that packs them into string blocks.
 */
#include "resources/StringTable.h"

// Each number may occur once, since SerializeStringTable() throws on a repeat. The character after
// \xAE must not be a hex digit, which the compiler would read into the escape.
const StringTableEntry kStringTable[] = {
    {kAboutTextNumber,
     "Lumarine\n"
     "\n"
     "Version 0.8b Release  (4 Mar 2002)\n"
     "(c) 2002 Lumarine.\n"
     "All rights reserved.\n"
     "\n"
     "A file format module for writing PNG files in Adobe Photoshop\xAE."},
    {kAboutLineTextNumber,
     "Lumarine\\n\\nVersion 0.8b Release  (4 Mar 2002)\\n(c) 2002 Lumarine.\\n\\n"
     "A file format module for writing PNG files in Adobe Photoshop\xAE.\\n\\n\\n\\n"},
    {kRefNumTextNumber, "Lumarine: ref num=^0."},
    {kIntegerRangeTextNumber, "An integer is required between ^1 and ^2."},
    {kDecimalRangeTextNumber, "A decimal number is required between ^1 and ^2."},
    {kRequiresHostTextNumber, "This plug-in requires Adobe Photoshop\xAE ^1 or later functionality."},
    {kIncompatibleHostTextNumber, "This plug-in is incompatible with this version of the host program."},
    {kSuiteUnavailableTextNumber, "the required suite \\'^0\\' is unavailable"},
};

const size_t kStringTableCount = sizeof kStringTable / sizeof kStringTable[0];
