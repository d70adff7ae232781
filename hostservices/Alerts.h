// The module's two message boxes: the About box and the warning box.
#ifndef LUMARINE_HOSTSERVICES_ALERTS_H
#define LUMARINE_HOSTSERVICES_ALERTS_H

#include "hostservices/MessageText.h"
#include "protocol/HostInterface.h"

int16_t ShowWarningBox(ModuleInstance instance, intptr_t owner, int16_t show, int16_t number, const PString* param1,
                       const PString* param2);
void ShowAboutBox(const AboutRecord* about, ModuleInstance instance, int32_t number);

#endif
