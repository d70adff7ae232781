// The tree's layers: which folder's code may include which folder's headers. Each folder of the
// module is a CMake target that links only the folders below it; this holds every include line of
// the tree (the files that a build for the other system does not compile among them) to the table
// in the README, so that a header reached from the wrong layer fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layer {
    std::string folder;
    std::vector<std::string> below;  // the folders whose headers it may include, besides its own
};

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder names written in backticks in one cell of the table, without their closing slash.
std::vector<std::string> FoldersIn(const std::string& cell)
{
    static const std::regex kFolder("`([^`]+)/`");
    std::vector<std::string> folders;
    for (std::sregex_iterator it(cell.begin(), cell.end(), kFolder), end; it != end; ++it)
        folders.push_back((*it)[1]);
    return folders;
}

// The layer table of the README's "Layers" section, from the lowest layer up: its one copy, so
// that the text a reader sees and the rule that holds the tree cannot drift apart. A row may
// name several folders with the same reach.
std::vector<Layer> ParseLayerTable(const std::string& readme)
{
    std::vector<Layer> layers;
    const size_t section = readme.find("\n### Layers\n");
    if (section == std::string::npos) return layers;
    const size_t header = readme.find("| Folder | May include |", section);
    if (header == std::string::npos) return layers;
    std::istringstream lines(readme.substr(header));
    std::string line;
    std::getline(lines, line);  // the header
    std::getline(lines, line);  // its rule
    while (std::getline(lines, line) && line.rfind("|", 0) == 0) {
        const size_t bar = line.find('|', 1);
        if (bar == std::string::npos) break;
        const std::vector<std::string> below = FoldersIn(line.substr(bar));
        for (const std::string& folder : FoldersIn(line.substr(1, bar - 1))) layers.push_back({folder, below});
    }
    return layers;
}

const std::vector<Layer>& Layers()
{
    static const std::vector<Layer> layers = ParseLayerTable(ReadText(fs::path(LUMARINE_SOURCE_DIR) / "README.md"));
    return layers;
}

// The table's folder that a path of the tree belongs to: the longest one that holds it.
std::string FolderOf(const std::string& path)
{
    std::string best;
    for (const Layer& layer : Layers()) {
        const std::string& folder = layer.folder;
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/' &&
            folder.size() > best.size())
            best = folder;
    }
    return best;
}

const Layer* LayerOf(const std::string& folder)
{
    for (const Layer& layer : Layers())
        if (layer.folder == folder) return &layer;
    return nullptr;
}

// What is wrong with the include lines of one file: a header from a layer that the file's layer
// may not reach, or one that the tree does not hold.
std::vector<std::string> IncludeFindings(const std::string& path, const std::string& text,
                                         const std::set<std::string>& treeFiles)
{
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> findings;
    const std::string from = FolderOf(path);
    const Layer* layer = LayerOf(from);
    if (layer == nullptr) {
        findings.push_back(path + " lies in no layer of the table");
        return findings;
    }
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, kInclude)) continue;
        const std::string header = match[1];
        const std::string where = path + ":" + std::to_string(number) + " includes " + header;
        if (treeFiles.count(header) == 0) {
            findings.push_back(where + ", which is no file of the tree (includes name files from its top)");
            continue;
        }
        const std::string to = FolderOf(header);
        if (to == from) continue;
        if (std::find(layer->below.begin(), layer->below.end(), to) == layer->below.end())
            findings.push_back(where + ": " + from + " may not include from " + (to.empty() ? "the top" : to));
    }
    return findings;
}

bool IsSource(const fs::path& path)
{
    const std::string extension = path.extension().string();
    return extension == ".h" || extension == ".cpp";
}

// The sources of the tree, by their paths from its top; build and hidden folders are passed over.
std::set<std::string> TreeSources(const fs::path& top)
{
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(top)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name[0] == '.' || name.rfind("build", 0) == 0) continue;
        for (const fs::directory_entry& file : fs::recursive_directory_iterator(entry.path()))
            if (file.is_regular_file() && IsSource(file.path()))
                files.insert(fs::relative(file.path(), top).generic_string());
    }
    return files;
}

TEST(Layers, EveryIncludeLineReachesOnlyALowerLayer)
{
    const fs::path top = LUMARINE_SOURCE_DIR;
    const std::set<std::string> files = TreeSources(top);
    // The table covers the module's folders, the hosts and the tests: a check that read nothing
    // would pass whatever the tree held.
    for (const char* known : {"module/PluginMain.cpp", "pngread/ReadRows.cpp", "protocol/HostInterface.h",
                              "host/HostSession.cpp", "tests/foundation/LayersTest.cpp"})
        ASSERT_EQ(files.count(known), 1u) << known;
    std::vector<std::string> findings;
    for (const std::string& file : files) {
        const std::vector<std::string> found = IncludeFindings(file, ReadText(top / file), files);
        findings.insert(findings.end(), found.begin(), found.end());
    }
    for (const std::string& finding : findings) ADD_FAILURE() << finding;
}

// The check on lines planted in a file that does not exist: each wrong kind is found.
TEST(Layers, AWrongIncludeIsFound)
{
    const std::set<std::string> files = {"cli/Files.h", "pluginstate/PluginGlobals.h", "pngread/PngRead.h",
                                         "protocol/HostInterface.h", "hostservices/Buffers.h"};
    struct Case {
        const char* path;
        const char* line;
        bool wrong;
    };
    const Case cases[] = {
        {"pngread/Planted.cpp", "#include \"hostservices/Buffers.h\"", false},
        {"pngread/Planted.cpp", "#include \"pngread/PngRead.h\"", false},
        {"pngread/Planted.cpp", "  #  include \"cli/Files.h\"", true},
        {"hostservices/Planted.cpp", "#include \"pngread/PngRead.h\"", true},
        {"pluginstate/Planted.h", "#include \"hostservices/Buffers.h\"", true},
        {"protocol/Planted.h", "#include \"pluginstate/PluginGlobals.h\"", true},
        {"host/Planted.cpp", "#include \"pluginstate/PluginGlobals.h\"", true},
        {"host/Planted.cpp", "#include \"protocol/HostInterface.h\"", false},
        {"pngread/Planted.cpp", "#include \"Buffers.h\"", true},
        {"unlisted/Planted.cpp", "#include \"pngread/PngRead.h\"", true},
        {"pngwrite/Planted.cpp", "const char* text = \"#include \\\"cli/Files.h\\\"\";", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IncludeFindings(c.path, std::string("// planted\n") + c.line + "\n", files).size(), c.wrong ? 1u : 0u)
            << c.path << ": " << c.line;
}

// The table itself runs one way: no folder reaches itself through the folders that it may include.
TEST(Layers, TheTableHasNoCycle)
{
    ASSERT_GE(Layers().size(), 10u) << "the README's layer table was not found or not read";
    for (const Layer& layer : Layers())
        EXPECT_TRUE(fs::is_directory(fs::path(LUMARINE_SOURCE_DIR) / layer.folder)) << layer.folder << " is no folder";
    for (const Layer& start : Layers()) {
        std::vector<std::string> todo = start.below;
        std::set<std::string> seen;
        while (!todo.empty()) {
            const std::string folder = todo.back();
            todo.pop_back();
            ASSERT_NE(folder, start.folder) << start.folder << " reaches itself";
            if (!seen.insert(folder).second) continue;
            const Layer* layer = LayerOf(folder);
            ASSERT_NE(layer, nullptr) << folder << ", below " << start.folder << ", is not in the table";
            todo.insert(todo.end(), layer->below.begin(), layer->below.end());
        }
    }
}

}  // namespace
