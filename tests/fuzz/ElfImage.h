// The smallest ELF file that carries a resource block the way the Linux module does: a null
// section, the table of section names and the section ".lumarine_rsrc" holding the block. For the
// property-list fuzz target and its seeds.
#ifndef LUMARINE_TESTS_FUZZ_ELFIMAGE_H
#define LUMARINE_TESTS_FUZZ_ELFIMAGE_H

#include <cstdint>
#include <vector>

namespace lumarine::fuzz {

std::vector<uint8_t> ElfImageWithResources(const std::vector<uint8_t>& block, bool wide, bool bigEndian);

}  // namespace lumarine::fuzz

#endif
