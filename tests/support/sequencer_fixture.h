// A test fixture that plays a built song tick by tick.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "mixer/voice_mixer.h"
#include "player/engine.h"
#include "sequencer/channel.h"
#include "sequencer/song_start.h"
#include "sequencer/tick_driver.h"
#include "support/song_builder.h"

namespace xm::test {

class SequencerTest : public ::testing::Test {
  protected:
    void SetUp() override { mixer_init(process_engine.mixer, 44100); }

    // Takes the song and starts it: order 0, row 0, the next tick a row tick.
    Module& start(ModulePtr song) {
        song_ = std::move(song);
        song_start(*song_, process_engine.sequencer);
        return *song_;
    }
    void ticks(int count) {
        for (int i = 0; i < count; ++i) sequencer_tick(*song_);
    }
    Module& song() { return *song_; }
    Channel& channel(int index) { return process_engine.sequencer.channels[index]; }

  private:
    ModulePtr song_;
};

}  // namespace xm::test
