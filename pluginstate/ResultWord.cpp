/*
 * Answers whether a step succeeded, with false even when an earlier failure code keeps the word.
 */
#include "pluginstate/PluginGlobals.h"

bool StoreIfError(ResultCode* word, ResultCode code)
{
    if (code == noErr) return true;
    if (*word == noErr) *word = code;
    return false;
}

bool StoreCancelIfFalse(ResultCode* word, bool condition)
{
    if (condition) return true;
    if (*word == noErr) *word = userCanceledErr;
    return false;
}
