// lumarine_rsrc: writes the module's resources, from the definitions in resources/, in the form
// that each platform's module carries them.
//
//   lumarine_rsrc [--section-source FILE] [--rc FILE] [--dump DIR] [--list] [--help]
//
//   --section-source FILE  the C++ source of the Linux module's ".lumarine_rsrc" section
//   --rc FILE              a Windows resource script for windres or rc, and beside it (in the
//                          script's directory) the files it names: <stem>_PIPL_16000.bin and
//                          <stem>_AETE_16000.bin, <stem> being the script's name without ".rc".
//                          Compile with e.g. `i686-w64-mingw32-windres -O coff FILE -o res.o`.
//   --dump DIR             every resource's bytes as DIR/<type>_<number>_<language>.bin, with
//                          "#6" and "#5" written RT_STRING and RT_DIALOG
//   --list                 one line per resource on standard output: type, number, language, size
//
// Options combine; at least one is needed. Exit status 0 on success, 1 on a failure (said on
// standard error), 2 on a bad command line. The tool runs on the build machine, so a cross build
// builds it natively.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "resources/ResourceEmitters.h"
#include "resources/ResourceSerializer.h"

using namespace lumarine::resources;

namespace {

const char kUsage[] =
    "usage: lumarine_rsrc [--section-source FILE] [--rc FILE] [--dump DIR] [--list] [--help]\n"
    "Writes the Lumarine module's resources (property list PIPL 16000, terminology AETE 16000,\n"
    "string table, dialog 16000; language 1033) from their definitions.\n"
    "  --section-source FILE  C++ source of the Linux module's .lumarine_rsrc section\n"
    "  --rc FILE              Windows resource script; writes <stem>_PIPL_16000.bin and\n"
    "                         <stem>_AETE_16000.bin beside it (stem: FILE's name without .rc),\n"
    "                         which the script names; then e.g.\n"
    "                         i686-w64-mingw32-windres -O coff FILE -o resources.o\n"
    "  --dump DIR             each resource's bytes as DIR/<type>_<number>_<language>.bin\n"
    "                         (RT_STRING for #6, RT_DIALOG for #5)\n"
    "  --list                 type, number, language and size of each resource on stdout\n"
    "  --help                 this text\n"
    "Options combine; at least one is needed. Exit 0 on success, 1 on failure, 2 on bad usage.\n";

// Written to a neighbour first and renamed, so that a build never sees half a file.
bool WriteFile(const std::string& path, const void* data, size_t size)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            std::fprintf(stderr, "lumarine_rsrc: cannot create %s\n", temporary.c_str());
            return false;
        }
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        if (!out) {
            std::fprintf(stderr, "lumarine_rsrc: cannot write %s\n", temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "lumarine_rsrc: cannot rename %s to %s: %s\n", temporary.c_str(), path.c_str(),
                     std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool WriteText(const std::string& path, const std::string& text)
{
    return WriteFile(path, text.data(), text.size());
}

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string StemOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".rc") == 0) name.resize(name.size() - 3);
    return name;
}

std::string DumpName(const ResourceBlob& blob)
{
    const std::string type = blob.type == kStringTableType ? "RT_STRING"
                             : blob.type == kDialogType    ? "RT_DIALOG"
                                                           : blob.type;
    return type + "_" + std::to_string(blob.number) + "_" + std::to_string(blob.language) + ".bin";
}

}  // namespace

int main(int argc, char** argv)
{
    std::string sectionSource, script, dumpDirectory;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool takesValue = option == "--section-source" || option == "--rc" || option == "--dump";
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option == "--list") {
            list = true;
            continue;
        }
        if (!takesValue) {
            std::fprintf(stderr, "lumarine_rsrc: unknown option %s\n%s", option.c_str(), kUsage);
            return 2;
        }
        if (i + 1 >= argc || argv[i + 1][0] == 0) {
            std::fprintf(stderr, "lumarine_rsrc: %s needs a path\n%s", option.c_str(), kUsage);
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--section-source") sectionSource = value;
        else if (option == "--rc") script = value;
        else dumpDirectory = value;
    }
    if (sectionSource.empty() && script.empty() && dumpDirectory.empty() && !list) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    try {
        const std::vector<ResourceBlob> blobs = ModuleResourceBlobs();
        if (!sectionSource.empty() && !WriteText(sectionSource, ResourceSectionSource(SerializeResourceBlock(blobs))))
            return 1;
        if (!script.empty()) {
            std::vector<ScriptFile> files;
            const std::string text = ModuleResourceScript(StemOf(script), &files);
            for (const ScriptFile& file : files)
                if (!WriteFile(DirectoryOf(script) + file.name, file.bytes.data(), file.bytes.size())) return 1;
            if (!WriteText(script, text)) return 1;
        }
        if (!dumpDirectory.empty()) {
            const std::string prefix = dumpDirectory.back() == '/' ? dumpDirectory : dumpDirectory + "/";
            for (const ResourceBlob& blob : blobs)
                if (!WriteFile(prefix + DumpName(blob), blob.bytes.data(), blob.bytes.size())) return 1;
        }
        if (list) {
            for (const ResourceBlob& blob : blobs)
                std::printf("%s %u %u %zu\n", blob.type.c_str(), blob.number, blob.language, blob.bytes.size());
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "lumarine_rsrc: %s\n", failure.what());
        return 1;
    }
    return 0;
}
