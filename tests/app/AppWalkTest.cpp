// Walks through the app's screens with the script driver, as a user would,
// and compares each screenshot with its expected picture. Screenshots go to
// the build tree.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/app/AppTestEnv.h"
#include "tests/support/ImageCompare.h"

namespace {

std::string Fixture(const std::string& name) { return std::string(ZERVA_FIXTURES) + "/app/" + name; }

// Runs a walk script; its screenshots land in a folder of the build tree.
std::string Walk(AppTestEnv& env, const std::string& script) {
  const std::string shots = std::string(ZERVA_WALK_SHOTS) + "/" + script;
  std::filesystem::remove_all(shots);
  std::filesystem::create_directories(shots);
  std::vector<ScriptCommand> commands;
  std::string error;
  EXPECT_TRUE(ScreenScript::parseFile(std::string(ZERVA_WALKS) + "/" + script + ".walk", &commands, &error)) << error;
  ScreenScript runner(*env.host, shots);
  EXPECT_TRUE(runner.run(commands, &error)) << error;
  return shots;
}

int Near(const uint8_t* p, int r, int g, int b, int tol) {
  return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
}

}  // namespace

TEST(AppWalkTest, HomeList) {
  AppTestEnv env;
  env.Launch();
  const std::string shots = Walk(env, "home");
  std::string error;
  const std::optional<PixelImage> shot = ReadImageFile(shots + "/home.png", &error);
  ASSERT_TRUE(shot) << error;
  ASSERT_EQ(shot->width, 750);
  ASSERT_EQ(shot->height, 1334);

  // Each row's picture in its own colour, top middle (the table starts
  // under the 64-point bar; rows of 70 points; the picture at (15, 15)).
  const int colours[6][3] = {{51, 140, 217}, {217, 89, 64}, {64, 166, 115}, {153, 89, 191}, {242, 153, 38}, {115, 115, 128}};
  for (int row = 0; row < 6; ++row) {
    const uint8_t* p = shot->at(80, 2 * (64 + 70 * row + 18));
    EXPECT_TRUE(Near(p, colours[row][0], colours[row][1], colours[row][2], 14))
        << "picture of row " << row << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
  }
  // Each title inked in its grey beside the picture.
  for (int row = 0; row < 6; ++row) {
    int inked = 0;
    for (int y = 2 * (64 + 70 * row + 40); y < 2 * (64 + 70 * row + 70); ++y)
      for (int x = 2 * 70; x < 2 * 150; ++x) inked += Near(shot->at(x, y), 100, 100, 100, 30);
    EXPECT_GT(inked, 200) << "title of row " << row;
  }
  const ImageMatch m = CompareWithExpectedPNG(*shot, Fixture("home.png"), {16, 0.002});
  EXPECT_TRUE(m.matches) << m.message;
}
