/*
 * Works out, from a PNG's own bytes, the rows a host document should hold after an open, and takes
 * the first selectors of an open one at a time. ExpectedHostRows starts from the stored rows and
 * the file's chunks, HostRowsFromDecode from libpng's decode; both send 16-bit samples through
 * Map16, so their agreement proves nothing about the mapping itself. RunHeaderPass has to succeed
 * before AttachDocument, which takes the document's shape from the format record.
 */
#include "tests/read/ReadFixtures.h"

#include <png.h>

#include <algorithm>

#include "tests/support/TestHost.h"

namespace lumarine::test::read {

namespace {
void PutHost16(std::vector<uint8_t>& row, uint16_t fileValue)
{
    const uint16_t host = ExpectedPngToHost16(fileValue);
    row.push_back(static_cast<uint8_t>(host));
    row.push_back(static_cast<uint8_t>(host >> 8));
}

std::vector<uint8_t> Map16(const std::vector<uint8_t>& fileRow)
{
    std::vector<uint8_t> row;
    // Testing i + 1 keeps an empty row from wrapping below zero, and drops an odd last byte.
    for (size_t i = 0; i + 1 < fileRow.size(); i += 2)
        PutHost16(row, static_cast<uint16_t>(fileRow[i] << 8 | fileRow[i + 1]));
    return row;
}
}  // namespace

Rows ExpectedHostRows(const PngShape& shape, const Rows& fileRows, const std::vector<uint8_t>& file)
{
    Rows rows;
    if (shape.colorType == PNG_COLOR_TYPE_PALETTE) {
        const std::vector<ChunkAt> plte = ChunksOfType(file, "PLTE");
        const std::vector<ChunkAt> trns = ChunksOfType(file, "tRNS");
        // The 8 skips the chunk's length and type fields, four bytes each, to reach its data.
        const uint8_t* palette = file.data() + plte.at(0).offset + 8;
        const bool alpha = !trns.empty();
        for (const auto& fileRow : fileRows) {
            std::vector<uint8_t> row;
            for (uint32_t x = 0; x < shape.width; ++x) {
                const uint32_t bit = x * static_cast<uint32_t>(shape.bitDepth);
                // Leftmost pixel sits in the highest bits: at depth 2, x 5 starts at bit 10, so
                // byte 1 is shifted by 8 - 2 - 2 = 4 and masked with 3.
                const uint32_t index = (fileRow[bit / 8] >> (8 - shape.bitDepth - bit % 8)) & ((1u << shape.bitDepth) - 1);
                row.insert(row.end(), palette + 3 * index, palette + 3 * index + 3);
                // tRNS may hold fewer entries than PLTE; an index past its end is opaque.
                if (alpha)
                    row.push_back(index < trns[0].length ? file[trns[0].offset + 8 + index] : static_cast<uint8_t>(255));
            }
            rows.push_back(row);
        }
        return rows;
    }
    for (const auto& fileRow : fileRows) rows.push_back(shape.bitDepth == 16 ? Map16(fileRow) : fileRow);
    return rows;
}

Rows HostRowsFromDecode(const DecodedPng& decoded)
{
    Rows rows;
    for (const auto& row : decoded.rows) rows.push_back(decoded.bitDepth == 16 ? Map16(row) : row);
    return rows;
}

Rows DocumentRows(const host::Document& document)
{
    Rows rows;
    for (int32_t y = 0; y < document.info().height; ++y)
        rows.emplace_back(document.row(y), document.row(y) + document.info().rowBytes());
    return rows;
}

ResultCode RunHeaderPass(host::HostSession& session)
{
    const ResultCode prepare = session.call(formatSelectorReadPrepare);
    if (prepare != noErr) return prepare;
    return session.call(formatSelectorReadStart);
}

std::shared_ptr<host::Document> AttachDocument(host::HostSession& session)
{
    const FormatRecord& f = session.format();
    auto document = std::make_shared<host::Document>(Shape(f.imageMode, f.depth, f.planes, f.imageSize.h, f.imageSize.v));
    session.setDocument(document);
    return document;
}

}  // namespace lumarine::test::read
