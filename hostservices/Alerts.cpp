/*
 * Builds the module's message boxes from string resources and shows them through the platform
 * layer. The warning's text passes through AppendText and SubstituteParams before it is shown,
 * while the About box shows its strings as loaded.
 */
#include "hostservices/Alerts.h"

#include <string.h>

#include "platform/Platform.h"

int16_t ShowWarningBox(ModuleInstance instance, intptr_t owner, int16_t show, int16_t number, const PString* param1,
                       const PString* param2)
{
    if (show == 0) return 0;
    PString text;
    memset(&text, 0, sizeof text);
    // A number of zero or less loads nothing, and the box appears with an empty text.
    if (number > 0) {
        char loaded[256];
        memset(loaded, 0, sizeof loaded);
        PlatformLoadString(instance, static_cast<unsigned>(number), loaded, 255);
        AppendText(&text, loaded, 0, static_cast<int16_t>(strlen(loaded)));
    }
    // The null first parameter means that the texts use ^1 and ^2 for param1 and param2.
    SubstituteParams(&text, nullptr, param1, param2);
    text.characters[text.length] = 0;
    return static_cast<int16_t>(PlatformMessageBox(owner, text.characters, nullptr, kBoxOk | kBoxIconWarning));
}

void ShowAboutBox(const AboutRecord* about, ModuleInstance instance, int32_t number)
{
    intptr_t owner = 0;
    if (about != nullptr && about->platformData != nullptr)
        owner = static_cast<const PlatformData*>(about->platformData)->hwnd;
    char text[256];
    char caption[60];
    memset(text, 0, sizeof text);
    memset(caption, 0, sizeof caption);
    PlatformLoadString(instance, static_cast<unsigned>(number), text, 255);
    // The caption is the string numbered right after the text.
    PlatformLoadString(instance, static_cast<unsigned>(number + 1), caption, 60);
    PlatformMessageBox(owner, text, caption, kBoxOk | kBoxIconInformation);
}
