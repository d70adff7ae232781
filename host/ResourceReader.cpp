/*
 * Locates a module's resource section by walking the ELF section table and answers one resource's
 * bytes or the keys of them all. Each public function wraps its input in a ByteSource, a file or
 * an image in memory, and hands it to ReadFrom or ListFrom. Both go the same way:
 * ReadResourceBlock copies the section into a local block, CheckDirectory vets that block, and
 * only then is the directory searched or listed. That order must stay, because the listing calls
 * receive the block without its length. A failure at any step ends the call with false and a
 * sentence that names the module.
 */
#include "host/ResourceReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "resources/ResourceDirectory.h"

namespace lumarine::host {
namespace {

// Where the bytes come from: a file read piece by piece (a host looks at a few hundred bytes of a
// module, not all of it) or a whole image in memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Only for ranges within size().
    virtual bool read(uint64_t offset, size_t count, uint8_t* out) = 0;
};

// Read through C stdio without its buffer, with one window of its own: the section headers, the
// names and the ELF header each come from one read, not a seek and a read a header. (An ifstream
// here cost a program that opens one small file a tenth of its start: the C++ locale made at the
// first stream, and two system calls per section header.)
class FileSource : public ByteSource {
public:
    // Closes the file on every path, including the early returns of open, which leave the handle
    // to this destructor.
    ~FileSource() override
    {
        if (file_ != nullptr) std::fclose(file_);
    }
    // To be called once per object, before size or read: a second call would replace file_ without
    // closing the first file.
    bool open(const std::string& path, std::string* error)
    {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            *error = "cannot open module file " + path + ": " + std::strerror(errno);
            return false;
        }
        // Has to come before the first seek or read, since C allows setvbuf only on a stream that
        // has not been used yet.
        std::setvbuf(file_, nullptr, _IONBF, 0);
        // The position at the end of the file is its size; input that cannot be sought, such as a
        // pipe, gives -1 and is refused. The position may stay at the end because readAt seeks
        // before each read.
        const long end = std::fseek(file_, 0, SEEK_END) == 0 ? std::ftell(file_) : -1;
        if (end < 0) {
            *error = "cannot read module file " + path;
            return false;
        }
        size_ = static_cast<uint64_t>(end);
        return true;
    }
    uint64_t size() const override { return size_; }
    // Serves a request from the window if it lies wholly inside, reads a large one straight into
    // `out`, and otherwise refills the window around it.
    bool read(uint64_t offset, size_t count, uint8_t* out) override
    {
        if (count == 0) return true;
        // The length is compared first so that windowLength_ - count cannot wrap. With a full
        // window from 1000, 64 bytes at 9128 still fit (8128 <= 8192 - 64), but at 9129 they do
        // not.
        if (offset >= windowStart_ && count <= windowLength_ && offset - windowStart_ <= windowLength_ - count) {
            std::memcpy(out, window_ + (offset - windowStart_), count);
            return true;
        }
        // A request as large as the window gains nothing from it, so it bypasses the window and
        // leaves its contents in place. A short read counts as failure.
        if (count >= sizeof window_) return readAt(offset, count, out) == count;
        // The window ends at the end of the file when it can, so that a read near the end (the
        // section table, where linkers put it) brings the names and the headers around it too.
        uint64_t start = offset;
        // In a file of 20000 bytes, a read at 19000 has 1000 bytes left, so the window starts at
        // 20000 - 8192 = 11808. A file smaller than the window is held whole, from 0. The
        // subtraction relies on offset lying within size().
        if (size_ - offset < sizeof window_) start = size_ > sizeof window_ ? size_ - sizeof window_ : 0;
        windowLength_ = 0;
        const size_t got = readAt(start, static_cast<size_t>(std::min<uint64_t>(sizeof window_, size_ - start)), window_);
        windowStart_ = start;
        windowLength_ = got;
        // The wanted bytes now begin offset - start into the window. Testing that distance against
        // got first keeps the second subtraction from wrapping; a file that has shrunk since open
        // fails here.
        if (offset - start > got || got - (offset - start) < count) return false;
        std::memcpy(out, window_ + (offset - start), count);
        return true;
    }

private:
    // Answers how many bytes arrived, 0 when the seek fails, so callers must compare the result
    // with what they need.
    size_t readAt(uint64_t offset, size_t count, uint8_t* out)
    {
        // fseek takes a long, so a larger offset is refused before the cast could turn it
        // negative.
        if (offset > static_cast<uint64_t>(LONG_MAX) || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0)
            return 0;
        return std::fread(out, 1, count, file_);
    }

    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
    // The window holds the file's bytes from windowStart_ for windowLength_ bytes. Length 0 means
    // it is empty and matches no request, since requests of 0 bytes are answered earlier.
    uint64_t windowStart_ = 0;
    size_t windowLength_ = 0;
    uint8_t window_[8192];
};

// Keeps a reference, not a copy, so the vector must outlive the source. read does no range check
// of its own and relies on the caller's.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read(uint64_t offset, size_t count, uint8_t* out) override
    {
        // An empty vector may have a null data(), which memcpy must not be given even for 0 bytes.
        if (count != 0) std::memcpy(out, bytes_.data() + offset, count);
        return true;
    }

private:
    const std::vector<uint8_t>& bytes_;
};

// Integers in the file's own byte order.
struct Decoder {
    bool bigEndian = false;
    // Builds the value byte by byte, so neither this machine's byte order nor the alignment of p
    // matters. The bytes 01 02 give 0x0201 in a little-endian file and 0x0102 in a big-endian one.
    // width may be at most 8.
    uint64_t get(const uint8_t* p, int width) const
    {
        uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
            value |= static_cast<uint64_t>(p[i]) << shift;
        }
        return value;
    }
};

// The parts of a section header used here, widened so that 32-bit and 64-bit files share the code
// below. name is an offset into the table of section names, not the text itself.
struct Section {
    uint32_t name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
};

constexpr uint32_t kSectionNoBits = 8;      // SHT_NOBITS: takes no room in the file
constexpr uint16_t kSectionIndexEscape = 0xFFFF;  // SHN_XINDEX

// Stops at UINT64_MAX instead of wrapping, so an absurd offset or size from the file compares as
// past the end and not as a small number.
uint64_t End(uint64_t offset, uint64_t size)
{
    return size > UINT64_MAX - offset ? UINT64_MAX : offset + size;
}

// Stops at UINT64_MAX like End; the test of a also keeps the division from dividing by zero.
uint64_t Product(uint64_t a, uint64_t b)
{
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

std::string Bytes(uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Finds the resource section and reads it. Every offset and size the file gives is checked
// against the file's size before it is used.
bool ReadResourceBlock(ByteSource& source, const std::string& name, std::vector<uint8_t>* block, std::string* error)
{
    const uint64_t fileSize = source.size();
    // Answers false itself, so that a failed check can report and return in one statement.
    const auto truncated = [&](const std::string& what, uint64_t end) {
        *error = "module file " + name + " is truncated: " + what + " ends at byte " + std::to_string(end) +
                 ", but the file has " + Bytes(fileSize);
        return false;
    };

    uint8_t ident[16] = {};
    // A file shorter than 16 bytes is still read as far as it goes, so that an empty or a Windows
    // file gets its own sentence and not one about truncation.
    const size_t identSize = fileSize < sizeof ident ? static_cast<size_t>(fileSize) : sizeof ident;
    if (!source.read(0, identSize, ident)) {
        *error = "cannot read module file " + name;
        return false;
    }
    // The literal is in two pieces because E is a hexadecimal digit: written as one, the escape
    // would take it in as part of the number.
    if (identSize < 4 || std::memcmp(ident, "\x7F" "ELF", 4) != 0) {
        const bool windows = identSize >= 2 && ident[0] == 'M' && ident[1] == 'Z';
        *error = name + " is not an ELF module file" +
                 (windows ? std::string(" (it is a Windows executable file)") : std::string()) +
                 (fileSize == 0 ? std::string(" (it is empty)") : std::string());
        return false;
    }
    if (identSize < sizeof ident) return truncated("the ELF identification", sizeof ident);
    const uint8_t elfClass = ident[4];
    const uint8_t elfData = ident[5];
    // Class 1 is 32-bit and 2 is 64-bit; byte order 1 is little-endian and 2 is big-endian. Every
    // later offset and decoded integer depends on these two bytes.
    if ((elfClass != 1 && elfClass != 2) || (elfData != 1 && elfData != 2)) {
        *error = name + " is not an ELF module file that this host reads: class " + std::to_string(elfClass) +
                 ", byte order " + std::to_string(elfData);
        return false;
    }
    const bool wide = elfClass == 2;
    Decoder d;
    d.bigEndian = elfData == 2;

    const size_t headerSize = wide ? 64 : 52;
    if (fileSize < headerSize) return truncated("the ELF header", headerSize);
    uint8_t header[64] = {};
    if (!source.read(0, headerSize, header)) {
        *error = "cannot read module file " + name;
        return false;
    }
    // The fields sit later in a 64-bit header because the addresses and offsets before them take 8
    // bytes instead of 4.
    const uint64_t tableOffset = wide ? d.get(header + 0x28, 8) : d.get(header + 0x20, 4);
    const uint64_t entrySize = d.get(header + (wide ? 0x3A : 0x2E), 2);
    uint64_t count = d.get(header + (wide ? 0x3C : 0x30), 2);
    uint64_t namesIndex = d.get(header + (wide ? 0x3E : 0x32), 2);
    const uint64_t minimumEntry = wide ? 64 : 40;
    if (tableOffset == 0) {
        *error = "module file " + name + " has no section table, so it carries no resources";
        return false;
    }
    // Longer entries are accepted: entrySize is the step from one header to the next, while only
    // the first minimumEntry bytes are decoded. The check also keeps entrySize from being 0 in the
    // division below.
    if (entrySize < minimumEntry) {
        *error = "module file " + name + " is damaged: its section headers are " + Bytes(entrySize) +
                 " long, less than " + std::to_string(minimumEntry);
        return false;
    }

    // Checks its own bounds because section 0 is read before the table as a whole has been
    // checked. An overflowing index gives UINT64_MAX, which is past any file's end.
    const auto readSection = [&](uint64_t index, Section* out) {
        const uint64_t at = End(tableOffset, Product(index, entrySize));
        if (at > fileSize || fileSize - at < minimumEntry) return truncated("the section table", End(at, minimumEntry));
        uint8_t raw[64] = {};
        if (!source.read(at, static_cast<size_t>(minimumEntry), raw)) {
            *error = "cannot read module file " + name;
            return false;
        }
        out->name = static_cast<uint32_t>(d.get(raw, 4));
        out->type = static_cast<uint32_t>(d.get(raw + 4, 4));
        out->offset = wide ? d.get(raw + 24, 8) : d.get(raw + 16, 4);
        out->size = wide ? d.get(raw + 32, 8) : d.get(raw + 20, 4);
        out->link = static_cast<uint32_t>(wide ? d.get(raw + 40, 4) : d.get(raw + 24, 4));
        return true;
    };

    // With very many sections the real count and the index of the names live in section 0.
    if (count == 0 || namesIndex == kSectionIndexEscape) {
        Section first{};
        if (!readSection(0, &first)) return false;
        if (count == 0) count = first.size;
        if (namesIndex == kSectionIndexEscape) namesIndex = first.link;
    }
    // Dividing the room left avoids an overflowing count * entrySize: a table at 1000 in a file of
    // 1640 bytes has room for 640 / 64 = 10 headers. The offset is tested first so that the
    // subtraction cannot wrap.
    if (tableOffset > fileSize || count > (fileSize - tableOffset) / entrySize)
        return truncated("the section table", End(tableOffset, Product(count, entrySize)));
    // Also refuses a count that is still 0 after section 0 was consulted.
    if (namesIndex >= count) {
        *error = "module file " + name + " is damaged: its section names are in section " +
                 std::to_string(namesIndex) + " of " + std::to_string(count);
        return false;
    }

    Section names{};
    if (!readSection(namesIndex, &names)) return false;
    if (names.type == kSectionNoBits) {
        *error = "module file " + name + " is damaged: its section names take no room in the file";
        return false;
    }
    // Comes before the allocation, so a damaged size cannot ask for more memory than the file is
    // long.
    if (names.offset > fileSize || names.size > fileSize - names.offset)
        return truncated("the table of section names", End(names.offset, names.size));
    std::vector<uint8_t> nameTable(static_cast<size_t>(names.size));
    if (!source.read(names.offset, nameTable.size(), nameTable.data())) {
        *error = "cannot read module file " + name;
        return false;
    }

    // sizeof counts the terminating zero, so the comparison below demands the whole name and
    // passes over a section whose name merely begins with it.
    static const char kWanted[] = LUMARINE_RESOURCE_SECTION_NAME;
    for (uint64_t i = 0; i < count; ++i) {
        Section section{};
        if (!readSection(i, &section)) return false;
        // A name offset outside the table only makes the section a non-match; it does not fail the
        // module. The first section that matches decides the answer.
        if (section.name >= nameTable.size() || nameTable.size() - section.name < sizeof kWanted ||
            std::memcmp(nameTable.data() + section.name, kWanted, sizeof kWanted) != 0)
            continue;
        if (section.type == kSectionNoBits) {
            *error = "module file " + name + " has an empty " LUMARINE_RESOURCE_SECTION_NAME " section";
            return false;
        }
        if (section.offset > fileSize || section.size > fileSize - section.offset)
            return truncated("the resource section", End(section.offset, section.size));
        block->resize(static_cast<size_t>(section.size));
        if (!source.read(section.offset, block->size(), block->data())) {
            *error = "cannot read module file " + name;
            return false;
        }
        return true;
    }
    *error = "module file " + name + " carries no resources: it has no " LUMARINE_RESOURCE_SECTION_NAME " section";
    return false;
}

// Turns the directory check's result into a sentence. A new result code needs a case of its own,
// since problem starts as null.
bool CheckDirectory(const std::vector<uint8_t>& block, const std::string& name, std::string* error)
{
    const char* problem = nullptr;
    switch (CheckResourceDirectory(block.data(), block.size())) {
    case kResourceFound:
    // No particular resource is asked for here, so "missing" says nothing against the directory
    // and counts as sound.
    case kResourceMissing:
        return true;
    case kResourceDirectoryTooShort:
        problem = "the directory is cut short";
        break;
    case kResourceDirectoryBadMagic:
        problem = "the directory does not start with LMRS";
        break;
    case kResourceDirectoryBadVersion:
        problem = "the directory's layout version is not 1";
        break;
    case kResourceDirectoryBadSize:
        problem = "the directory's size is not the section's size";
        break;
    case kResourceEntryOutOfBounds:
        problem = "an entry's bytes lie outside the section";
        break;
    }
    *error = "module file " + name + " has a damaged resource directory: " + problem;
    return false;
}

// Gives, for example, "PIPL 16000 (language 1033)".
std::string Describe(const std::string& type, uint16_t number, uint16_t language)
{
    return type + " " + std::to_string(number) + " (language " + std::to_string(language) + ")";
}

// Assigns `bytes` only on success; after a failure the caller's vector is as it was.
bool ReadFrom(ByteSource& source, const std::string& name, const std::string& type, uint16_t number,
              uint16_t language, std::vector<uint8_t>* bytes, std::string* error)
{
    std::vector<uint8_t> block;
    if (!ReadResourceBlock(source, name, &block, error) || !CheckDirectory(block, name, error)) return false;
    // A zero inside the type would end c_str() early and look up a shorter name. The test follows
    // the reading of the module, so a problem with the file is reported before one with the type.
    if (type.empty() || type.size() > kResourceTypeFieldSize || type.find('\0') != std::string::npos) {
        *error = "module file " + name + " has no resource " + Describe(type, number, language) +
                 ": resource types have 1 to 8 characters";
        return false;
    }
    const unsigned char* data = nullptr;
    uint32_t size = 0;
    if (FindResourceInDirectory(block.data(), block.size(), type.c_str(), number, language, &data, &size) !=
        kResourceFound) {
        *error = "module file " + name + " has no resource " + Describe(type, number, language);
        return false;
    }
    // Copies the bytes out before block, the local buffer that was searched, is destroyed on
    // return.
    bytes->assign(data, data + size);
    return true;
}

bool ListFrom(ByteSource& source, const std::string& name, std::vector<ResourceKey>* keys, std::string* error)
{
    std::vector<uint8_t> block;
    if (!ReadResourceBlock(source, name, &block, error) || !CheckDirectory(block, name, error)) return false;
    // Cleared only once the directory has passed its check, so a failed call leaves the caller's
    // list untouched.
    keys->clear();
    const uint16_t count = ResourceDirectoryCount(block.data());
    for (uint16_t i = 0; i < count; ++i) {
        ResourceDirectoryEntry entry;
        ReadResourceDirectoryEntry(block.data(), i, &entry);
        keys->push_back({entry.type, entry.number, entry.language});
    }
    return true;
}

}  // namespace

bool ReadModuleResource(const std::string& modulePath, const std::string& type, uint16_t number, uint16_t language,
                        std::vector<uint8_t>* bytes, std::string* error)
{
    FileSource source;
    // When open fails, && skips the reading, and the sentence that open wrote stands.
    return source.open(modulePath, error) && ReadFrom(source, modulePath, type, number, language, bytes, error);
}

bool ListModuleResources(const std::string& modulePath, std::vector<ResourceKey>* keys, std::string* error)
{
    FileSource source;
    return source.open(modulePath, error) && ListFrom(source, modulePath, keys, error);
}

bool ReadResourceFromImage(const std::vector<uint8_t>& file, const std::string& type, uint16_t number,
                           uint16_t language, std::vector<uint8_t>* bytes, std::string* error)
{
    // Refers to the caller's vector for the length of this call; "(in memory)" takes the place of
    // a path in the error sentences.
    MemorySource source(file);
    return ReadFrom(source, "(in memory)", type, number, language, bytes, error);
}

bool ListResourcesInImage(const std::vector<uint8_t>& file, std::vector<ResourceKey>* keys, std::string* error)
{
    MemorySource source(file);
    return ListFrom(source, "(in memory)", keys, error);
}

}  // namespace lumarine::host
