// The harness itself: what it plants and what its snapshot reads back keep
// a file apart from a directory or a link, whatever the file holds.
#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using harness::files;

TEST(Harness, SnapshotTellsFilesFromDirectoriesAndLinks)
{
    harness::scratch dir;
    // Files that hold what could read as a mark, beside a real directory and link.
    harness::plant(dir.path(),
                   {{"file", "<dir>"},
                    {"arrow", "-> file"},
                    {"dir", harness::directory},
                    {"link", harness::link_to("file")}});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / "file")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / "arrow")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.path() / "dir")));
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "link")));
    EXPECT_EQ(fs::read_symlink(dir.path() / "link"), "file");

    const files got = harness::snapshot(dir.path());
    EXPECT_EQ(got,
              (files{{"file", "<dir>"},
                     {"arrow", "-> file"},
                     {"dir", harness::directory},
                     {"link", harness::link_to("file")}}));
    EXPECT_NE(got.at("file"), harness::directory);
    EXPECT_NE(got.at("dir"), harness::entry("<dir>"));
    EXPECT_NE(got.at("dir"), harness::entry(""));
    EXPECT_NE(got.at("arrow"), harness::link_to("file"));
    EXPECT_NE(got.at("link"), harness::entry("-> file"));
    EXPECT_NE(got.at("link"), harness::entry("file"));
}

} // namespace
