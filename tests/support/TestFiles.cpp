/*
 * Wraps std::filesystem and binary streams for the tests. Reading, writing and making a scratch
 * directory throw on failure, while cleanup and the existence check put errors into a code that
 * goes unread. Text and directory lists go through the same byte writer and lister as the free
 * functions.
 */
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace lumarine::test {

std::string ModulePath()
{
    const char* path = std::getenv("LUMARINE_MODULE");
    // A variable set to nothing counts as unset. ADD_FAILURE does not stop the test, so the caller
    // goes on with the empty path.
    if (path == nullptr || path[0] == 0) {
        ADD_FAILURE() << "LUMARINE_MODULE is not set to the built module file";
        return std::string();
    }
    return path;
}

ScratchDir::ScratchDir()
{
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    // Only a taken name leads to another attempt; other errors, such as a missing base directory,
    // throw from create_directory at once.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const std::filesystem::path candidate =
            base / ("lumarine-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        // create_directory answers false for a name that exists: another test's, so try again.
        if (std::filesystem::create_directory(candidate)) path_ = candidate.generic_string();
    }
    if (path_.empty()) throw std::runtime_error("cannot make a scratch directory in " + base.string());
}

ScratchDir::~ScratchDir()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::list() const
{
    return ListDirectory(path_);
}

std::vector<std::string> ListDirectory(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Binary mode keeps a "\n" from becoming "\r\n" on Windows.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFileText(const std::string& path, const std::string& text)
{
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool FileExists(const std::string& path)
{
    std::error_code error;
    // symlink_status looks at the link itself, not its target; a missing name gives not_found,
    // hence false.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace lumarine::test
