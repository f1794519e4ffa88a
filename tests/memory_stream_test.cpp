/*
 * Checks the reader that walks a module image in memory, and the functions that build the block it
 * reads. A block is a four-byte little-endian length followed by the image; opening it yields a
 * stream whose position counts from the first image byte. Reads and seeks keep that position
 * between 0 and the length, so running out of data shows as a short copy, not as an error. Blocks
 * come either from the local helper, with predictable bytes, or from the builders under test.
 */
#include "loader/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "platform/heap.h"
#include "tools/xmwriter/xm_writer.h"

namespace xm {
namespace {

// A block whose image is `length` bytes 0, 1, 2, ...
std::vector<uint8_t> counting_block(uint32_t length) {
    // Each image byte equals its own offset (modulo 256), so a value read back tells where it was
    // read from.
    std::vector<uint8_t> block(4 + length);
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(length >> (8 * i));
    for (uint32_t i = 0; i < length; ++i) block[4 + i] = static_cast<uint8_t>(i);
    return block;
}

TEST(MemoryStream, OpensAfterTheLittleEndianLengthPrefix) {
    // Two different nonzero length bytes expose a wrong byte order: 05 01 00 00 is 0x105, or 261.
    std::vector<uint8_t> block = {0x05, 0x01, 0x00, 0x00};
    block.resize(4 + 0x105, 0xAA);
    MemoryStream stream = stream_open(block.data());
    // The stream points into the block and holds no copy, so the block must outlive it.
    EXPECT_EQ(stream.base, block.data() + 4);
    EXPECT_EQ(stream.length, 0x105u);
    EXPECT_EQ(stream.position, 0);
}

TEST(MemoryStream, AReadPastTheEndCopiesWhatRemainsAndLeavesTheRestOfTheDestination) {
    std::vector<uint8_t> block = counting_block(10);
    MemoryStream stream = stream_open(block.data());
    stream.position = 6;
    uint8_t destination[8];
    // The fill value does not occur among the image bytes 0 to 9, so a destination byte still
    // holding it was not written. From position 6, four of the eight bytes asked for remain.
    std::memset(destination, 0xEE, sizeof destination);
    stream_read(destination, 8, &stream);
    EXPECT_EQ(stream.position, 10);
    const uint8_t expected[8] = {6, 7, 8, 9, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, std::memcmp(destination, expected, 8));
}

TEST(MemoryStream, ReadsAtTheEndOrOfNothingCopyNothing) {
    struct Case {
        int32_t position;
        uint32_t count;
    };
    // Nothing left, nothing left and nothing asked, and nothing asked with data remaining.
    for (Case c : {Case{10, 4}, Case{10, 0}, Case{3, 0}}) {
        std::vector<uint8_t> block = counting_block(10);
        MemoryStream stream = stream_open(block.data());
        stream.position = c.position;
        uint8_t destination[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        stream_read(destination, c.count, &stream);
        EXPECT_EQ(stream.position, c.position);
        for (uint8_t b : destination) EXPECT_EQ(b, 0xEE);
    }
}

TEST(MemoryStream, ConsecutiveReadsFollowEachOther) {
    std::vector<uint8_t> block = counting_block(10);
    MemoryStream stream = stream_open(block.data());
    uint8_t a[3], b[2];
    stream_read(a, 3, &stream);
    stream_read(b, 2, &stream);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[2], 2);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[1], 4);
    // The position is the only link between the two reads: 3 + 2 = 5.
    EXPECT_EQ(stream.position, 5);
}

TEST(MemoryStream, SeeksFromEachOriginStayWithinTheImage) {
    struct Case {
        int32_t start;
        int32_t offset;
        int origin;
        int32_t expected;
    };
    // Targets are clamped to 0..100: 99 + 3 gives 100, and 40 - 41 gives 0. An origin that is none
    // of the three, here 7, leaves the position alone. In the last two rows 40 + INT32_MAX does
    // not fit in 32 bits, and INT32_MIN is the furthest step back; both must clamp and not wrap.
    const Case cases[] = {
        {5, 0, kSeekEnd, 100},
        {5, -4, kSeekEnd, 96},
        {99, 3, kSeekCurrent, 100},
        {40, 7, 7, 40},
        {40, 12, kSeekSet, 12},
        {40, 200, kSeekSet, 100},
        {40, -10, kSeekCurrent, 30},
        {40, 10, kSeekEnd, 100},
        {0, 100, kSeekSet, 100},
        // A target before the image holds at its start.
        {40, -1, kSeekSet, 0},
        {40, -41, kSeekCurrent, 0},
        {40, -101, kSeekEnd, 0},
        {40, INT32_MIN, kSeekCurrent, 0},
        {40, INT32_MAX, kSeekCurrent, 100},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> block = counting_block(100);
        MemoryStream stream = stream_open(block.data());
        stream.position = c.start;
        stream_seek(&stream, c.offset, c.origin);
        EXPECT_EQ(stream.position, c.expected)
            << "from " << c.start << " offset " << c.offset << " origin " << c.origin;
    }
}

TEST(MemoryStream, AReadAfterASeekPastTheEndCopiesNothing) {
    std::vector<uint8_t> block = counting_block(10);
    MemoryStream stream = stream_open(block.data());
    // The seek stops at 10, the image's end, so the read finds no bytes and the position stays.
    stream_seek(&stream, 50, kSeekSet);
    uint8_t destination = 0xEE;
    stream_read(&destination, 1, &stream);
    EXPECT_EQ(destination, 0xEE);
    EXPECT_EQ(stream.position, 10);
}

TEST(MemoryStream, AReadAfterASeekBeforeTheStartBeginsAtTheFirstByte) {
    std::vector<uint8_t> block = counting_block(10);
    MemoryStream stream = stream_open(block.data());
    stream.position = 4;
    // 4 - 9 = -5 is held at 0, so the read takes byte 0 and moves on to 1.
    stream_seek(&stream, -9, kSeekCurrent);
    uint8_t destination = 0xEE;
    stream_read(&destination, 1, &stream);
    EXPECT_EQ(destination, 0);
    EXPECT_EQ(stream.position, 1);
}

TEST(MemoryStream, GivenNoStreamReadAndSeekDoNothing) {
    uint8_t destination = 0xEE;
    // Returning at all is part of the check, as a seek without a stream leaves nothing to inspect.
    stream_read(&destination, 1, nullptr);
    stream_seek(nullptr, 3, kSeekSet);
    EXPECT_EQ(destination, 0xEE);
}

TEST(MemoryStream, OpenedOverNoBlockReadsNothing) {
    // Length 0 makes the stream behave like one already at its end.
    MemoryStream stream = stream_open(nullptr);
    EXPECT_EQ(stream.length, 0u);
    uint8_t destination = 0xEE;
    stream_read(&destination, 1, &stream);
    EXPECT_EQ(destination, 0xEE);
    EXPECT_EQ(stream.position, 0);
}

TEST(ModuleBlock, CarriesTheImageLengthLittleEndianThenTheImage) {
    struct Case {
        size_t size;
        uint8_t prefix[4];
    };
    for (Case c : {Case{0, {0, 0, 0, 0}}, Case{1, {1, 0, 0, 0}}, Case{0x12345, {0x45, 0x23, 0x01, 0}}}) {
        std::vector<uint8_t> image(c.size);
        // The pattern starts at 1, so the first image byte cannot pass for a zero byte of the
        // prefix.
        for (size_t i = 0; i < c.size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
        // The caller owns the block and returns it through platform_free.
        auto* block = static_cast<uint8_t*>(make_module_block(image.data(), image.size()));
        ASSERT_NE(block, nullptr) << c.size;
        EXPECT_EQ(std::memcmp(block, c.prefix, 4), 0) << c.size;
        // An empty vector may hand out a null pointer, which memcmp must not be given even for
        // zero bytes.
        if (c.size != 0) {
            EXPECT_EQ(std::memcmp(block + 4, image.data(), c.size), 0) << c.size;
        }
        MemoryStream stream = stream_open(block);
        EXPECT_EQ(stream.length, c.size);
        platform_free(block);
    }
    // A null image is accepted only with size 0, which still yields a block with a zero prefix;
    // with size 5 it yields null.
    auto* empty = static_cast<uint8_t*>(make_module_block(nullptr, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(stream_open(empty).length, 0u);
    platform_free(empty);
    EXPECT_EQ(make_module_block(nullptr, 5), nullptr) << "no image to copy";
}

TEST(ModuleBlock, AnImageOf4GiBOrMoreGetsNoBlockInsteadOfAWrappedLength) {
    // The sizes are refused before the image is read, so one byte stands in.
    const uint8_t byte = 0;
    // Cut to the four prefix bytes, 2^32 would read as 0 and 2^32 + 5 as 5. For the largest
    // size_t, adding the prefix's 4 bytes would itself wrap, to 3.
    for (uint64_t size :
         {uint64_t{1} << 32, (uint64_t{1} << 32) + 5, uint64_t{std::numeric_limits<size_t>::max()}}) {
        // With a 32-bit size_t the cast below would shorten the larger sizes to small, acceptable
        // ones, so they are skipped.
        if (size > std::numeric_limits<size_t>::max()) continue;
        EXPECT_EQ(make_module_block(&byte, static_cast<size_t>(size)), nullptr) << size;
        // Refusal is a vector without even a prefix, where the other builder returns null.
        EXPECT_TRUE(make_block(&byte, static_cast<size_t>(size)).empty()) << "the writer's block, " << size;
    }
}

}  // namespace
}  // namespace xm
