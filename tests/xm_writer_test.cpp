// The writer's bytes, checked against the format by hand.
#include "tools/xmwriter/xm_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace xm {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads four bytes, low byte first, without checking bounds, so a test asserts the size before it
// reads. The top byte is widened to unsigned before its shift, since 0x80 or more shifted by 24
// would not fit an int.
uint32_t le32_at(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                 static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t le16_at(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

TEST(XmWriter, SampleDataIsTheDifferenceOfTheValues) {
    // 8 - 5 gives 3, and 6 - 8 gives -2, stored as 0xFE.
    EXPECT_EQ(encode_sample_data({5, 8, 6}, false), (Bytes{5, 3, 0xFE}));
    // The second difference is -200 - 100 = -300, or 0xFED4, written low byte first.
    EXPECT_EQ(encode_sample_data({100, -200}, true), (Bytes{0x64, 0x00, 0xD4, 0xFE}));
    // The step of 255 does not fit a signed byte and wraps to 0xFF; a reader that wraps too gets
    // 0x80 + 0xFF = 0x7F, which is 127 again.
    EXPECT_EQ(encode_sample_data({-128, 127}, false), (Bytes{0x80, 0xFF}));
    EXPECT_EQ(encode_sample_data({-32768, 32767}, true), (Bytes{0x00, 0x80, 0xFF, 0xFF}));
    EXPECT_EQ(encode_sample_data({}, true), Bytes{});
}

TEST(XmWriter, CellsArePackedLikeTheTracker) {
    XmPatternDesc p;
    p.row_count = 2;
    p.cells = {{49, 2, 0, 0, 0}, {49, 2, 0x40, 0x0C, 0x20}, {}, {0, 0, 0, 0x0F, 0x06}};
    // In a packed cell bit 7 marks a mask byte and the low five bits tell which fields follow.
    // Note and instrument give 0x80 | 1 | 2 = 0x83, effect and parameter give 0x80 | 8 | 16 =
    // 0x98. A cell with all five fields has no mask and starts with its note, 0x31.
    EXPECT_EQ(encode_cells(p, 2),
              (Bytes{0x83, 0x31, 0x02, 0x31, 0x02, 0x40, 0x0C, 0x20, 0x80, 0x98, 0x0F, 0x06}));
    p.coding = XmCellCoding::kFull;
    EXPECT_EQ(encode_cells(p, 2),
              (Bytes{49, 2, 0, 0, 0, 49, 2, 0x40, 0x0C, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0x0F, 0x06}));
    p.coding = XmCellCoding::kNoData;
    EXPECT_EQ(encode_cells(p, 2), Bytes{});
}

TEST(XmWriter, MissingCellsAreWrittenEmpty) {
    XmPatternDesc p;
    p.row_count = 3;
    EXPECT_EQ(encode_cells(p, 1), (Bytes{0x80, 0x80, 0x80}));
}

TEST(XmWriter, HeaderFieldsStandWhereTheFormatPutsThem) {
    XmSong song;
    song.name = "a name that is longer than twenty";
    song.channel_count = 12;
    song.restart_position = 3;
    song.flags = 0;
    song.speed = 5;
    song.bpm = 140;
    song.orders = {4, 2, 7};
    Bytes image = write_xm(song);
    // With no patterns or instruments the image is 60 fixed bytes and a header of 276: 20 bytes of
    // fields, then 256 of order table from byte 80.
    ASSERT_EQ(image.size(), 60u + 276u);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 17), "Extended Module: ");
    EXPECT_EQ(std::string(image.begin() + 17, image.begin() + 37), "a name that is longe");
    EXPECT_EQ(image[37], 0x1A);
    EXPECT_EQ(le16_at(image, 58), 0x0104);
    EXPECT_EQ(le32_at(image, 60), 276u);
    EXPECT_EQ(le16_at(image, 64), 3);  // song length
    EXPECT_EQ(le16_at(image, 66), 3);
    EXPECT_EQ(le16_at(image, 68), 12);
    EXPECT_EQ(le16_at(image, 70), 0);
    EXPECT_EQ(le16_at(image, 72), 0);
    EXPECT_EQ(le16_at(image, 74), 0);
    EXPECT_EQ(le16_at(image, 76), 5);
    EXPECT_EQ(le16_at(image, 78), 140);
    EXPECT_EQ(image[80], 4);
    EXPECT_EQ(image[82], 7);
    EXPECT_EQ(image[83], 0);
}

TEST(XmWriter, HeaderSizeCutsOrPadsTheHeader) {
    XmSong song;
    song.orders = {1};
    song.header_size = 300;
    EXPECT_EQ(write_xm(song).size(), 60u + 300u);
    // The size counts from byte 60, so 20 keeps the fields and drops the whole order table.
    song.header_size = 20;
    Bytes cut = write_xm(song);
    EXPECT_EQ(cut.size(), 60u + 20u);
}

TEST(XmWriter, InstrumentHeadersTakeTheirDeclaredSize) {
    XmSong song;
    XmInstrumentDesc empty;
    XmSampleDesc sample;
    sample.values = {1, 2};
    sample.sixteen_bit = true;
    sample.loop = XmLoop::kPingPong;
    sample.loop_start = 0;
    sample.loop_length = 2;
    XmInstrumentDesc full;
    full.samples = {sample};
    full.fadeout = 0x1234;
    song.instruments = {empty, full};
    Bytes image = write_xm(song);
    const size_t first = 60 + 276;
    EXPECT_EQ(le32_at(image, first), 29u);
    EXPECT_EQ(le16_at(image, first + 27), 0);
    const size_t second = first + 29;
    EXPECT_EQ(le32_at(image, second), 263u);
    EXPECT_EQ(le16_at(image, second + 27), 1);
    EXPECT_EQ(le32_at(image, second + 29), 40u);
    EXPECT_EQ(le16_at(image, second + 239), 0x1234);
    const size_t header = second + 263;
    // The description counts loops in values and the file counts them in bytes, so 2 values of 16
    // bits become 4.
    EXPECT_EQ(le32_at(image, header), 4u);      // length in bytes
    EXPECT_EQ(le32_at(image, header + 4), 0u);  // loop start in bytes
    EXPECT_EQ(le32_at(image, header + 8), 4u);  // loop length in bytes
    EXPECT_EQ(image[header + 14], 0x12);        // ping-pong, 16-bit
    ASSERT_EQ(image.size(), header + 40 + 4);
    // The data is 1, then the difference 2 - 1 = 1, as bytes 01 00 01 00.
    EXPECT_EQ(image[header + 40], 1);
    EXPECT_EQ(image[header + 42], 1);
}

TEST(XmWriter, BlocksCarryTheImageLengthFirst) {
    // Parentheses make 0x1234 bytes of value 7; a length over one byte also shows the byte order.
    Bytes image(0x1234, 7);
    Bytes block = make_block(image);
    ASSERT_EQ(block.size(), 4u + 0x1234u);
    EXPECT_EQ(le32_at(block, 0), 0x1234u);
    EXPECT_EQ(block[4], 7);
    EXPECT_EQ(make_block(nullptr, 0), (Bytes{0, 0, 0, 0}));
}

}  // namespace
}  // namespace xm
