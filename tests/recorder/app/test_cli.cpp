#include "recorder/app/cli.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "recorder/camera/camera_record.h"
#include "recorder/camera/settings_file.h"

using namespace recorder;

namespace {

using app::RunSettingsCommand;

std::string MakeTempDir() { return test_support::MakeTempDir("cli"); }
using test_support::ReadFile;

bool IsDir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    cfg_ = dir_ + "tollan.cfg";
  }
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return RunSettingsCommand(args, cfg_, out_, err_);
  }
  camera::LoadedSettings Load() { return camera::LoadSettingsFile(cfg_); }
  // Adds a camera and returns its index as printed.
  std::string Add(const std::string& url) {
    EXPECT_EQ(Run({"--add-ip", url}), 0) << err_.str();
    std::string idx = out_.str();
    if (!idx.empty() && idx.back() == '\n') idx.pop_back();
    return idx;
  }

  std::string dir_, cfg_;
  std::ostringstream out_, err_;
};

// --- round trips ---------------------------------------------------------------

TEST_F(CliTest, AddSetListRemoveRoundTrip) {
  EXPECT_EQ(Add("http://127.0.0.1/a.jpg"), "0");
  EXPECT_EQ(Add("ftp://127.0.0.1/b.jpg"), "1");
  std::string save = dir_ + "rec/%Y/cam.jpg";
  ASSERT_EQ(Run({"--set", "1", "frameDelayMs=250", "savePath=" + save, "saveAsMjpg=0", "maxJpgCount=10",
                 "motionEnabled=0", "motionTriggerLevel=40", "frameSaveCount=0", "flipHorizontal=1", "flipVertical=1",
                 "rotation=2", "jpegQuality=90", "overlayEnabled=1", "overlayText=cam %H", "overlayBackground=3",
                 "overlayVAlign=2", "overlayHAlign=1", "overlayBackColor=0x00FF8040", "overlayTextColor=255",
                 "saveEnabled=0", "cleanSaveDir=1", "motionSound=1", "soundFile=alarm.wav", "cameraType=1",
                 "pushStream=1", "url=http://127.0.0.1/video.cgi"}),
            0)
      << err_.str();

  auto loaded = Load();
  ASSERT_EQ(loaded.cameras.size(), 2u);
  const camera::CameraRecord& c = *loaded.cameras[1];
  EXPECT_EQ(c.frameDelayMs, 250);
  EXPECT_EQ(camera::GetText(c.savePath), save);  // the template is stored, not its expansion
  EXPECT_EQ(c.saveAsMjpg, 0);
  EXPECT_EQ(c.maxJpgCount, 10);
  EXPECT_EQ(c.motionEnabled, 0);
  EXPECT_EQ(c.motionTriggerLevel, 40);
  EXPECT_EQ(c.frameSaveCount, 0);
  EXPECT_EQ(c.flipHorizontal, 1);
  EXPECT_EQ(c.flipVertical, 1);
  EXPECT_EQ(c.rotation, 2);
  EXPECT_EQ(c.jpegQuality, 90);
  EXPECT_EQ(c.overlayEnabled, 1);
  EXPECT_EQ(camera::GetText(c.overlayText), "cam %H");
  EXPECT_EQ(c.overlayBackground, 3);
  EXPECT_EQ(c.overlayVAlign, 2);
  EXPECT_EQ(c.overlayHAlign, 1);
  EXPECT_EQ(c.overlayBackColor, 0xFF8040u);
  EXPECT_EQ(c.overlayTextColor, 255u);
  EXPECT_EQ(c.saveEnabled, 0);
  EXPECT_EQ(c.cleanSaveDir, 1);
  EXPECT_EQ(c.motionSound, 1);
  EXPECT_EQ(camera::GetText(c.soundFile), "alarm.wav");
  EXPECT_EQ(c.cameraType, 1);
  EXPECT_EQ(c.pushStream, 1);
  EXPECT_EQ(camera::GetText(c.url), "http://127.0.0.1/video.cgi");
  // The other camera is untouched.
  EXPECT_EQ(loaded.cameras[0]->frameDelayMs, 1000);
  EXPECT_EQ(camera::GetText(loaded.cameras[0]->url), "http://127.0.0.1/a.jpg");

  ASSERT_EQ(Run({"--list"}), 0);
  std::string list = out_.str();
  EXPECT_EQ(list, "0\tIP\thttp://127.0.0.1/a.jpg\t" + camera::GetText(loaded.cameras[0]->savePath) +
                      "\n1\tDirectX\thttp://127.0.0.1/video.cgi\t" + save + "\n");

  ASSERT_EQ(Run({"--remove", "0"}), 0) << err_.str();
  loaded = Load();
  ASSERT_EQ(loaded.cameras.size(), 1u);
  EXPECT_EQ(camera::GetText(loaded.cameras[0]->url), "http://127.0.0.1/video.cgi");
  EXPECT_EQ(Run({"--remove", "1"}), 1);
  EXPECT_NE(err_.str().find("index"), std::string::npos);
}

TEST_F(CliTest, LogToFileKeepsCamerasAndVersionAndHelp) {
  Add("http://127.0.0.1/a.jpg");
  ASSERT_EQ(Run({"--log-to-file", "1"}), 0);
  auto loaded = Load();
  EXPECT_EQ(loaded.logToFile, 1);
  EXPECT_EQ(loaded.cameras.size(), 1u);
  // A later camera edit keeps the flag.
  ASSERT_EQ(Run({"--set", "0", "jpegQuality=5"}), 0);
  EXPECT_EQ(Load().logToFile, 1);
  EXPECT_EQ(Run({"--log-to-file", "2"}), 1);
  EXPECT_EQ(Load().logToFile, 1);

  ASSERT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(out_.str(), "Tollan Version 2.0.1.0\n");
  ASSERT_EQ(Run({"--help"}), 0);
  for (const char* word : {"--list", "--add-ip", "--push-stream", "--set", "--remove", "--log-to-file", "--version",
                           "frameDelayMs", "savePath", "saveAsMjpg", "maxJpgCount", "motionEnabled",
                           "motionTriggerLevel", "frameSaveCount", "flipHorizontal", "flipVertical", "rotation",
                           "jpegQuality", "overlayEnabled", "overlayText", "overlayBackground", "overlayVAlign",
                           "overlayHAlign", "overlayBackColor", "overlayTextColor", "saveEnabled", "cleanSaveDir",
                           "motionSound", "soundFile", "url", "pushStream", "cameraType", "motionGrid"})
    EXPECT_NE(out_.str().find(word), std::string::npos) << word;

  EXPECT_TRUE(app::IsSettingsCommand({"--list"}));
  EXPECT_TRUE(app::IsSettingsCommand({"--set", "0"}));
  EXPECT_FALSE(app::IsSettingsCommand({"-m"}));
  EXPECT_FALSE(app::IsSettingsCommand({}));
  EXPECT_EQ(Run({"--bogus"}), 2);
  EXPECT_EQ(Run({}), 2);
}

// --- values: clamps, parsing, grid -------------------------------------------

TEST_F(CliTest, NumbersAreClampedLikeTheOptionsDialog) {
  Add("http://127.0.0.1/a.jpg");
  struct Case {
    std::string pair;
    int32_t camera::CameraRecord::*member;
    int32_t expected;
  };
  const Case cases[] = {
      {"frameDelayMs=25000", &camera::CameraRecord::frameDelayMs, 20000},
      {"frameDelayMs=0", &camera::CameraRecord::frameDelayMs, 0},
      {"frameDelayMs=-5", &camera::CameraRecord::frameDelayMs, 0},
      {"frameDelayMs=99999999999999999999999", &camera::CameraRecord::frameDelayMs, 20000},
      {"maxJpgCount=0", &camera::CameraRecord::maxJpgCount, 1},
      {"maxJpgCount=-3", &camera::CameraRecord::maxJpgCount, 1},
      {"jpegQuality=0", &camera::CameraRecord::jpegQuality, 0},
      {"jpegQuality=101", &camera::CameraRecord::jpegQuality, 100},
      {"jpegQuality=-1", &camera::CameraRecord::jpegQuality, 0},
      {"motionTriggerLevel=300", &camera::CameraRecord::motionTriggerLevel, 255},
      {"motionTriggerLevel=-2", &camera::CameraRecord::motionTriggerLevel, 0},
      {"frameSaveCount=-7", &camera::CameraRecord::frameSaveCount, 1},
      {"frameSaveCount=0", &camera::CameraRecord::frameSaveCount, 0},
      {"rotation=4", &camera::CameraRecord::rotation, 0},
      {"rotation=3", &camera::CameraRecord::rotation, 3},
      {"rotation=-1", &camera::CameraRecord::rotation, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pair);
    ASSERT_EQ(Run({"--set", "0", c.pair}), 0) << err_.str();
    auto loaded = Load();
    ASSERT_EQ(loaded.cameras.size(), 1u);
    EXPECT_EQ((*loaded.cameras[0]).*c.member, c.expected);
  }
}

TEST_F(CliTest, BadValuesAreRefusedAndNothingIsSaved) {
  Add("http://127.0.0.1/a.jpg");
  Add("http://127.0.0.1/b.jpg");
  const std::string before = ReadFile(cfg_);
  ASSERT_FALSE(before.empty());
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"--set", "0", "jpegQuality=50", "frameDelayMs=abc"}, 1},   // good pair first, then a bad one
      {{"--set", "0", "jpegQuality=50", "frameDelayMs=12x"}, 1},   // trailing junk
      {{"--set", "0", "jpegQuality=50", "frameDelayMs="}, 1},      // empty
      {{"--set", "0", "jpegQuality=50", "noSuchField=1"}, 2},      // unknown field
      {{"--set", "0", "jpegQuality=50", "rotation"}, 2},           // no '='
      {{"--set", "2", "jpegQuality=50"}, 1},                       // index past the end
      {{"--set", "-1", "jpegQuality=50"}, 1},
      {{"--set", "x", "jpegQuality=50"}, 1},
      {{"--set", "0"}, 2},
      {{"--set", "0", "saveEnabled=2"}, 1},                        // flags take 0 or 1
      {{"--set", "0", "cameraType=5"}, 1},
      {{"--set", "0", "overlayVAlign=3"}, 1},
      {{"--set", "0", "overlayBackColor=0x1000000"}, 1},
      {{"--set", "0", "overlayBackColor=0xGG"}, 1},
      {{"--set", "0", "url=rtsp://127.0.0.1/x"}, 1},
      {{"--set", "0", "overlayText=" + std::string(259, 'a')}, 1},
      {{"--set", "0", "motionGrid=" + std::string(799, '0')}, 1},
      {{"--set", "0", "motionGrid=" + std::string(798, '0') + "zz"}, 1},
      {{"--set", "0", "jpegQuality=50", "savePath=.jpg"}, 1},
      {{"--set", "0", "jpegQuality=50", "savePath=video.mjpg"}, 1},
      {{"--remove", "7"}, 1},
      {{"--remove"}, 2},
      {{"--add-ip", "rtsp://127.0.0.1/x"}, 1},
      {{"--add-ip"}, 2},
      {{"--log-to-file", "yes"}, 1},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (auto& a : c.args) joined += a.substr(0, 40) + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(Run(c.args), c.code);
    EXPECT_FALSE(err_.str().empty());
    EXPECT_EQ(ReadFile(cfg_), before);
  }
}

TEST_F(CliTest, SavePathChecksGiveTheDialogMessages) {
  Add("http://127.0.0.1/a.jpg");
  EXPECT_EQ(Run({"--set", "0", "savePath=.jpg"}), 1);
  EXPECT_EQ(err_.str(), "Save path file extension is not valid, you must specify .mjpg or .jpg or .jpeg\n");
  EXPECT_EQ(Run({"--set", "0", "savePath=" + dir_ + "video.avi"}), 1);
  EXPECT_EQ(err_.str(), "Save path file extension is not valid, you must specify .mjpg or .jpg or .jpeg\n");
  EXPECT_EQ(Run({"--set", "0", "savePath=video.mjpg"}), 1);
  EXPECT_EQ(err_.str(),
            "Could not create save directory, you may have specified invalid characters,\n"
            "an invalid path, or a path without write access.\n");

  // Upper-case endings pass; the expanded folder is created, the template kept.
  ASSERT_EQ(Run({"--set", "0", "savePath=" + dir_ + "cams/%Y/x/v.JPEG"}), 0) << err_.str();
  char year[8];
  std::time_t now = std::time(nullptr);
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  EXPECT_TRUE(IsDir(dir_ + "cams/" + year + "/x"));
  EXPECT_EQ(camera::GetText(Load().cameras[0]->savePath), dir_ + "cams/%Y/x/v.JPEG");

  // A refused command creates no folder either.
  EXPECT_EQ(Run({"--set", "0", "savePath=" + dir_ + "other/v.mjpg", "jpegQuality=abc"}), 1);
  EXPECT_FALSE(IsDir(dir_ + "other"));
}

TEST_F(CliTest, MotionGridHexRoundTrip) {
  Add("http://127.0.0.1/a.jpg");
  std::string hex;
  for (int i = 0; i < 400; ++i) {
    static const char* digits = "0123456789abcdef";
    int v = (i * 37) & 0xFF;
    hex += digits[v >> 4];
    hex += digits[v & 15];
  }
  hex[0] = 'F';  // upper case is accepted too
  ASSERT_EQ(Run({"--set", "0", "motionGrid=" + hex}), 0) << err_.str();
  auto loaded = Load();
  const auto& grid = loaded.cameras[0]->motionGrid;
  ASSERT_EQ(grid.size(), 400u);
  EXPECT_EQ(grid[0], 0xF0);
  for (int i = 1; i < 400; ++i) EXPECT_EQ(grid[i], (i * 37) & 0xFF) << i;
}

// --- adding cameras ------------------------------------------------------------

TEST_F(CliTest, AddIpPushStreamRule) {
  struct Case {
    std::vector<std::string> args;
    int32_t push;
  };
  const Case cases[] = {
      {{"--add-ip", "http://127.0.0.1/video.cgi"}, 1},
      {{"--add-ip", "HTTP://127.0.0.1/a.JPG"}, 0},
      {{"--add-ip", "http://127.0.0.1/a.jpeg"}, 0},
      {{"--add-ip", "http://127.0.0.1/a.jpg?x=1"}, 1},
      {{"--add-ip", "ftp://127.0.0.1/stream"}, 0},
      {{"--add-ip", "FTP://127.0.0.1/a.jpg"}, 0},
      {{"--add-ip", "http://127.0.0.1/a.jpg", "--push-stream"}, 1},
      {{"--add-ip", "--push-stream", "ftp://127.0.0.1/a.jpg"}, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].args[1]);
    ASSERT_EQ(Run(cases[i].args), 0) << err_.str();
    EXPECT_EQ(out_.str(), std::to_string(i) + "\n");
    auto loaded = Load();
    ASSERT_EQ(loaded.cameras.size(), i + 1);
    EXPECT_EQ(loaded.cameras[i]->pushStream, cases[i].push);
    EXPECT_EQ(loaded.cameras[i]->cameraType, 0);
    EXPECT_EQ(loaded.cameras[i]->frameDelayMs, 1000);  // defaults otherwise
  }
  EXPECT_EQ(Run({"--add-ip", "rtsp://127.0.0.1/x"}), 1);
  EXPECT_EQ(err_.str(), "Only ftp and http url's are supported\n");
}

TEST_F(CliTest, ListMasksThePassword) {
  Add("http://admin:s3cret@127.0.0.1/image.jpg");
  ASSERT_EQ(Run({"--list"}), 0);
  EXPECT_EQ(out_.str().find("s3cret"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("http://admin:***@127.0.0.1/image.jpg"), std::string::npos) << out_.str();
  // The stored URL keeps the password.
  EXPECT_EQ(camera::GetText(Load().cameras[0]->url), "http://admin:s3cret@127.0.0.1/image.jpg");
}

// --- settings file trouble -------------------------------------------------------

TEST_F(CliTest, ForeignOrUnsavableFilesAreReportedNotOverwritten) {
  // A file with an older, unreadable version is left alone.
  {
    std::ofstream out(cfg_, std::ios::binary);
    const char bytes[12] = {static_cast<char>(0xCF), 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // version 1999
    out.write(bytes, sizeof bytes);
  }
  const std::string before = ReadFile(cfg_);
  EXPECT_EQ(Run({"--add-ip", "http://127.0.0.1/a.jpg"}), 1);
  EXPECT_FALSE(err_.str().empty());
  EXPECT_EQ(ReadFile(cfg_), before);

  // A settings file that cannot be written reports the failure.
  cfg_ = dir_ + "missing/tollan.cfg";
  EXPECT_EQ(Run({"--add-ip", "http://127.0.0.1/a.jpg"}), 1);
  EXPECT_NE(err_.str().find("Could not save"), std::string::npos);
  EXPECT_EQ(out_.str(), "");

  // Listing a missing file lists nothing.
  EXPECT_EQ(Run({"--list"}), 0);
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
