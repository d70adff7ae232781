// What the tests' plug-in says of an image's metadata, for either GIMP version: one word of
// "key:value" fields joined by commas, so that a result line of the Script-Fu side carries it.
// Texts are written in hexadecimal; a profile as its length and a checksum of its bytes, less the
// header's creation time and profile ID (a profile made by Little CMS carries the time it was
// made), and its description.
#ifndef LUMARINE_TESTS_GIMP_DESCRIBEIMAGE_H
#define LUMARINE_TESTS_GIMP_DESCRIBEIMAGE_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace lumarine::gimptest {

inline std::string Hex(const void* data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out.empty() ? "-" : out;
}

inline std::string DescribeProfile(const uint8_t* profile, size_t size, const std::string& description)
{
    if (profile == nullptr || size == 0) return "none";
    uint64_t sum = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) {
        const bool skipped = (i >= 24 && i < 36) || (i >= 84 && i < 100);
        sum = (sum ^ (skipped ? 0u : profile[i])) * 1099511628211ull;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%zu-%016llx-", size, static_cast<unsigned long long>(sum));
    return text + Hex(description.data(), description.size());
}

// `parasites`: name -> data, of the parasites that the tests look at.
inline std::string DescribeImage(const std::string& profile, const std::map<std::string, std::string>& parasites,
                                 double xResolution, double yResolution, int unit)
{
    char resolution[96];
    std::snprintf(resolution, sizeof resolution, "xres:%.4f,yres:%.4f,unit:%d", xResolution, yResolution, unit);
    std::string out = "profile:" + profile + "," + resolution;
    for (const auto& parasite : parasites) out += "," + parasite.first + ":" + Hex(parasite.second.data(), parasite.second.size());
    return out;
}

// The parasites that the tests compare.
constexpr const char* kDescribedParasites[] = {"gimp-comment", "gamma", "icc-profile-name"};

}  // namespace lumarine::gimptest

#endif
