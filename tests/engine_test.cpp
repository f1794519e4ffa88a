// The engine as a program embeds it: many songs at once, exact seeks, passes,
// fades, output rates, channel mutes and float output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/arithmetic.h"
#include "player/block_renderer.h"
#include "player/offline_render.h"
#include "support/render_fixtures.h"

namespace xm::test {
namespace {

std::vector<int16_t> render(const std::vector<uint8_t>& image, int64_t frames,
                            const RenderSettings& settings = {}) {
    OfflineRenderer renderer;
    EXPECT_TRUE(renderer.open_image(image.data(), image.size(), settings)) << renderer.error();
    std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
    int64_t done = 0;
    while (done < frames) {
        const int32_t n = renderer.read(pcm.data() + 2 * done,
                                        static_cast<int32_t>(std::min<int64_t>(frames - done, 4000)));
        if (n <= 0) break;
        done += n;
    }
    pcm.resize(2 * static_cast<size_t>(done));
    return pcm;
}

std::vector<int16_t> read_frames(OfflineRenderer& renderer, int64_t frames) {
    std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
    const int32_t n = renderer.read(pcm.data(), static_cast<int32_t>(frames));
    pcm.resize(2 * static_cast<size_t>(std::max(n, 0)));
    return pcm;
}

std::vector<int16_t> slice(const std::vector<int16_t>& pcm, int64_t from, int64_t frames) {
    return {pcm.begin() + 2 * from, pcm.begin() + 2 * (from + frames)};
}

// The songs the seek checks play: writer-made ones and, where present, the
// shared modules with their ramps, loops, jumps and tempo changes.
std::vector<NamedImage> seek_songs() {
    std::vector<NamedImage> songs = {{"jump_back", write_xm(jump_back_song())},
                                     {"pattern_loop", write_xm(pattern_loop_song())},
                                     {"restart", write_xm(restart_song())},
                                     {"melody", write_xm(melody_song())},
                                     {"global_volume", write_xm(global_volume_song())},
                                     {"volumes", write_xm(volume_song())}};
    const std::vector<std::string> shared = shared_module_paths(XM_SHARED_MODULES);
    for (size_t i = 0; i < shared.size() && i < 4; ++i) songs.push_back({shared[i], read_file(shared[i])});
    return songs;
}

TEST(EngineSeek, SeekThenReadGivesTheTailOfAnUninterruptedRender) {
    constexpr int64_t kLength = 12 * 44100;
    constexpr int64_t kTail = 3000;
    // Block edges, frames inside a block and inside a tick, and far ones.
    const int64_t targets[] = {0, 1, 883, 884, 885, 882 * 3 + 17, 44100, 5 * 44100 + 441, kLength - kTail};
    for (const NamedImage& song : seek_songs()) {
        const std::vector<int16_t> full = render(song.image, kLength);
        ASSERT_EQ(full.size(), 2u * kLength) << song.name;
        OfflineRenderer renderer;
        ASSERT_TRUE(renderer.open_image(song.image.data(), song.image.size())) << song.name;
        for (const int64_t target : targets) {
            ASSERT_TRUE(renderer.seek_frame(target)) << song.name << " " << target;
            EXPECT_EQ(renderer.position().frame, target);
            EXPECT_EQ(read_frames(renderer, kTail), slice(full, target, kTail))
                << song.name << " from " << target;
        }
        // Backward, then forward from where the render stands.
        for (const int64_t target :
             {int64_t{7 * 44100 + 3}, int64_t{100}, int64_t{101}, int64_t{9 * 44100}}) {
            ASSERT_TRUE(renderer.seek_frame(target)) << song.name;
            EXPECT_EQ(read_frames(renderer, kTail), slice(full, target, kTail))
                << song.name << " again " << target;
        }
    }
}

// Rows whose later ticks change only volumes go at once in a seek where the
// voices allow. A seek to the start of every row, to the first block after
// it (where a seek renders from, and so hears the ramps the last row left)
// and into every row lands where the render stands.
TEST(EngineSeek, ASeekIntoAnyRowGivesTheRender) {
    constexpr int64_t kRows = 56;
    constexpr int64_t kTail = 1500;
    const std::vector<uint8_t> image = write_xm(volume_song());
    const std::vector<int16_t> full = render(image, kRows * kFramesPerRow + kTail);
    OfflineRenderer renderer;
    ASSERT_TRUE(renderer.open_image(image.data(), image.size()));
    const int64_t block = renderer.frames_per_block();
    for (int64_t row = 0; row < kRows; ++row) {
        // Later in the row as the rows go on; every fourth row's seeks go back.
        const int64_t start = row * kFramesPerRow;
        for (const int64_t target :
             {start, (start + block - 1) / block * block, start + (row * 1013) % kFramesPerRow}) {
            if (row % 4 == 3) {
                ASSERT_TRUE(renderer.seek_frame(0));
            }
            ASSERT_TRUE(renderer.seek_frame(target)) << target;
            EXPECT_EQ(read_frames(renderer, kTail), slice(full, target, kTail))
                << "row " << row << " at " << target;
        }
    }
}

TEST(EngineSeek, KeptStatesGiveTheSameFramesAsASeekFromTheStart) {
    constexpr int64_t kLength = 45 * 44100;
    constexpr int64_t kTail = 2000;
    // Checkpoints lie every 10 s; these fall before, on and after them, in
    // an order that goes back and forth.
    const int64_t targets[] = {30 * 44100 + 7, 441000,     441000 - 1, 20 * 44100 + 884 * 3, 44 * 44100, 5,
                               12 * 44100 + 1, 35 * 44100, 2 * 44100};
    for (const NamedImage& song : seek_songs()) {
        const std::vector<int16_t> full = render(song.image, kLength);
        ASSERT_EQ(full.size(), 2u * kLength) << song.name;
        RenderSettings settings;
        settings.checkpoints = 3;  // fewer than the song passes, so some seeks go without
        OfflineRenderer renderer;
        ASSERT_TRUE(renderer.open_image(song.image.data(), song.image.size(), settings)) << song.name;
        for (const int64_t target : targets) {
            ASSERT_TRUE(renderer.seek_frame(target)) << song.name << " " << target;
            EXPECT_EQ(read_frames(renderer, kTail), slice(full, target, kTail))
                << song.name << " from " << target;
        }
        EXPECT_EQ(renderer.checkpoints_kept(), 3) << song.name;
        // A mute changes what is heard, not the states kept.
        renderer.set_muted_channels(1);
        RenderSettings muted;
        muted.muted_channels = 1;
        const std::vector<int16_t> quiet = render(song.image, kLength, muted);
        ASSERT_TRUE(renderer.seek_frame(25 * 44100));
        EXPECT_EQ(read_frames(renderer, kTail), slice(quiet, 25 * 44100, kTail)) << song.name << " muted";
    }
}

TEST(EngineSeek, AnEndlessRenderSeeksAtMostTenHoursIn) {
    const std::vector<uint8_t> image = write_xm(jump_back_song());
    OfflineRenderer renderer;
    ASSERT_TRUE(renderer.open_image(image.data(), image.size()));
    EXPECT_FALSE(renderer.seek_frame(INT64_MAX));
    EXPECT_FALSE(renderer.seek_frame(int64_t{10} * 3600 * 44100 + 1));
    EXPECT_NE(std::string(renderer.error()).find("10 hours"), std::string::npos) << renderer.error();
    // The render stands where it stood.
    EXPECT_EQ(renderer.frames_rendered(), 0);
    EXPECT_TRUE(renderer.seek_frame(44100));
}

TEST(EngineSeek, SeekOrderGoesToTheFirstTimePlayReachesTheRow) {
    const std::vector<uint8_t> image = write_xm(jump_back_song());
    const std::vector<int16_t> full = render(image, 12 * kFramesPerRow);
    OfflineRenderer renderer;
    ASSERT_TRUE(renderer.open_image(image.data(), image.size()));
    // Order 0 has four rows; order 1 row 2 comes after six.
    ASSERT_TRUE(renderer.seek_order(1, 2));
    PlayPosition at = renderer.position();
    EXPECT_EQ(at.frame, 6 * kFramesPerRow);
    EXPECT_EQ(at.order, 1);
    EXPECT_EQ(at.row, 2);
    EXPECT_EQ(at.tick, 0);
    EXPECT_EQ(read_frames(renderer, 2 * kFramesPerRow), slice(full, 6 * kFramesPerRow, 2 * kFramesPerRow));
    // Row 9 does not exist and order 0 row 1 only comes once the song starts over.
    EXPECT_FALSE(renderer.seek_order(1, 9));
    EXPECT_FALSE(renderer.seek_order(5, 0));
    EXPECT_TRUE(renderer.seek_order(0, 1));
    EXPECT_EQ(renderer.position().frame, kFramesPerRow);
}

TEST(EnginePosition, TellsTheTickOfTheNextFrame) {
    const std::vector<uint8_t> image = write_xm(restart_song());
    OfflineRenderer renderer;
    ASSERT_TRUE(renderer.open_image(image.data(), image.size()));
    struct Case {
        int64_t frame;
        int32_t order, row, tick, bpm;
    };
    // Orders of two rows at speed 6: 882 frames a tick at BPM 125 until order 2
    // sets BPM 150, 735 frames a tick.
    const Case cases[] = {
        {0, 0, 0, 0, 125},
        {881, 0, 0, 0, 125},
        {882, 0, 0, 1, 125},
        {6 * 882 - 1, 0, 0, 5, 125},
        {6 * 882, 0, 1, 0, 125},
        {4 * 6 * 882 + 735 * 7 + 1, 2, 1, 1, 150},
        {4 * 6 * 882 + 2 * 6 * 735, 1, 0, 0, 150},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(renderer.seek_frame(c.frame));
        const PlayPosition at = renderer.position();
        EXPECT_EQ(at.order, c.order) << c.frame;
        EXPECT_EQ(at.pattern, c.order) << c.frame;
        EXPECT_EQ(at.row, c.row) << c.frame;
        EXPECT_EQ(at.tick, c.tick) << c.frame;
        EXPECT_EQ(at.speed, 6) << c.frame;
        EXPECT_EQ(at.bpm, c.bpm) << c.frame;
        EXPECT_DOUBLE_EQ(at.seconds, static_cast<double>(c.frame) / 44100.0);
    }
}

TEST(EnginePasses, TheRenderEndsAfterTheGivenNumberOfPasses) {
    constexpr int64_t kRow125 = 6 * 882;
    constexpr int64_t kRow150 = 6 * 735;
    struct Case {
        const char* name;
        XmSong song;
        int32_t passes;
        int64_t frames;
    };
    const Case cases[] = {
        // Back to order 1: the second pass plays order 1 only.
        {"jump_back", jump_back_song(), 1, 8 * kRow125},
        {"jump_back", jump_back_song(), 2, 12 * kRow125},
        {"jump_back", jump_back_song(), 3, 16 * kRow125},
        // Back to order 0 after sixteen rows, every pass alike.
        {"pattern_loop", pattern_loop_song(), 1, 16 * kRow125},
        {"pattern_loop", pattern_loop_song(), 3, 48 * kRow125},
        // Back to order 1 through the restart position, at the BPM order 2 set.
        {"restart", restart_song(), 1, 4 * kRow125 + 2 * kRow150},
        {"restart", restart_song(), 2, 4 * kRow125 + 6 * kRow150},
        // Never back: a pass ends at 30 minutes, and so does the render.
        {"stuck_loop", stuck_loop_song(), 1, 30 * 60 * 44100},
        {"stuck_loop", stuck_loop_song(), 1000, 30 * 60 * 44100},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> image = write_xm(c.song);
        RenderSettings settings;
        settings.passes = c.passes;
        OfflineRenderer renderer;
        ASSERT_TRUE(renderer.open_image(image.data(), image.size(), settings));
        EXPECT_EQ(renderer.length_frames(), c.frames) << c.name << " x" << c.passes;
        if (c.frames > 100 * 44100) continue;
        const std::vector<int16_t> all = render(image, c.frames + 5000, settings);
        EXPECT_EQ(static_cast<int64_t>(all.size()), 2 * c.frames) << c.name << " x" << c.passes;
        EXPECT_EQ(all, render(image, c.frames)) << c.name << " x" << c.passes;
    }
}

TEST(EngineFade, TheLastSecondsFallLinearlyToSilenceInBothFormats) {
    const std::vector<uint8_t> image = write_xm(melody_song());
    constexpr int64_t kEnd = 44100;
    RenderSettings plain;
    plain.frame_limit = kEnd;
    RenderSettings faded = plain;
    faded.fade_seconds = 0.5;
    constexpr int64_t kFade = 22050;
    auto floats = [&](const RenderSettings& settings) {
        OfflineRenderer renderer;
        EXPECT_TRUE(renderer.open_image(image.data(), image.size(), settings));
        std::vector<float> out(2 * kEnd + 200);
        EXPECT_EQ(renderer.read_float(out.data(), kEnd + 100), kEnd);
        out.resize(2 * kEnd);
        return out;
    };
    const std::vector<float> before = floats(plain);
    const std::vector<float> after = floats(faded);
    const std::vector<int16_t> pcm = render(image, kEnd + 100, faded);
    ASSERT_EQ(pcm.size(), 2u * kEnd);
    int64_t loud = 0;
    for (int64_t n = 0; n < kEnd; ++n) {
        const double gain = n < kEnd - kFade ? 1.0 : static_cast<double>(kEnd - n) / kFade;
        for (int side = 0; side < 2; ++side) {
            const double mix = static_cast<double>(before[2 * n + side]) * 32768.0;
            const float expected_mix = gain == 1.0 ? static_cast<float>(mix) : to_f32(mix * gain);
            ASSERT_EQ(after[2 * n + side], expected_mix / 32768.0f) << n;
            const double rounded = std::clamp(round_half_even(expected_mix), -32768.0, 32767.0);
            ASSERT_EQ(pcm[2 * n + side], static_cast<int16_t>(rounded)) << n;
            // 1/22050 of full scale at most in the last frame.
            if (n == kEnd - 1 && std::abs(pcm[2 * n + side]) > 2) loud++;
        }
    }
    EXPECT_EQ(loud, 0) << "the last frame is all but silent";
}

TEST(EngineRate, EveryRateUsesTheSameFormulas) {
    struct Case {
        int32_t rate;
        int32_t block_frames;
        int32_t ramp_length;
        int32_t tick125;
        int32_t tick150;
    };
    // Blocks of 20 ms rounded up to 4 frames, ramps of 128 frames at 44100 Hz,
    // and (1000 / (bpm x 0.4f)) x rate x 0.001f frames a tick, rounded.
    const Case cases[] = {{8000, 160, 23, 160, 133},      {22050, 444, 64, 441, 368},
                          {44100, 884, 128, 882, 735},    {48000, 960, 139, 960, 800},
                          {96000, 1920, 278, 1920, 1600}, {192000, 3840, 557, 3840, 3200}};
    const std::vector<uint8_t> image = write_xm(restart_song());
    for (const Case& c : cases) {
        RenderSettings settings;
        settings.rate = c.rate;
        settings.passes = 1;
        OfflineRenderer renderer;
        ASSERT_TRUE(renderer.open_image(image.data(), image.size(), settings)) << c.rate;
        EXPECT_EQ(renderer.frames_per_block(), c.block_frames) << c.rate;
        EXPECT_EQ(renderer.engine().ring.ring_frames, 100 * c.block_frames) << c.rate;
        EXPECT_EQ(renderer.engine().mixer.ramp_length, c.ramp_length) << c.rate;
        EXPECT_EQ(renderer.length_frames(), 4 * 6 * int64_t{c.tick125} + 2 * 6 * int64_t{c.tick150})
            << c.rate;
    }
    for (const int32_t rate : {7999, 192001, 0, -44100}) {
        RenderSettings settings;
        settings.rate = rate;
        OfflineRenderer renderer;
        EXPECT_FALSE(renderer.open_image(image.data(), image.size(), settings)) << rate;
        EXPECT_NE(std::string(renderer.error()).find("8000"), std::string::npos) << renderer.error();
    }
}

TEST(EngineRate, TheMixerStepsFollowTheRate) {
    // A square wave of period 32 values at 8363 x 2^(note offset): the same
    // pitch at twice the rate takes half the step, so it crosses the loop in
    // twice the frames.
    const std::vector<uint8_t> image = write_xm(jump_back_song());
    auto zero_crossings = [&](int32_t rate) {
        RenderSettings settings;
        settings.rate = rate;
        const std::vector<int16_t> pcm = render(image, rate / 10, settings);
        int count = 0;
        for (size_t i = 2; i < pcm.size(); i += 2) count += (pcm[i] >= 0) != (pcm[i - 2] >= 0);
        return count;
    };
    const int at_22050 = zero_crossings(22050);
    EXPECT_GT(at_22050, 10);
    EXPECT_NEAR(zero_crossings(44100), at_22050, 2);
    EXPECT_NEAR(zero_crossings(88200), at_22050, 2);
}

XmSong without_notes_on(XmSong song, int channel) {
    for (XmPatternDesc& pattern : song.patterns) {
        for (size_t i = channel; i < pattern.cells.size(); i += song.channel_count) {
            pattern.cells[i].note = 0;
            pattern.cells[i].instrument = 0;
            pattern.cells[i].volume_column = 0;
        }
    }
    return song;
}

TEST(EngineMute, AMutedChannelAddsNothingAndTheOthersKeepEveryBit) {
    constexpr int64_t kFrames = 8 * kFramesPerRow;
    const XmSong song = jump_back_song();
    const std::vector<uint8_t> image = write_xm(song);
    const std::vector<int16_t> full = render(image, kFrames);
    RenderSettings none;
    none.muted_channels = 0;
    EXPECT_EQ(render(image, kFrames, none), full);
    for (int channel = 0; channel < 2; ++channel) {
        RenderSettings muted;
        muted.muted_channels = 1u << channel;
        EXPECT_EQ(render(image, kFrames, muted), render(write_xm(without_notes_on(song, channel)), kFrames))
            << channel;
    }
    const std::vector<uint8_t> melody = write_xm(melody_song());
    RenderSettings all;
    all.muted_channels = 0xFFFFFFFFu;
    const std::vector<int16_t> silence = render(melody, 4 * 44100, all);
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](int16_t v) { return v == 0; }));
    EXPECT_NE(render(melody, 4 * 44100), silence);
}

TEST(EngineMute, AMuteTakesEffectAtTheNextBlockAndKeepsTheSongInStep) {
    const std::vector<uint8_t> image = write_xm(melody_song());
    RenderSettings solo;
    solo.muted_channels = ~(1u << 2);
    const std::vector<int16_t> solo_render = render(image, 3 * 44100, solo);
    OfflineRenderer renderer;
    ASSERT_TRUE(renderer.open_image(image.data(), image.size()));
    const int32_t block = renderer.frames_per_block();
    read_frames(renderer, 40 * block);
    renderer.set_muted_channels(~(1u << 2));
    EXPECT_EQ(read_frames(renderer, 3 * 44100 - 40 * block),
              slice(solo_render, 40 * block, 3 * 44100 - 40 * block));
}

TEST(EngineFloat, FloatsAreTheMixThatTheSixteenBitOutputRoundsAndClips) {
    for (const NamedImage& song : seek_songs()) {
        constexpr int64_t kFrames = 3 * 44100;
        const std::vector<int16_t> pcm = render(song.image, kFrames);
        OfflineRenderer renderer;
        ASSERT_TRUE(renderer.open_image(song.image.data(), song.image.size()));
        std::vector<float> floats(2 * kFrames);
        ASSERT_EQ(renderer.read_float(floats.data(), kFrames), kFrames);
        std::vector<int16_t> converted(2 * kFrames);
        std::vector<float> mix(floats.size());
        for (size_t i = 0; i < floats.size(); ++i) mix[i] = floats[i] * 32768.0f;
        clip_to_pcm16(converted.data(), mix.data(), kFrames);
        EXPECT_EQ(converted, pcm) << song.name;
    }
}

// The melody with effect E53 on a note of channel 3 in pattern 0: the
// lead's finetune changes for good, so the notes after it, and the second
// time pattern 0 plays, depend on it.
std::vector<uint8_t> finetune_song() {
    XmSong song = melody_song();
    XmCell& cell = song.patterns[0].cells[6 * song.channel_count + 3];
    cell = {56, 1, 0, 0x0E, 0x53};
    song.patterns[1].cells[2 * song.channel_count + 3] = {56, 1, 0, 0, 0};
    return write_xm(song);
}

TEST(EngineResume, ARenderTakenOverGoesOnBitForBit) {
    constexpr int64_t kLength = 12 * 44100;
    constexpr int64_t kTail = 3000;
    std::vector<NamedImage> songs = seek_songs();
    songs.push_back({"finetune", finetune_song()});
    // Taken over at the song start, inside a block, inside a tick and far in;
    // the first renderer has read 100 frames of the block in hand.
    const int64_t targets[] = {0, 885, 882 * 3 + 17, 5 * 44100 + 441};
    for (const NamedImage& song : songs) {
        const std::vector<int16_t> full = render(song.image, kLength);
        ASSERT_EQ(full.size(), 2u * kLength) << song.name;
        for (const int64_t target : targets) {
            auto first = std::make_unique<OfflineRenderer>();
            OfflineRenderer second;
            ASSERT_TRUE(first->open_image(song.image.data(), song.image.size())) << song.name;
            ASSERT_TRUE(second.open_image(song.image.data(), song.image.size())) << song.name;
            ASSERT_TRUE(first->seek_frame(target)) << song.name;
            read_frames(*first, 100);
            ASSERT_TRUE(second.resume_from(*first)) << second.error();
            const int64_t at = target + 100;
            EXPECT_EQ(read_frames(*first, kTail), slice(full, at, kTail)) << song.name << " left as it was";
            // Nothing of the first one's song is read after it is gone.
            first.reset();
            EXPECT_EQ(second.position().frame, at);
            EXPECT_EQ(read_frames(second, kTail), slice(full, at, kTail)) << song.name << " from " << at;
            // Back to the start: the taken-over song is the second's own again.
            ASSERT_TRUE(second.seek_frame(0));
            EXPECT_EQ(read_frames(second, kTail), slice(full, 0, kTail)) << song.name << " from the start";
        }
    }
}

TEST(EngineResume, RefusesAnotherSongOtherSettingsAndClosedRenderers) {
    const std::vector<uint8_t> melody = write_xm(melody_song());
    const std::vector<uint8_t> other = write_xm(jump_back_song());
    OfflineRenderer source;
    ASSERT_TRUE(source.open_image(melody.data(), melody.size()));
    ASSERT_TRUE(source.seek_frame(44100));
    RenderSettings at_48000;
    at_48000.rate = 48000;
    RenderSettings muted;
    muted.muted_channels = 1;
    struct Case {
        const char* name;
        const std::vector<uint8_t>* image;
        RenderSettings settings;
    } cases[] = {
        {"another song", &other, {}}, {"another rate", &melody, at_48000}, {"other mutes", &melody, muted}};
    for (const Case& c : cases) {
        OfflineRenderer target;
        ASSERT_TRUE(target.open_image(c.image->data(), c.image->size(), c.settings)) << c.name;
        read_frames(target, 2000);
        EXPECT_FALSE(target.resume_from(source)) << c.name;
        EXPECT_NE(std::string(target.error()), "") << c.name;
        EXPECT_EQ(target.position().frame, 2000) << c.name << ": its own render goes on";
    }
    OfflineRenderer closed;
    EXPECT_FALSE(closed.resume_from(source));
    EXPECT_FALSE(source.resume_from(closed));
    EXPECT_EQ(source.position().frame, 44100);
}

TEST(EngineThreads, SongsRenderOnSeveralThreadsAsTheyDoAlone) {
    std::vector<NamedImage> songs = seek_songs();
    songs.push_back(songs.front());  // one song twice at once
    constexpr int64_t kFrames = 5 * 44100;
    std::vector<std::vector<int16_t>> alone;
    for (const NamedImage& song : songs) alone.push_back(render(song.image, kFrames));
    std::vector<std::vector<int16_t>> together(songs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < songs.size(); ++i) {
        threads.emplace_back([&, i] { together[i] = render(songs[i].image, kFrames); });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < songs.size(); ++i) EXPECT_EQ(together[i], alone[i]) << songs[i].name;
}

}  // namespace
}  // namespace xm::test
