// Damaged PNG files for the open path, one kind of damage a row: each made with libpng on a gray,
// RGB or palette image and then patched, with the pass that must refuse it and the rows that reach
// the host first. Shared by the open tests and by the comparison of the Windows module with the
// Linux module.
#ifndef LUMARINE_TESTS_READ_DAMAGEDPNGS_H
#define LUMARINE_TESTS_READ_DAMAGEDPNGS_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/HostModel.h"
#include "tests/support/PngFixtures.h"

namespace lumarine::test::damaged {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<uint8_t>>;

struct Image {
    std::string name;
    PngShape shape;
};

// The images the damage is made on, undamaged.
extern const Image kAllImages[5];

enum class Pass { kNone, kHeader, kRows };

struct DamageCase {
    std::string name;
    Image image;
    std::function<Bytes(const Bytes&, const PngShape&)> damage;
    Pass refusedBy;  // kNone: the file opens
    int64_t rows;    // rows that reach the host when the row pass refuses; -1: all of them
    // pypng and Pillow stop at the end of the compressed stream and read no chunk after it: what
    // lies there they pass over. Such a row is held to that, so that the table says which damage
    // only libpng finds.
    bool independentDecodersSeeIt = true;
};

// gtest shows a case by its name rather than by its bytes.
inline void PrintTo(const DamageCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<DamageCase> DamageCases();
Bytes DamagedFile(const DamageCase& c);

// Fixture pieces: a tRNS that the image's colour type allows; the image data made again from the
// file's rows (unfiltered, compressed by zlib).
Bytes WithTransparency(const Bytes& file, const PngShape& shape);
Bytes WithFreshImageData(const Bytes& file, const PngShape& shape);

// An open as the host runs it, pass by pass, on a session whose header fields are preset.
struct Opened {
    ResultCode header = noErr;
    ResultCode rows = noErr;
    int64_t rowsTaken = 0;
    Rows delivered;
};
Opened OpenInSteps(host::HostSession& session, const Bytes& file);
// One line for comparing opens across builds: the two codes, the rows taken and a digest of them.
std::string Summary(const Opened& opened);

}  // namespace lumarine::test::damaged

#endif
