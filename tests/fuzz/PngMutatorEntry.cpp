// libFuzzer's custom mutator and crossover for the targets whose input is a PNG file (fuzz_open,
// fuzz_metadata, fuzz_chunks): the chunk mutator of PngMutator.cpp, which keeps every CRC correct. One input in
// sixteen is still changed by libFuzzer's own byte mutator alone, so that stale CRCs, lying
// lengths, cut chunks and damaged signatures keep being tried.
//
// LUMARINE_FUZZ_MUTATOR=bytes gives libFuzzer's byte mutator alone (and a plain splice for the
// crossover), for comparing a run with what the targets reached before the chunk mutator.
// LUMARINE_FUZZ_REACH=<file> adds a line to the file at exit: how many of the inputs made had every
// CRC correct and how many got past the first chunk's CRC, the check at which libpng stops a
// byte-mutated file. (A file, because the runs close the target's standard error.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "tests/fuzz/PngMutator.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

bool bytesOnly = false;
const char* reachFile = nullptr;
unsigned long long made = 0, firstCrcGood = 0, allCrcsGood = 0;

void Count(const uint8_t* data, size_t size)
{
    if (reachFile == nullptr) return;
    const lumarine::fuzz::ChunkCheck check = lumarine::fuzz::CheckPng(data, size);
    ++made;
    if (check.signature && check.firstCrcGood) ++firstCrcGood;
    if (check.signature && check.chunks > 0 && check.badCrcs == 0 && check.tail == 0) ++allCrcsGood;
}

void PrintReach()
{
    std::FILE* out = std::fopen(reachFile, "a");
    if (out == nullptr) return;
    std::fprintf(out, "%s: ", bytesOnly ? "byte mutator" : "chunk mutator");
    std::fprintf(out, "%llu inputs made, %llu past the first CRC check (%.1f%%), %llu with every CRC correct (%.1f%%)\n",
                 made, firstCrcGood, made ? 100.0 * static_cast<double>(firstCrcGood) / static_cast<double>(made) : 0.0,
                 allCrcsGood, made ? 100.0 * static_cast<double>(allCrcsGood) / static_cast<double>(made) : 0.0);
    std::fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* mutator = std::getenv("LUMARINE_FUZZ_MUTATOR");
    bytesOnly = mutator != nullptr && std::strcmp(mutator, "bytes") == 0;
    reachFile = std::getenv("LUMARINE_FUZZ_REACH");
    if (reachFile != nullptr && *reachFile == '\0') reachFile = nullptr;
    if (reachFile != nullptr) std::atexit(PrintReach);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed)
{
    size_t result;
    if (bytesOnly || seed % 16 == 0)
        result = LLVMFuzzerMutate(data, size, maxSize);
    else
        result = lumarine::fuzz::MutatePng(data, size, maxSize, seed / 16, &LLVMFuzzerMutate);
    Count(data, result);
    return result;
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize,
                                            uint8_t* out, size_t maxOutSize, unsigned seed)
{
    size_t result;
    if (bytesOnly) {
        // A prefix of one and a suffix of the other, as a byte crossover makes.
        std::mt19937 random(seed);
        const size_t head = aSize == 0 ? 0 : random() % (aSize + 1);
        const size_t from = bSize == 0 ? 0 : random() % (bSize + 1);
        const size_t tail = std::min(bSize - from, maxOutSize - std::min(head, maxOutSize));
        std::memcpy(out, a, std::min(head, maxOutSize));
        std::memcpy(out + std::min(head, maxOutSize), b + from, tail);
        result = std::min(head, maxOutSize) + tail;
    } else {
        result = lumarine::fuzz::CrossOverPng(a, aSize, b, bSize, out, maxOutSize, seed);
    }
    Count(out, result);
    return result;
}
