// Plain words for what the module and the host model answer.
#ifndef LUMARINE_HOSTING_MESSAGES_H
#define LUMARINE_HOSTING_MESSAGES_H

#include <string>

#include "host/Document.h"
#include "protocol/HostInterface.h"

namespace lumarine::hosting {

// The code's name and number, "userCanceledErr -128", or the number alone for codes without one.
std::string CodeName(ResultCode code);

// " (the module's code: kReadFailed -5001)": what every failure of the module's ends with, after
// the sentence that says what is wrong, for reports.
std::string ModuleCode(ResultCode code);

// What a failed save or open means, for a line that names the file, with ModuleCode after it.
std::string SaveFailure(ResultCode code);
std::string OpenFailure(ResultCode code);

// A closer reason for a read that the module refused with kReadFailed, from a look at the file's
// chunk headers: not a PNG file, an interlaced one (and what to do), one larger than the host
// holds, a chunk that fails its CRC or stands where the module refuses it, one cut short, or (when
// none of these) one damaged in its image data. `named`, when given, is set when the reason names
// the fault itself, and cleared for the last (where libpng's own line is all that names it).
std::string WhyPngUnreadable(int fd, bool* named = nullptr);

// The module's texts are Windows code page 1252; the terminal's are UTF-8.
std::string TextFromModule(const std::string& text);

// Text that came from outside the program (bytes of an input file, a library's message), made safe
// to print: printable ASCII stays, a backslash becomes two, every other byte "\xHH", so that
// no terminal escape or control character from an input reaches the terminal.
std::string OutsideText(const std::string& bytes);
// A file name as the program shows it: like OutsideText, except that well-formed UTF-8 letters
// (U+00A0 and up) are kept, since names in the user's own language are common and harmless.
std::string ShownName(const std::string& name);

// A JSON string of the text, quotes included: well-formed UTF-8 stays, other bytes and control
// characters are written as \u00XX.
std::string JsonString(const std::string& text);

// "640 x 480, RGB, 8 bits" and the like.
std::string DescribeShape(const host::ImageInfo& info);
const char* ModeName(int16_t mode);

}  // namespace lumarine::hosting

#endif
