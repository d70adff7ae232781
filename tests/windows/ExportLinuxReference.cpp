// lumarine_windows_reference: what the Linux module gives, for the Windows module's tests to
// compare with under Wine.
//
//   lumarine_windows_reference MODULE OUTDIR
//
// Loads MODULE (the Linux Lumarine.so) as a host does, saves every document of kCrossShapes
// through it into OUTDIR/<shape>.png, copies every resource that the file carries into
// OUTDIR/<type>_<number>_<language>.bin (listed in OUTDIR/resources.txt), and writes the libpng
// and zlib versions it ran with into OUTDIR/libraries.txt, and how each damaged file of
// tests/read/DamagedPngs.h opens into OUTDIR/damaged.txt. Exit status 0 on success, 1 otherwise.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/HostModel.h"
#include "host/ModuleLoader.h"
#include "host/ResourceReader.h"
#include "tests/read/DamagedPngs.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHost.h"
#include "tests/windows/CrossPlatformCases.h"

using namespace lumarine;

namespace {
bool Fail(const std::string& why)
{
    std::fprintf(stderr, "lumarine_windows_reference: %s\n", why.c_str());
    return false;
}

bool Export(const std::string& modulePath, const std::filesystem::path& out)
{
    std::error_code error;
    std::filesystem::create_directories(out, error);
    if (error) return Fail("cannot create " + out.string() + ": " + error.message());

    host::LoadedModule module;
    if (!module.load(modulePath)) return Fail(module.error());

    for (size_t i = 0; i < test::kCrossShapeCount; ++i) {
        const test::CrossShape& shape = test::kCrossShapes[i];
        host::HostSession session(module.entry());
        std::vector<uint8_t> file;
        const ResultCode result = test::SaveToMemory(session, test::MakeDocument(test::InfoOf(shape), shape.seed), &file);
        if (result != noErr) return Fail(std::string("saving ") + shape.name + " answered " + std::to_string(result));
        test::WriteFileBytes((out / test::SavedFileName(shape)).string(), file);
    }

    std::string damaged;
    for (const test::damaged::DamageCase& c : test::damaged::DamageCases()) {
        host::HostSession session(module.entry());
        const test::damaged::Opened opened = test::damaged::OpenInSteps(session, test::damaged::DamagedFile(c));
        damaged += c.name + " " + test::damaged::Summary(opened) + "\n";
    }
    test::WriteFileText((out / test::kDamagedFileName).string(), damaged);

    std::vector<host::ResourceKey> keys;
    std::string why;
    if (!host::ListModuleResources(modulePath, &keys, &why)) return Fail(why);
    std::string listing;
    for (const host::ResourceKey& key : keys) {
        std::vector<uint8_t> bytes;
        if (!host::ReadModuleResource(modulePath, key.type, key.number, key.language, &bytes, &why)) return Fail(why);
        const std::string name = test::ResourceFileName(key.type, key.number, key.language);
        test::WriteFileBytes((out / name).string(), bytes);
        listing += key.type + " " + std::to_string(key.number) + " " + std::to_string(key.language) + "\n";
    }
    test::WriteFileText((out / "resources.txt").string(), listing);

    test::WriteFileText((out / test::kFingerprintFileName).string(), test::LibraryFingerprint());
    return true;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: lumarine_windows_reference MODULE OUTDIR\n");
        return 2;
    }
    try {
        return Export(argv[1], argv[2]) ? 0 : 1;
    } catch (const std::runtime_error& e) {
        // A file that cannot be written ("cannot write PATH").
        return Fail(e.what()) ? 0 : 1;
    }
}
