// Seeds of fuzz_properties (the first byte says what the rest is, see FuzzProperties.cpp): the
// module's own property list and terminology, each property alone, lists with other vendors'
// properties, unknown keys and repeated keys, module files of each ELF class and byte order,
// damaged forms of each, and recipes for lists and terminologies.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "resources/ResourceDefinitions.h"
#include "resources/ResourceSerializer.h"
#include "tests/fuzz/ElfImage.h"
#include "tests/fuzz/Seeds.h"

namespace lumarine::fuzz {
namespace {

// Made at its final size: gcc 12 at -O3 takes an append to a one-byte vector for a write past
// its end.
std::vector<uint8_t> Form(uint8_t form, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out(1 + bytes.size());
    out[0] = form;
    std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
    return out;
}

// A size past the end gives the whole input, since the length is held to what there is.
std::vector<uint8_t> Cut(const std::vector<uint8_t>& bytes, size_t size)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size())));
}

// Writes four bytes over what is there, lowest first: 3 becomes 03 00 00 00. Nothing checks the
// size, so at + 4 must not pass the end.
void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Form puts the leading byte on: 0 for a property list, 1 for a terminology, 2 for a module file,
// 3 for a resource block, which has a second byte for class and byte order. Recipes carry their 4
// or 5 from the start. Damaged seeds begin as sound serialized bytes, so they follow the
// serializers when those change, but the offsets written here as numbers do not.
void PropertySeeds(const std::string& dir)
{
    using namespace resources;
    const PropertyList& module = ModulePropertyList();
    const std::vector<uint8_t> pipl = SerializePropertyList(module);
    WriteSeed(dir, "pipl-module", Form(0, pipl));
    for (const Property& property : module.properties) {
        PropertyList one;
        one.properties.push_back(property);
        WriteSeed(dir, "pipl-only-" + property.key, Form(0, SerializePropertyList(one)));
    }
    // A copy, so that the module's list stays as it is while entries go in before and after its
    // own.
    PropertyList mixed = module;
    mixed.properties.insert(mixed.properties.begin(), Property{"kind", {CodeField("8BFM")}, "ADBE", 7});
    mixed.properties.push_back(Property{"zzzz", {Int32Field(5), CStringField("unknown")}});
    mixed.properties.push_back(Property{"WrEx", {CharsField("PNGFpng ")}});
    mixed.properties.push_back(Property{"RdTy", {CodeField("PNGf"), CodeField("8BIM"), CodeField("PNGx"), CodeField("8BIM")}});
    // The highest bit named is the last that the field has: 31 in 4 bytes here, 63 in 8 bytes
    // below.
    mixed.properties.push_back(Property{"mode", {FlagBitsField(4, {0, 1, 2, 3, 7, 8, 9, 10, 31})}});
    mixed.properties.push_back(Property{"fmtf", {FlagBitsField(8, {0, 3, 12, 33, 63})}});
    // 255 is the longest text that a Pascal string's single length byte can count.
    mixed.properties.push_back(Property{"name", {PascalStringField(std::string(255, 'n'))}});
    mixed.properties.push_back(Property{"mxch", {Int16ListField({-1, 0, 1, 24, 32767, -32768, 56})}});
    mixed.properties.push_back(Property{"hstm", {Int32Field(0), CodeField("abcd"), CodeField("efgh"), Int16Field(-2), CStringField("")}});
    WriteSeed(dir, "pipl-vendors-unknown-repeated", Form(0, SerializePropertyList(mixed)));
    // The count lies at bytes 6 to 9 and the first property's length at 22 to 25. So 9 cuts the
    // count short and 10 ends right after it; 26 ends right after the length, and 27 leaves one
    // byte of what follows.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{9}, size_t{10}, size_t{15}, size_t{26}, size_t{27}, pipl.size() - 1})
        WriteSeed(dir, "pipl-cut-" + std::to_string(cut), Form(0, Cut(pipl, cut)));
    std::vector<uint8_t> damaged = pipl;
    damaged.push_back(0);
    WriteSeed(dir, "pipl-byte-after-end", Form(0, damaged));
    // Started afresh from the sound list before each change, so that a seed has one fault and no
    // earlier one hides it.
    damaged = pipl;
    PutLe32(damaged, 22, 3);  // the first property's length
    WriteSeed(dir, "pipl-length-not-multiple-of-4", Form(0, damaged));
    damaged = pipl;
    // A multiple of 4, so it gets past a check for that. Added to offset 26 in 32 bits it wraps
    // round to 22, which looks like a place inside the list.
    PutLe32(damaged, 22, 0xFFFFFFFCu);
    WriteSeed(dir, "pipl-length-past-end", Form(0, damaged));
    damaged = pipl;
    // The largest signed 32-bit number, far more properties than the bytes could hold.
    PutLe32(damaged, 6, 0x7FFFFFFFu);  // the count
    WriteSeed(dir, "pipl-count-huge", Form(0, damaged));
    damaged = pipl;
    damaged[0] = 2;
    WriteSeed(dir, "pipl-marker-2", Form(0, damaged));
    WriteSeed(dir, "pipl-wx86-no-nul", Form(0, SerializePropertyList(PropertyList{1, 0, {Property{"wx86", {CharsField("Main")}}}})));
    WriteSeed(dir, "pipl-wx86-empty", Form(0, SerializePropertyList(PropertyList{1, 0, {Property{"wx86", {CStringField("")}}}})));
    // One code, where the list above gives this key its codes in twos.
    WriteSeed(dir, "pipl-rdty-odd", Form(0, SerializePropertyList(PropertyList{1, 0, {Property{"RdTy", {CodeField("PNGf")}}}})));

    const std::vector<uint8_t> aete = SerializeTerminology(ModuleTerminology());
    WriteSeed(dir, "aete-module", Form(1, aete));
    Terminology empty = ModuleTerminology();
    // Needs the module's terminology to have at least one suite with a class in it.
    empty.suites[0].classes[0].properties.clear();
    WriteSeed(dir, "aete-no-properties", Form(1, SerializeTerminology(empty)));
    Terminology two = ModuleTerminology();
    two.suites.push_back(two.suites[0]);
    WriteSeed(dir, "aete-two-suites", Form(1, SerializeTerminology(two)));
    for (size_t cut : {size_t{0}, size_t{5}, size_t{9}, aete.size() / 2, aete.size() - 1})
        WriteSeed(dir, "aete-cut-" + std::to_string(cut), Form(1, Cut(aete, cut)));
    damaged = aete;
    damaged.push_back(0);
    WriteSeed(dir, "aete-byte-after-end", Form(1, damaged));

    // Recipes (forms 4 and 5): every key in turn, then the same under another vendor, with values
    // from a fixed pseudo-random sequence; and terminologies of a few sizes.
    uint32_t state = 12345;
    // Bits 16 to 23 are taken because the low bits of such a sequence repeat soon; the first value
    // is 220. The state runs on through all the rounds, so one more call early on changes every
    // recipe after it.
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<uint8_t>(state >> 16);
    };
    for (int round = 0; round < 4; ++round) {
        // Braces make one byte of value 4, not four bytes.
        std::vector<uint8_t> recipe{4};
        for (int key = 0; key < 16; ++key) {
            // Each key takes 25 bytes, itself and 24 values, so the recipe is 401 bytes long.
            // Round 0 has zeros for values, and round 3 sets the top bit of the key.
            recipe.push_back(static_cast<uint8_t>(key | (round == 3 ? 0x80 : 0)));
            for (int i = 0; i < 24; ++i) recipe.push_back(round == 0 ? 0 : next());
        }
        WriteSeed(dir, "recipe-pipl-" + std::to_string(round), recipe);
        std::vector<uint8_t> terms{5};
        // 40, 190, 340 and 490 bytes after the form byte.
        for (int i = 0; i < 40 + 150 * round; ++i) terms.push_back(round == 0 ? 0 : next());
        WriteSeed(dir, "recipe-aete-" + std::to_string(round), terms);
    }

    const std::vector<uint8_t> block = SerializeResourceBlock(ModuleResourceBlobs());
    for (int form = 0; form < 4; ++form) {
        // Bit 0 is the class and bit 1 the byte order: 0 is elf32-lsb, 1 elf64-lsb, 2 elf32-msb
        // and 3 elf64-msb.
        const bool wide = (form & 1) != 0, big = (form & 2) != 0;
        const std::string kind = std::string(wide ? "elf64" : "elf32") + (big ? "-msb" : "-lsb");
        WriteSeed(dir, "module-" + kind, Form(2, ElfImageWithResources(block, wide, big)));
        // Form adds its own byte in front, so the seed reads 3, then this byte, then the block.
        std::vector<uint8_t> carried{static_cast<uint8_t>(form)};
        carried.insert(carried.end(), block.begin(), block.end());
        WriteSeed(dir, "block-" + kind, Form(3, carried));
    }
    const std::vector<uint8_t> elf = ElfImageWithResources(block, true, false);
    // An ELF64 header is 64 bytes: 3 ends inside the four magic bytes, 20 just past the 16
    // identification bytes, and 63 one byte short of the header's end.
    for (size_t cut : {size_t{3}, size_t{20}, size_t{63}, size_t{100}, elf.size() - 1})
        WriteSeed(dir, "module-cut-" + std::to_string(cut), Form(2, Cut(elf, cut)));
    // Blocks: the smallest sound one, keys that differ only in case, damaged directories.
    std::vector<ResourceBlob> blobs = {{"pipl", 16000, 1033, pipl}, {"PIPL", 16000, 1033, {1, 2, 3, 4}},
                                       {"AETE", 16000, 1033, aete}, {"#6", 1, 1033, {}}, {"LONGTYPE", 7, 0, {9}}};
    // The class and byte order of elf64-lsb, as in the loop above.
    std::vector<uint8_t> cased{1};
    const std::vector<uint8_t> casedBlock = SerializeResourceBlock(blobs);
    cased.insert(cased.end(), casedBlock.begin(), casedBlock.end());
    WriteSeed(dir, "block-keys-in-two-cases", Form(3, cased));
    std::vector<uint8_t> none{1};
    const std::vector<uint8_t> noneBlock = SerializeResourceBlock({});
    none.insert(none.end(), noneBlock.begin(), noneBlock.end());
    WriteSeed(dir, "block-empty", Form(3, none));
    // Offsets count the leading byte, so 1 is the block's byte 0 and 29 its byte 28. Byte 0 is
    // left alone, which keeps the block read as the same class and order.
    for (size_t at : {size_t{1}, size_t{5}, size_t{9}, size_t{13}, size_t{25}, size_t{29}}) {
        std::vector<uint8_t> bad = cased;
        // Flipping a bit changes the byte whatever it held, where storing a fixed value might not.
        bad[at] = static_cast<uint8_t>(bad[at] ^ 0x40);
        WriteSeed(dir, "block-damaged-at-" + std::to_string(at), Form(3, bad));
    }
}

}  // namespace lumarine::fuzz
