// The tools' module reader: a regular file is kept open and read piece by
// piece by the loader, its image read whole only when asked, and only while
// the file is still what it was.
#include "tools/common/module_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/module_loading.h"

namespace xm {
namespace {

namespace fs = std::filesystem;

// A file of its own in the temporary folder, removed at the end.
class TempFile {
  public:
    // The path comes from the running test's name, so tests of this program do not share a file.
    // current_test_info() is null outside a running test, so make the object only in a test body,
    // and only one per test.
    explicit TempFile(const std::vector<uint8_t>& bytes)
        : path_((fs::temp_directory_path() /
                 ("module_input_test_" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".xm"))
                    .string()) {
        write(bytes);
    }
    // The overload with an error code reports a failed removal without throwing; an exception
    // leaving a destructor would end the program.
    ~TempFile() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    // Truncating replaces the content under the same path, so a test can alter a file that an
    // input already holds open. The stream closes on return, before the next step looks at the
    // file.
    void write(const std::vector<uint8_t>& bytes) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A song with a sample larger than the loader's window, so its data is read
// straight into the sample.
std::vector<uint8_t> song_image() {
    XmSong song = test::minimal_song(4);
    song.patterns[0].cells = {{49, 1, 0, 0, 0}, {}, {61, 1, 0x40, 0, 0}};
    XmSampleDesc sample;
    // Values stay within -128 to 127: i = 0 gives -128, i = 1 gives -91, i = 7 gives 259 % 256 -
    // 128 = -125. As 37 is odd, 256 neighbouring values all differ, so data shifted by a few
    // places would not compare equal.
    for (int i = 0; i < 40000; ++i) sample.values.push_back(static_cast<int16_t>((i * 37) % 256 - 128));
    song.instruments = {test::one_sample_instrument(sample)};
    return write_xm(song);
}

TEST(ModuleInput, ARegularFileIsKeptOpenAndLoadsAsItsImage) {
    const std::vector<uint8_t> image = song_image();
    TempFile file(image);
    cli::ModuleInput input;
    std::string problem;
    ASSERT_TRUE(cli::open_module_input(file.path(), input, problem)) << problem;
    EXPECT_NE(input.file, nullptr);
    EXPECT_EQ(input.block, nullptr) << "nothing is read yet";
    EXPECT_EQ(input.file_size, image.size());
    std::string note;
    test::ModulePtr from_file(cli::load_module_input(input, note, problem));
    ASSERT_TRUE(from_file) << problem;
    EXPECT_EQ(note, "");
    test::ModulePtr from_image = test::load_image(image);
    const Sample& a = *from_file->instruments[0].samples[0];
    const Sample& b = *from_image->instruments[0].samples[0];
    ASSERT_EQ(a.length, 40000u);
    // The range runs kSampleSlack values past the length, so what the loader puts behind the data
    // has to agree too.
    EXPECT_EQ(std::vector<int16_t>(a.data, a.data + a.length + kSampleSlack),
              std::vector<int16_t>(b.data, b.data + b.length + kSampleSlack));
    EXPECT_EQ(from_file->patterns[0].cells[2].note, 61);

    // What needs the image gets it from the very file.
    ASSERT_TRUE(cli::read_file_image(input, problem)) << problem;
    ASSERT_EQ(input.image_size, image.size());
    EXPECT_EQ(std::vector<uint8_t>(input.image(), input.image() + input.image_size), image);
}

TEST(ModuleInput, AFileEndingEarlyKeepsItsSongWithTheLoadersNote) {
    std::vector<uint8_t> image = song_image();
    // The cut comes before the open, so the short size is the one recorded and the load succeeds
    // with a note. Cutting the file after the open is an error instead, as a later test shows.
    image.resize(image.size() - 1000);
    TempFile file(image);
    cli::ModuleInput input;
    std::string problem;
    ASSERT_TRUE(cli::open_module_input(file.path(), input, problem)) << problem;
    std::string note;
    test::ModulePtr module(cli::load_module_input(input, note, problem));
    ASSERT_TRUE(module) << problem;
    EXPECT_EQ(note,
              "the module ends after " + std::to_string(image.size()) +
                  " bytes, inside the data of sample 1 of instrument 1; what is missing is taken as zeros");
}

TEST(ModuleInput, TheImageIsNotReadFromAFileThatChanged) {
    std::vector<uint8_t> image = song_image();
    TempFile file(image);
    cli::ModuleInput input;
    std::string problem;
    ASSERT_TRUE(cli::open_module_input(file.path(), input, problem)) << problem;
    // The old bytes stay and one zero follows, so the read has to be refused although the recorded
    // length is still there in full.
    image.push_back(0);
    file.write(image);
    EXPECT_FALSE(cli::read_file_image(input, problem));
    EXPECT_EQ(problem, file.path() + ": changed while it was read");
    // A refused read leaves no block, so a caller cannot take a partial image for a whole one.
    EXPECT_EQ(input.block, nullptr);
}

TEST(ModuleInput, AFileThatBecameShorterFailsTheLoadWithItsReason) {
    const std::vector<uint8_t> image = song_image();
    TempFile file(image);
    cli::ModuleInput input;
    std::string problem;
    ASSERT_TRUE(cli::open_module_input(file.path(), input, problem)) << problem;
    // The size was recorded at the open, so the loader now meets the end of the file too early.
    // That fails the load; the lost half is not taken as zeros.
    fs::resize_file(file.path(), image.size() / 2);
    std::string note;
    EXPECT_EQ(cli::load_module_input(input, note, problem), nullptr);
    EXPECT_EQ(problem, file.path() + ": cannot read: it became shorter while it was read");
}

TEST(ModuleInput, AFileReadWholeHoldsItsImageInTheBlock) {
    const std::vector<uint8_t> image = song_image();
    TempFile file(image);
    cli::ModuleInput input;
    std::string problem;
    ASSERT_TRUE(cli::read_module_input(file.path(), input, problem)) << problem;
    EXPECT_EQ(input.file, nullptr);
    ASSERT_EQ(input.image_size, image.size());
    EXPECT_EQ(std::vector<uint8_t>(input.image(), input.image() + input.image_size), image);
    std::string note;
    // The same call that loads from an open file has to work from the block when file is null.
    test::ModulePtr module(cli::load_module_input(input, note, problem));
    EXPECT_TRUE(module) << problem;
}

TEST(ModuleInput, WhatCannotBeOpenedSaysWhy) {
    cli::ModuleInput input;
    std::string problem;
    const std::string missing = (fs::temp_directory_path() / "module_input_test_no_such_file.xm").string();
    EXPECT_FALSE(cli::open_module_input(missing, input, problem));
    EXPECT_EQ(problem, missing + ": cannot read: No such file or directory");
    // Linux lets a folder be opened for reading and fails only at the read, so the open has to
    // notice the folder itself.
    const std::string folder = fs::temp_directory_path().string();
    EXPECT_FALSE(cli::open_module_input(folder, input, problem));
    EXPECT_EQ(problem, folder + ": cannot read: Is a directory");
}

}  // namespace
}  // namespace xm
