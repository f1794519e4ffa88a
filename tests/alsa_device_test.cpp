// The ALSA wave device, through an ALSA configuration of our own whose
// default device writes what it gets into a file and plays nothing. That
// device takes the bytes faster than real time, so this checks the feeding
// of the looping buffer and the position, not the pace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/wave_device_choice.h"
#include "platform/wave_device.h"
#include "support/module_loading.h"
#include "support/player_fixture.h"

namespace xm {
namespace {

using test::read_file;

// The configuration's default device is the file plugin over a null slave, so the bytes the device
// code hands to ALSA end up in the raw file, where they are compared with the buffer repeated four
// times.
TEST(AlsaDeviceTest, FeedsTheLoopingBufferAndCountsWhatWasPlayed) {
    const std::string base = std::string(::testing::TempDir()) + "xm_alsa_" + std::to_string(getpid());
    const std::string config = base + ".conf";
    const std::string raw = base + ".raw";
    if (std::FILE* file = std::fopen(config.c_str(), "w")) {
        std::fprintf(
            file, "pcm.!default {\n type file\n slave.pcm { type null }\n file \"%s\"\n format \"raw\"\n}\n",
            raw.c_str());
        std::fclose(file);
    }
    // Set before the open, since ALSA reads this variable when it loads its configuration; the
    // last argument replaces a value that is already there.
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);

    wave_select_device(WaveDeviceKind::alsa);
    WaveHandle device = nullptr;
    // The fields agree with one another: 2 channels of 16 bits make 4 bytes a frame, and 44100 x 4
    // = 176400 bytes a second.
    const WaveFormat format{kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
    const bool opened = wave_open(&device, format);
    const std::string error = wave_last_error();
    // A build without ALSA is told apart by its message alone and skips; another failure to open
    // still fails the test.
    if (!opened && error.find("no ALSA support") != std::string::npos) GTEST_SKIP() << error;
    ASSERT_TRUE(opened) << error;

    // 17640 bytes are 4410 frames, a tenth of a second.
    std::vector<uint8_t> buffer(17640);
    // The values repeat every 253 bytes, and 17640 is no multiple of that (183 remain), so a loop
    // that restarts at a wrong offset shows up in the comparison.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 13 % 253);
    WaveHeader header{};
    header.data = buffer.data();
    header.buffer_length = static_cast<uint32_t>(buffer.size());
    header.flags = WAVE_HEADER_BEGIN_LOOP | WAVE_HEADER_END_LOOP;
    header.loops = 4;
    wave_prepare_header(device, &header);
    EXPECT_EQ(wave_get_position(device), 0u);
    wave_write(device, &header);
    // The position counts bytes and runs on across the loops: 4 x 17640 = 70560.
    EXPECT_TRUE(test::wait_until([&] { return wave_get_position(device) == 4 * 17640u; }));
    wave_reset(device);
    EXPECT_TRUE(wave_unprepare_header(device, &header));
    wave_close(device);

    // Read after the close, when nothing writes to the file any more.
    const std::vector<uint8_t> played = read_file(raw);
    std::remove(raw.c_str());
    std::remove(config.c_str());
    ASSERT_EQ(played.size(), 4 * buffer.size());
    for (size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(played[i], buffer[i % buffer.size()]) << "at byte " << i;
}

// The configuration defines a device, but none named default. The test asks for a failed open, an
// untouched null handle and some text, not for a particular message.
TEST(AlsaDeviceTest, OpenWithoutADeviceFailsAndSaysWhy) {
    const std::string config = std::string(::testing::TempDir()) + "xm_alsa_none_" + std::to_string(getpid());
    if (std::FILE* file = std::fopen(config.c_str(), "w")) {
        std::fprintf(file, "pcm.other { type null }\n");
        std::fclose(file);
    }
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    wave_select_device(WaveDeviceKind::alsa);
    WaveHandle device = nullptr;
    EXPECT_FALSE(wave_open(&device, WaveFormat{kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0}));
    EXPECT_EQ(device, nullptr);
    EXPECT_STRNE(wave_last_error(), "");
    std::remove(config.c_str());
}

}  // namespace
}  // namespace xm
