// The seed generator's parts: each writes one target's seeds into a directory.
#ifndef LUMARINE_TESTS_FUZZ_SEEDS_H
#define LUMARINE_TESTS_FUZZ_SEEDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumarine::fuzz {

void WriteSeed(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes);
void WriteSeed(const std::string& dir, const std::string& name, const std::string& bytes);

// Netpbm files for fuzz_netpbm: every header form, every maxval class, comments in every place
// where they may stand, and damaged files.
void NetpbmSeeds(const std::string& dir);
// Inputs of fuzz_properties: the module's own property list, terminology and a module file
// carrying them, variants of each and damaged ones.
void PropertySeeds(const std::string& dir);

}  // namespace lumarine::fuzz

#endif
