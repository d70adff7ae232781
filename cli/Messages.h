// Plain words for what the module and the host model answer.
#ifndef LUMARINE_CLI_MESSAGES_H
#define LUMARINE_CLI_MESSAGES_H

#include <string>

#include "host/Document.h"
#include "module/protocol/HostInterface.h"

namespace lumarine::cli {

// The code's name and number, "userCanceledErr -128", or the number alone for codes without one.
std::string CodeName(ResultCode code);

// What a failed save or open means, for a line that names the file; the code is included.
std::string SaveFailure(ResultCode code);
std::string OpenFailure(ResultCode code);

// A closer reason for a read that the module refused with kReadFailed, from a look at the file's
// first bytes: not a PNG file, an interlaced one, one larger than the host holds, or (when none of
// these) a damaged or cut-short one.
std::string WhyPngUnreadable(int fd);

// The module's texts are Windows code page 1252; the terminal's are UTF-8.
std::string TextFromModule(const std::string& text);

// "640 x 480, RGB, 8 bits" and the like.
std::string DescribeShape(const host::ImageInfo& info);
const char* ModeName(int16_t mode);

}  // namespace lumarine::cli

#endif
