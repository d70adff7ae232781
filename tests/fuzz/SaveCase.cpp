/*
 * Turns fuzz input bytes into a save case and a case back into bytes, and builds the document to
 * be saved. Parsing reduces each header field to its range, so that input of any content and
 * length gives a case, and whatever follows the header becomes the pixel bytes. Encoding stores
 * the table indices and offsets that parsing undoes, so the two must change together. The document
 * is filled from the case's pixel bytes, repeated as often as its size needs.
 */
#include "tests/fuzz/SaveCase.h"

#include <algorithm>
#include <sstream>

#include "protocol/HostInterface.h"

namespace lumarine::fuzz {

namespace {
// The modes a host may ask to save: the module's own, and others that it must refuse or treat
// as colour.
const int16_t kModes[] = {plugInModeGrayScale, plugInModeGray16, plugInModeRGBColor, plugInModeRGB48,
                          plugInModeBitmap,    plugInModeIndexedColor, 4 /* CMYK */, 7 /* multichannel */,
                          8 /* duotone */,     9 /* Lab */};
// The header holds an index into this table, so a new order or length changes what existing inputs
// mean.
const int16_t kDepths[] = {8, 16, 1, 2, 4};
const int16_t kAdvanceErrors[] = {userCanceledErr, -36, memFullErr, -1, -32768};
constexpr int kMaxWidth = 600;
constexpr int kMaxHeight = 200;

// A value that the table lacks gives index 0: a depth of 32 would be encoded as 0 and parsed again
// as 8.
template <typename T, size_t N>
size_t IndexIn(const T (&table)[N], T value)
{
    for (size_t i = 0; i < N; ++i)
        if (table[i] == value) return i;
    return 0;
}
}  // namespace

SaveCase ParseSaveCase(const uint8_t* data, size_t size)
{
    // Bytes that a short input lacks stay zero, so empty input is an 8-bit gray document of one
    // pixel without a fault.
    uint8_t h[kSaveHeaderSize] = {};
    for (size_t i = 0; i < kSaveHeaderSize && i < size; ++i) h[i] = data[i];
    SaveCase c;
    c.info.mode = kModes[h[0] % (sizeof kModes / sizeof kModes[0])];
    c.info.depth = kDepths[h[1] % (sizeof kDepths / sizeof kDepths[0])];
    c.info.planes = static_cast<int16_t>(1 + h[2] % 6);
    if (c.info.depth < 8) c.info.planes = 1;  // a host holds packed rows of one plane only
    // The remainder is taken before 1 is added, which gives 1 to 600: bytes 0x58 and 2 make 600,
    // remainder 0, width 1.
    c.info.width = 1 + (h[3] | h[4] << 8) % kMaxWidth;
    c.info.height = 1 + h[5] % kMaxHeight;
    c.fault = static_cast<SaveFault>(h[6] % static_cast<uint8_t>(SaveFault::count));
    c.faultAt = static_cast<uint32_t>(h[7] | h[8] << 8 | h[9] << 16);
    c.shortWrite = (h[10] & 1) != 0;
    c.noHandleSuite = (h[10] & 2) != 0;
    c.noProgress = (h[10] & 4) != 0;
    c.advanceStateError = kAdvanceErrors[h[11] % (sizeof kAdvanceErrors / sizeof kAdvanceErrors[0])];
    if (size > kSaveHeaderSize) c.pixels.assign(data + kSaveHeaderSize, data + size);
    return c;
}

std::vector<uint8_t> EncodeSaveCase(const SaveCase& c)
{
    // Sized once for header and pixels: gcc 12 warns falsely (array-bounds) on an insert behind
    // the header.
    std::vector<uint8_t> out(kSaveHeaderSize + c.pixels.size(), 0);
    out[0] = static_cast<uint8_t>(IndexIn(kModes, c.info.mode));
    out[1] = static_cast<uint8_t>(IndexIn(kDepths, c.info.depth));
    out[2] = static_cast<uint8_t>(c.info.planes - 1);
    // Undoes the 1 that parsing adds: a width of 600 is stored as 599, bytes 0x57 and 2.
    const int width = (c.info.width - 1) % kMaxWidth;
    out[3] = static_cast<uint8_t>(width);
    out[4] = static_cast<uint8_t>(width >> 8);
    out[5] = static_cast<uint8_t>((c.info.height - 1) % kMaxHeight);
    out[6] = static_cast<uint8_t>(c.fault);
    // Three bytes are kept, so a faultAt above 0xFFFFFF loses its high bits.
    out[7] = static_cast<uint8_t>(c.faultAt);
    out[8] = static_cast<uint8_t>(c.faultAt >> 8);
    out[9] = static_cast<uint8_t>(c.faultAt >> 16);
    out[10] = static_cast<uint8_t>((c.shortWrite ? 1 : 0) | (c.noHandleSuite ? 2 : 0) | (c.noProgress ? 4 : 0));
    out[11] = static_cast<uint8_t>(IndexIn(kAdvanceErrors, c.advanceStateError));
    std::copy(c.pixels.begin(), c.pixels.end(), out.begin() + kSaveHeaderSize);
    return out;
}

// The fault is written as its number in SaveFault; the advance error and the pixel bytes are left
// out.
std::string DescribeSaveCase(const SaveCase& c)
{
    std::ostringstream out;
    out << c.info.describe() << " fault " << static_cast<int>(c.fault) << " at " << c.faultAt
        << (c.shortWrite ? " short" : "") << (c.noHandleSuite ? " no-handle-suite" : "")
        << (c.noProgress ? " no-progress" : "");
    return out.str();
}

std::shared_ptr<host::Document> MakeCaseDocument(const SaveCase& c)
{
    auto document = std::make_shared<host::Document>(c.info);
    std::vector<uint8_t>& pixels = document->pixels();
    // Without pixel bytes the document stays as it was constructed; take would otherwise divide by
    // a size of zero.
    if (c.pixels.empty()) return document;
    size_t next = 0;
    auto take = [&] {
        const uint8_t byte = c.pixels[next];
        next = (next + 1) % c.pixels.size();
        return byte;
    };
    if (c.info.depth == 16) {
        for (size_t i = 0; i + 1 < pixels.size(); i += 2) {
            const uint16_t raw = static_cast<uint16_t>(take() | take() << 8);
            // 32769 values remain, 0 to 32768: a raw 40000 becomes 7231, stored as 0x3F, 0x1C.
            const uint16_t value = static_cast<uint16_t>(raw % 32769u);
            pixels[i] = static_cast<uint8_t>(value);
            pixels[i + 1] = static_cast<uint8_t>(value >> 8);
        }
        return document;
    }
    for (uint8_t& byte : pixels) byte = take();
    const size_t usedBits = static_cast<size_t>(c.info.width) * static_cast<size_t>(c.info.depth);
    // A row that ends on a byte boundary must be skipped, as a shift by 8 would clear its whole
    // last byte. At 13 pixels of 1 bit, 5 bits are used and the mask 0xF8 keeps them.
    if (c.info.depth < 8 && usedBits % 8 != 0)
        for (int32_t y = 0; y < c.info.height; ++y) {
            uint8_t& last = document->row(y)[c.info.rowBytes() - 1];
            last = static_cast<uint8_t>(last & (0xFF << (8 - usedBits % 8)));
        }
    return document;
}

}  // namespace lumarine::fuzz
