/*
 * Builds an ELF image in memory, in one forward pass: header, section names, resource block,
 * section table. The offsets are computed before anything is written, because the header already
 * points to the table at the end. Writer applies the chosen byte order to the numeric fields,
 * while names and block are copied unchanged.
 */
#include "tests/fuzz/ElfImage.h"

#include <cstring>
#include <string>

#include "resources/ResourceDirectory.h"

namespace lumarine::fuzz {
namespace {

class Writer {
public:
    explicit Writer(bool bigEndian) : bigEndian_(bigEndian) {}
    void put(uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            // The value 0x0102 at width 2 gives 01 02 in big-endian order and 02 01 otherwise. A
            // width above 8 would shift past the 64-bit value.
            const int shift = bigEndian_ ? 8 * (width - 1 - i) : 8 * i;
            bytes.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    void raw(const void* data, size_t size)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    std::vector<uint8_t> bytes;

private:
    bool bigEndian_;
};

}  // namespace

std::vector<uint8_t> ElfImageWithResources(const std::vector<uint8_t>& block, bool wide, bool bigEndian)
{
    // The explicit length 11 keeps the embedded NULs; the resource name therefore starts at offset
    // 11, which its section entry uses.
    const std::string names = std::string("\0.shstrtab\0", 11) + LUMARINE_RESOURCE_SECTION_NAME + std::string(1, '\0');
    const size_t headerSize = wide ? 64 : 52;
    const size_t entrySize = wide ? 64 : 40;
    const size_t namesAt = headerSize;
    const size_t blockAt = namesAt + names.size();
    // No padding is added, so the table can start at an unaligned offset, depending on the block's
    // size.
    const size_t tableAt = blockAt + block.size();
    const int address = wide ? 8 : 4;

    Writer out(bigEndian);
    const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', static_cast<uint8_t>(wide ? 2 : 1),
                               static_cast<uint8_t>(bigEndian ? 2 : 1), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    out.raw(ident, sizeof ident);
    out.put(3, 2);  // a shared object
    out.put(wide ? 62 : 3, 2);  // x86-64 or i386
    out.put(1, 4);
    out.put(0, address);  // entry
    out.put(0, address);  // program headers: none
    out.put(tableAt, address);
    out.put(0, 4);  // flags
    out.put(headerSize, 2);
    out.put(wide ? 56 : 32, 2);
    out.put(0, 2);
    out.put(entrySize, 2);
    out.put(3, 2);  // sections
    out.put(1, 2);  // the names are in section 1
    out.raw(names.data(), names.size());
    out.raw(block.data(), block.size());

    const auto section = [&](uint32_t name, uint32_t type, uint64_t flags, uint64_t offset, uint64_t size) {
        out.put(name, 4);
        out.put(type, 4);
        out.put(flags, address);
        out.put(0, address);  // address
        out.put(offset, address);
        out.put(size, address);
        out.put(0, 4);  // link
        out.put(0, 4);  // info
        out.put(1, address);  // alignment
        out.put(0, address);  // entry size
    };
    // The order gives the indices: the name table must come second to match the header's index 1.
    section(0, 0, 0, 0, 0);
    section(1, 3, 0, namesAt, names.size());  // the string table of the section names
    section(11, 1, 2, blockAt, block.size());  // program bits, allocated
    return out.bytes;
}

}  // namespace lumarine::fuzz
