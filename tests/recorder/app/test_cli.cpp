#include "recorder/app/cli.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "platform/paths.h"
#include "recorder/camera/camera_record.h"
#include "recorder/camera/field_table.h"
#include "recorder/camera/settings_file.h"
#include "recorder/camera/settings_lock.h"
#include "tests/recorder/camera/sample_cameras.h"

using namespace recorder;

namespace {

using app::RunSettingsCommand;

using test_support::ReadFile;

bool IsDir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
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

  test_support::ScopedTempDir tmp_{"cli"};
  std::string dir_ = tmp_.Path(), cfg_;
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
                      "\tsnapshot\n1\tLocal\thttp://127.0.0.1/video.cgi\t" + save + "\tlocal\n");
  EXPECT_EQ(err_.str(), "Settings file: " + cfg_ + "\n");  // beside the listing, not in it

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
  for (const char* word : {"--list", "--show", "--add-ip", "--push-stream", "--set", "--remove", "--log-to-file",
                           "--version", "-h, --help", "passwords are printed"})
    EXPECT_NE(out_.str().find(word), std::string::npos) << word;
  for (const camera::Field& f : camera::FieldTable())
    EXPECT_NE(out_.str().find("\n  " + std::string(f.name) + " "), std::string::npos) << f.name;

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
      {"rotation=3", &camera::CameraRecord::rotation, 3},
      {"keepDays=40000", &camera::CameraRecord::keepDays, 36500},
      {"keepDays=-1", &camera::CameraRecord::keepDays, 0},
      {"keepMegabytes=99999999", &camera::CameraRecord::keepMegabytes, 16777216},
      {"keepMegabytes=500", &camera::CameraRecord::keepMegabytes, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pair);
    ASSERT_EQ(Run({"--set", "0", c.pair}), 0) << err_.str();
    auto loaded = Load();
    ASSERT_EQ(loaded.cameras.size(), 1u);
    EXPECT_EQ((*loaded.cameras[0]).*c.member, c.expected);
  }
}

// --keep-free, --on-event and --offline-after: each stores one program record
// (none when it holds the default), refuses what is out of range, and keeps the cameras.
TEST_F(CliTest, ProgramSettingsCommandsStoreTheProgramPart) {
  Add("http://127.0.0.1/a.jpg");
  struct Case {
    std::vector<std::string> args;
    int exit;
    camera::ProgramRecords after;
  } cases[] = {
      {{"--keep-free", "20"}, 0, {{"keep-free", "20"}}},
      {{"--offline-after", "5"}, 0, {{"keep-free", "20"}, {"offline-after", "5"}}},
      {{"--on-event", "curl -s -d \"$TOLLAN_EVENT\" http://127.0.0.1:9/"},
       0,
       {{"keep-free", "20"}, {"offline-after", "5"}, {"on-event", "curl -s -d \"$TOLLAN_EVENT\" http://127.0.0.1:9/"}}},
      {{"--keep-free", "91"}, 1, {}},  // refused: as before
      {{"--keep-free", "x"}, 1, {}},
      {{"--offline-after", "0"}, 1, {}},
      {{"--keep-free"}, 2, {}},
      {{"--keep-free", "1", "2"}, 2, {}},
      {{"--keep-free", "0"}, 0, {{"offline-after", "5"}, {"on-event", "curl -s -d \"$TOLLAN_EVENT\" http://127.0.0.1:9/"}}},
      {{"--offline-after", "60"}, 0, {{"on-event", "curl -s -d \"$TOLLAN_EVENT\" http://127.0.0.1:9/"}}},
      {{"--on-event", ""}, 0, {}},
  };
  camera::ProgramRecords expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    EXPECT_EQ(Run(c.args), c.exit) << err_.str();
    if (c.exit == 0) expected = c.after;
    const auto loaded = Load();
    EXPECT_EQ(loaded.program, expected);
    EXPECT_EQ(loaded.cameras.size(), 1u);
  }
}

// --set saves limits it cannot keep as asked, and says why.
TEST_F(CliTest, RetentionLimitsThatCannotBeKeptAreSavedWithAWarning) {
  Add("http://127.0.0.1/a.jpg");
  // A home folder of the test's own, as setting a save path creates its folder.
  const char* saved = std::getenv("HOME");
  const std::string savedHome = saved ? saved : "";
  const std::string home = dir_ + "home";
  ::mkdir(home.c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  struct Case {
    std::string savePath;
    std::string limit;
    const char* warning;  // "" for none
  } cases[] = {
      {dir_ + "rec/%A/video.mjpg", "keepMegabytes=100", ""},
      {home + "/%A/video.mjpg", "keepMegabytes=100", "is the home folder itself"},
      {home + "/%A/video.mjpg", "keepMegabytes=0", ""},  // no limit, nothing to say
      {dir_ + "%Y/video.mjpg", "keepDays=3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.savePath + " " + c.limit);
    ASSERT_EQ(Run({"--set", "0", "savePath=" + c.savePath, c.limit, c.limit[4] == 'D' ? "keepMegabytes=0" : "keepDays=0"}),
              0);
    if (*c.warning)
      EXPECT_NE(err_.str().find(c.warning), std::string::npos) << err_.str();
    else
      EXPECT_EQ(err_.str(), "");
  }
  if (saved) setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(CliTest, RefusalsSayWhyAndSaveNothing) {
  Add("http://127.0.0.1/a.jpg");
  Add("http://127.0.0.1/b.jpg");
  const std::string before = ReadFile(cfg_);
  ASSERT_FALSE(before.empty());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;  // the start of standard error
  };
  const Case cases[] = {
      {{"--set", "0", "jpegQuality=50", "frameDelayMs=12x"}, 1, "frameDelayMs: \"12x\" is not a whole number\n"},
      {{"--set", "0", "rotation=90"}, 1,
       "rotation: \"90\" is not in the choice list; allowed values: 0 (0), 1 (90), 2 (180), 3 (270)\n"},
      {{"--set", "0", "overlayVAlign=3"}, 1,
       "overlayVAlign: \"3\" is not in the choice list; allowed values: 0 (CENTER), 1 (TOP), 2 (BOTTOM)\n"},
      {{"--set", "0", "saveEnabled=2"}, 1, "saveEnabled: \"2\" is not in the choice list; allowed values: 0, 1\n"},
      {{"--set", "0", "overlayFontCharSet=256"}, 1, "overlayFontCharSet: 256 is outside 0..255\n"},
      {{"--set", "0", "overlayBackColor=0x1000000"}, 1, "overlayBackColor: \"0x1000000\" is not a colour"},
      {{"--set", "0", "url=rtmp://127.0.0.1/x"}, 1, "Only ftp and http url's are supported\n"},
      {{"--set", "0", "rtspTransport=http"}, 1, "rtspTransport: \"http\" is not tcp or udp\n"},
      {{"--set", "0", "url=http://127.0.0.1/a.jpg\nHost: x"}, 1, "url: line breaks (CR or LF) are not allowed\n"},
      {{"--set", "0", "overlayText=a\rb"}, 1, "overlayText: line breaks (CR or LF) are not allowed\n"},
      {{"--set", "0", "savePath=" + dir_ + "a\n/v.mjpg"}, 1, "savePath: line breaks (CR or LF) are not allowed\n"},
      {{"--set", "0", "overlayText=" + std::string(259, 'a')}, 1, "overlayText: longer than 258 characters\n"},
      {{"--set", "0", "motionGrid=" + std::string(799, '0')}, 1, "motionGrid: must be exactly 800 hex digits\n"},
      {{"--set", "0", "name=front\tdoor"}, 1, "name: control characters (tabs, line breaks) are not allowed\n"},
      {{"--set", "0", "name=" + std::string(65, 'n')}, 1, "name: longer than 64 characters\n"},
      {{"--set", "0", "cameraType=Remote"}, 1,
       "cameraType: \"Remote\" is not in the choice list; allowed values: 0 (IP), 1 (Local)\n"},
      {{"--set", "0", "jpegQuality=50", "savePath=.jpg"}, 1,
       "Save path file extension is not valid, you must specify .mjpg or .jpg or .jpeg\n"},
      {{"--set", "0", "savePath=rel/front.mjpg"}, 1,
       "savePath: the path must be absolute (start with /): rel/front.mjpg\n"},
      {{"--add-ip", "rtmp://127.0.0.1/x"}, 1, "Only ftp and http url's are supported\n"},
      {{"--add-local", "x", "640x480 24 bit"}, 1, "--add-local: the device index must be a number from 0, not x\n"},
      {{"--add-local", "0", "640x480"}, 1, "--add-local: the format must read"},
      {{"--add-local", "0", "640x480 10 bit"}, 1, "--add-local: the format must read"},
      {{"--add-local", "0", "640x480 24 bit", "-2"}, 1, "--add-local: the input must be a number from -1"},
      {{"--add-local", "0"}, 2, "--add-local needs a device index and a format"},
      {{"--add-local", "0", "640x480 24 bit", "1", "2"}, 2, "Unexpected argument: 2\nUsage: "},
      {{"--set", "2", "jpegQuality=50"}, 1, "No camera with index 2 (there are 2 cameras)\n"},
      {{"--set", "x", "jpegQuality=50"}, 1, "No camera with index x"},
      // the command line itself: the usage text follows the message
      {{"--set", "0", "jpegQuality=50", "noSuchField=1"}, 2, "Unknown field: noSuchField (see --help)\n"},
      {{"--set", "0", "jpegQuality=50", "rotation"}, 2, "Unexpected argument: rotation\nUsage: "},
      {{"--set", "0", "--verbose"}, 2, "Unknown option: --verbose\nUsage: "},
      {{"--set", "0"}, 2, "--set needs an index and at least one FIELD=VALUE\nUsage: "},
      {{"--add-ip", "http://127.0.0.1/a.jpg", "--pushstream"}, 2, "Unknown option: --pushstream\nUsage: "},
      {{"--list", "all"}, 2, "Unexpected argument: all\nUsage: "},
      {{"--show", "0", "1"}, 2, "Unexpected argument: 1\nUsage: "},
      {{"--bogus"}, 2, "Unknown option: --bogus\nUsage: "},
      {{"cameras"}, 2, "Unexpected argument: cameras\nUsage: "},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (auto& a : c.args) joined += a.substr(0, 40) + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(Run(c.args), c.code);
    EXPECT_EQ(err_.str().substr(0, c.message.size()), c.message);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(ReadFile(cfg_), before);
  }
  EXPECT_FALSE(IsDir(dir_ + "a\n"));
}

TEST_F(CliTest, AddLocalStoresTheDeviceChoice) {
  struct Case {
    std::vector<std::string> args;
    int32_t device, width, height, bits, pin;
  };
  const Case cases[] = {
      {{"--add-local", "0", "640x480 24 bit"}, 0, 640, 480, 24, 0},
      {{"--add-local", "2", "352x288 12 bit", "1"}, 2, 352, 288, 12, 1},
      {{"--add-local", "1", "1280x720 16 bit", "-1"}, 1, 1280, 720, 16, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.args[2]);
    ASSERT_EQ(Run(c.args), 0) << err_.str();
    EXPECT_EQ(out_.str(), std::to_string(i) + "\n");
    const auto loaded = Load();
    ASSERT_EQ(loaded.cameras.size(), i + 1);
    const camera::CameraRecord& cam = *loaded.cameras[i];
    EXPECT_EQ(cam.cameraType, camera::kCameraLocal);
    EXPECT_EQ(cam.deviceIndex, c.device);
    EXPECT_EQ(cam.formatWidth, c.width);
    EXPECT_EQ(cam.formatHeight, c.height);
    EXPECT_EQ(cam.formatBits, c.bits);
    EXPECT_EQ(cam.pinIndex, c.pin);
  }
  ASSERT_EQ(Run({"--list"}), 0);
  EXPECT_NE(out_.str().find("\tLocal\t"), std::string::npos);
  // The help names the local type in Linux words only.
  ASSERT_EQ(Run({"--help"}), 0);
  EXPECT_EQ(out_.str().find("DirectX"), std::string::npos);
  EXPECT_EQ(out_.str().find("Windows"), std::string::npos);
  EXPECT_NE(out_.str().find("1 or Local: local capture device"), std::string::npos);
}

TEST_F(CliTest, ListDevicesNamesEachDeviceWithItsFormats) {
  const char* before = std::getenv("TOLLAN_FAKE_CAPTURE");
  const std::string saved = before ? before : "";
  ::setenv("TOLLAN_FAKE_CAPTURE", "1", 1);
  const int code = Run({"--list-devices"});
  if (before) ::setenv("TOLLAN_FAKE_CAPTURE", saved.c_str(), 1);
  else ::unsetenv("TOLLAN_FAKE_CAPTURE");
  EXPECT_EQ(code, 0) << err_.str();
  EXPECT_EQ(out_.str(), "0\tTest Pattern Camera\t640x480 24 bit\t320x240 24 bit\t640x480 12 bit\n");
}

TEST_F(CliTest, SavePathChecksGiveTheDialogMessages) {
  Add("http://127.0.0.1/a.jpg");
  EXPECT_EQ(Run({"--set", "0", "savePath=.jpg"}), 1);
  EXPECT_EQ(err_.str(), "Save path file extension is not valid, you must specify .mjpg or .jpg or .jpeg\n");
  EXPECT_EQ(Run({"--set", "0", "savePath=" + dir_ + "video.avi"}), 1);
  EXPECT_EQ(err_.str(), "Save path file extension is not valid, you must specify .mjpg or .jpg or .jpeg\n");
  // A folder that cannot be made: a plain file stands where it should go.
  { std::ofstream(dir_ + "plain") << "x"; }
  EXPECT_EQ(Run({"--set", "0", "savePath=" + dir_ + "plain/sub/video.mjpg"}), 1);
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

TEST_F(CliTest, ModeFollowsTheAddressPathAlone) {
  struct Case {
    std::vector<std::string> args;
    const char* mode;  // the last --list column
  };
  const Case cases[] = {
      {{"--add-ip", "http://127.0.0.1/video.cgi"}, "stream"},
      {{"--add-ip", "HTTP://127.0.0.1/a.JPG"}, "snapshot"},
      {{"--add-ip", "http://127.0.0.1/image.jpg?user=a"}, "snapshot"},  // a query is no file name
      {{"--add-ip", "http://127.0.0.1/snap.jpeg#now"}, "snapshot"},
      {{"--add-ip", "http://127.0.0.1/cgi?file=a.jpg"}, "stream"},
      {{"--add-ip", "http://u:p?w/x.jpg@127.0.0.1/video"}, "stream"},  // '?' and '/' inside a password
      {{"--add-ip", "http://127.0.0.1:8080"}, "stream"},
      {{"--add-ip", "FTP://127.0.0.1/a.jpg"}, "ftp"},
      {{"--add-ip", "http://127.0.0.1/a.jpg", "--push-stream"}, "stream"},
      {{"--add-ip", "rtsp://127.0.0.1:8554/stream"}, "rtsp"},
      {{"--add-ip", "RTSPS://u:p@127.0.0.1/Streaming/Channels/101"}, "rtsp"},
  };
  std::string expected;
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.args), 0) << err_.str();
    expected += c.mode + std::string("\n");
  }
  ASSERT_EQ(Run({"--set", "1", "cameraType=1"}), 0);
  expected.replace(expected.find("snapshot"), 8, "local");
  ASSERT_EQ(Run({"--list"}), 0);
  std::string modes;
  std::istringstream lines(out_.str());
  for (std::string line; std::getline(lines, line);) modes += line.substr(line.rfind('\t') + 1) + "\n";
  EXPECT_EQ(modes, expected);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string mode = cases[i].mode;
    EXPECT_EQ(Load().cameras[i]->pushStream, mode == "stream" ? 1 : 0) << i;
  }
}

TEST_F(CliTest, CameraTypeTakesItsNumberItsWordAndTheFormerWord) {
  Add("http://127.0.0.1/a.jpg");
  struct Case {
    std::string value;
    int code;
    int32_t stored;  // the type afterwards
  };
  const Case cases[] = {
      {"1", 0, 1}, {"0", 0, 0}, {"Local", 0, 1}, {"ip", 0, 0}, {"local", 0, 1},
      {"IP", 0, 0}, {"DirectX", 0, 1}, {"directx", 0, 1}, {"Local ", 1, 1}, {"Webcam", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run({"--set", "0", "cameraType=" + c.value}), c.code) << c.value << ": " << err_.str();
    EXPECT_EQ(Load().cameras[0]->cameraType, c.stored) << c.value;
  }
  ASSERT_EQ(Run({"--list"}), 0);
  EXPECT_EQ(out_.str().find("DirectX"), std::string::npos);
  EXPECT_NE(out_.str().find("\tLocal\t"), std::string::npos);
}

TEST_F(CliTest, NewCamerasGetUniqueDefaultPathsAndListMarksSharedOnes) {
  for (int i = 0; i < 3; ++i) Add("http://127.0.0.1/a.jpg");
  auto loaded = Load();
  ASSERT_EQ(loaded.cameras.size(), 3u);
  EXPECT_EQ(camera::GetText(loaded.cameras[0]->savePath), camera::DefaultSavePath());
  EXPECT_EQ(camera::GetText(loaded.cameras[1]->savePath), platform::HomeDirectory() + "/Cameras/camera-2/%A/video.mjpg");
  EXPECT_EQ(camera::GetText(loaded.cameras[2]->savePath), platform::HomeDirectory() + "/Cameras/camera-3/%A/video.mjpg");
  ASSERT_EQ(Run({"--list"}), 0);
  EXPECT_EQ(out_.str().find("shared"), std::string::npos) << out_.str();

  // Cameras 0 and 2 name the same file today, one through a time code.
  char year[8];
  const std::time_t now = std::time(nullptr);
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  Add("http://127.0.0.1/d.jpg");
  ASSERT_EQ(Run({"--set", "0", "savePath=" + dir_ + "%Y/v.mjpg"}), 0) << err_.str();
  ASSERT_EQ(Run({"--set", "2", "savePath=" + dir_ + year + "/v.mjpg"}), 0) << err_.str();
  ASSERT_EQ(Run({"--set", "3", "savePath=" + dir_ + year + "/v.mjpg"}), 0) << err_.str();
  ASSERT_EQ(Run({"--list"}), 0);
  std::vector<std::string> tails;
  std::istringstream lines(out_.str());
  for (std::string line; std::getline(lines, line);) tails.push_back(line.substr(line.rfind('\t') + 1));
  EXPECT_EQ(tails, (std::vector<std::string>{"save path shared with 2,3", "snapshot", "save path shared with 0,3",
                                             "save path shared with 0,2"}));
}

TEST_F(CliTest, ShorterTextLeavesNoByteOfTheOldOne) {
  const std::string secret = "Pa55-Very-Secret";
  Add("http://admin:" + secret + "@127.0.0.1/image.jpg");
  Add("http://127.0.0.1/x.jpg");  // shorter than the default address and its password
  ASSERT_EQ(Run({"--set", "0", "url=http://127.0.0.1/a.jpg"}), 0) << err_.str();
  const std::string file = ReadFile(cfg_);
  ASSERT_EQ(file.size(), 12 + 2 * camera::kCameraBlockSize);
  EXPECT_EQ(file.find(secret.substr(0, 4)), std::string::npos);
  EXPECT_EQ(file.find("password"), std::string::npos);
  // The whole field behind the new address is clear.
  for (size_t cam = 0; cam < 2; ++cam) {
    const size_t field = 8 + cam * camera::kCameraBlockSize + 24;
    const size_t end = file.find('\0', field);
    ASSERT_LT(end, field + camera::kTextField);
    EXPECT_EQ(file.substr(end, field + camera::kTextField - end), std::string(field + camera::kTextField - end, '\0'));
  }
}

TEST_F(CliTest, ShowRefusesAValueThatSetWouldRefuse) {
  for (const char* field : {"savePath", "url"}) {
    auto cam = camera::CreateDefaultCamera();
    camera::SetText(std::string(field) == "url" ? cam->url : cam->savePath, "rel/front.mjpg");
    ASSERT_TRUE(camera::SaveSettingsFile(cfg_, {cam.get()}, 0));
    EXPECT_EQ(Run({"--show", "0"}), 1);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str().rfind("Camera 0 cannot be shown: its field " + std::string(field) + " holds", 0), 0u)
        << err_.str();
  }
}

TEST_F(CliTest, ListMasksThePassword) {
  Add("http://admin:s3cret@127.0.0.1/image.jpg");
  Add("rtsp://admin:s3cret@127.0.0.1:554/live?channel=1");
  ASSERT_EQ(Run({"--list"}), 0);
  EXPECT_EQ(out_.str().find("s3cret"), std::string::npos) << out_.str();
  EXPECT_EQ(err_.str().find("s3cret"), std::string::npos) << err_.str();
  EXPECT_NE(out_.str().find("http://admin:***@127.0.0.1/image.jpg"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("rtsp://admin:***@127.0.0.1:554/live?channel=1"), std::string::npos) << out_.str();
  // The stored URL keeps the password.
  EXPECT_EQ(camera::GetText(Load().cameras[0]->url), "http://admin:s3cret@127.0.0.1/image.jpg");
}

// An RTSP camera's transport: tcp unless set to udp, kept in the file, shown by --show.
TEST_F(CliTest, RtspTransportIsSetShownAndKept) {
  Add("rtsp://127.0.0.1:8554/stream");
  EXPECT_EQ(Load().cameras[0]->rtspTransport, "tcp");
  ASSERT_EQ(Run({"--set", "0", "rtspTransport=udp"}), 0) << err_.str();
  EXPECT_EQ(Load().cameras[0]->rtspTransport, "udp");
  ASSERT_EQ(Run({"--show", "0"}), 0);
  EXPECT_NE(out_.str().find("\nrtspTransport=udp\n"), std::string::npos) << out_.str();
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

  // A settings folder that is missing reports the failure (its lock file cannot be made either).
  cfg_ = dir_ + "missing/tollan.cfg";
  EXPECT_EQ(Run({"--add-ip", "http://127.0.0.1/a.jpg"}), 1);
  EXPECT_NE(err_.str().find(dir_ + "missing/"), std::string::npos) << err_.str();
  EXPECT_EQ(out_.str(), "");

  // Listing a missing file lists nothing.
  EXPECT_EQ(Run({"--list"}), 0);
  EXPECT_EQ(out_.str(), "");
}

// --- the tollan program ---------------------------------------------------------

extern "C" char** environ;

struct ProgramResult {
  int code = -1;
  std::string out, err;
  bool operator==(const ProgramResult& o) const { return code == o.code && out == o.out && err == o.err; }
};

// Runs the real program with TOLLAN_HOME and HOME in a fresh test folder.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      if (var.rfind("TOLLAN_HOME=", 0) != 0 && var.rfind("HOME=", 0) != 0) env_.push_back(var);
    }
    env_.push_back("TOLLAN_HOME=" + home_);
    env_.push_back("HOME=" + home_);
  }

  // Starts the program; its standard output and error go to files named after `tag`.
  pid_t Start(const std::vector<std::string>& args, const std::string& tag) {
    std::vector<std::string> argv = {TOLLAN_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    for (auto& e : env_) ev.push_back(e.data());
    av.push_back(nullptr);
    ev.push_back(nullptr);
    const std::string out = home_ + tag + ".out", err = home_ + tag + ".err";
    const pid_t pid = fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
      execve(av[0], av.data(), ev.data());
      _exit(127);
    }
    return pid;
  }
  ProgramResult Wait(pid_t pid, const std::string& tag) {
    ProgramResult r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.out = ReadFile(home_ + tag + ".out");
    r.err = ReadFile(home_ + tag + ".err");
    return r;
  }
  ProgramResult Tollan(const std::vector<std::string>& args) { return Wait(Start(args, "run"), "run"); }

  // The settings file, as the program names it on standard error for --list.
  std::string SettingsPath() {
    const ProgramResult r = Tollan({"--list"});
    EXPECT_EQ(r.err.rfind("Settings file: ", 0), 0u) << r.err;
    return r.err.substr(15, r.err.size() - 16);
  }

  test_support::ScopedTempDir tmp_{"cli"};
  std::string home_ = tmp_.Path();
  std::vector<std::string> env_;
};

TEST_F(ProgramTest, ShowThenSetCopiesACameraBlockForBlock) {
  const std::string cfg = home_ + "tollan.cfg";
  auto tails = [](camera::CameraRecord& c) {
    // Bytes behind the terminators, as an older, longer value leaves them.
    for (camera::TextField* t : {&c.url, &c.savePath, &c.soundFile, &c.overlayText}) {
      const size_t n = camera::GetText(*t).size();
      std::fill(t->begin() + static_cast<long>(n) + 1, t->end(), 'Z');
    }
    auto& face = c.overlayFont.faceName;
    std::fill(std::find(face.begin(), face.end(), '\0') + 1, face.end(), 'Y');
  };
  struct Case {
    const char* name;
    std::function<void(camera::CameraRecord&)> make;
  };
  const Case cases[] = {
      {"every field unusual, texts with spaces, quotes and old tails",
       [&](camera::CameraRecord& c) {
         c = *camera_samples::UnusualCamera();
         camera::SetText(c.savePath, home_ + "my cams/%Y-%m/front door.JPEG");
         tails(c);
       }},
      {"a fresh camera",
       [&](camera::CameraRecord& c) { camera::SetText(c.savePath, home_ + "Cameras/%A/video.mjpg"); }},
      {"a damaged file, clamped when loaded",
       [&](camera::CameraRecord& c) {
         c = *camera_samples::UnusualCamera();
         camera::SetText(c.savePath, home_ + "cam.mjpg");
         c.frameDelayMs = 4000000;
         c.rotation = 9;
         c.saveEnabled = 5;
         c.overlayBackColor = 0xFF00FF00;
         c.overlayFont.italic = 7;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = camera::CreateDefaultCamera();
    c.make(*source);
    auto target = camera::CreateDefaultCamera();
    ASSERT_TRUE(camera::SaveSettingsFile(cfg, {source.get(), target.get()}, 1));
    const auto before = camera::LoadSettingsFile(cfg);
    const auto original = camera_samples::Block(*before.cameras[0]);
    const auto expected = camera_samples::TextBlock(*before.cameras[0]);

    const std::string command = "export TOLLAN_HOME='" + home_ + "' HOME='" + home_ + "'; '" + TOLLAN_PROGRAM +
                                "' --show 0 | xargs -d '\\n' '" + TOLLAN_PROGRAM + "' --set 1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const auto after = camera::LoadSettingsFile(cfg);
    ASSERT_EQ(after.cameras.size(), 2u);
    EXPECT_EQ(camera_samples::Block(*after.cameras[0]), original);  // every byte read is kept
    EXPECT_EQ(camera_samples::TextBlock(*after.cameras[1]), expected);
    EXPECT_EQ(after.logToFile, 1);
  }
}

TEST_F(ProgramTest, ANamedCameraKeepsItsNameAndAPlainFileItsBytes) {
  ASSERT_EQ(Tollan({"--add-ip", "http://127.0.0.1/a.jpg"}).code, 0);
  ASSERT_EQ(Tollan({"--add-ip", "http://127.0.0.1/v.cgi"}).code, 0);
  const std::string cfg = SettingsPath();
  const std::string plain = ReadFile(cfg);
  ASSERT_EQ(plain.size(), 12 + 2 * camera::kCameraBlockSize);

  ASSERT_EQ(Tollan({"--set", "1", "name=front-door"}).code, 0);
  const std::string named = ReadFile(cfg);
  EXPECT_EQ(named.substr(0, plain.size()), plain);  // an earlier build reads exactly this
  const ProgramResult list = Tollan({"--list"});
  EXPECT_EQ(list.out.substr(list.out.find('\n') + 1),
            "1\tIP\thttp://127.0.0.1/v.cgi\t" + home_ + "Cameras/camera-2/%A/video.mjpg\tstream\tname=front-door\n");
  EXPECT_NE(Tollan({"--show", "1"}).out.find("\nname=front-door\n"), std::string::npos);

  // Other edits keep the name; the earlier spelling of a local camera is taken.
  struct Case {
    const char* pair;
    const char* shown;
  };
  const Case cases[] = {{"cameraType=DirectX", "cameraType=1"}, {"cameraType=ip", "cameraType=0"},
                        {"cameraType=Local", "cameraType=1"}, {"cameraType=0", "cameraType=0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pair);
    ASSERT_EQ(Tollan({"--set", "1", c.pair}).code, 0);
    const std::string shown = Tollan({"--show", "1"}).out;
    EXPECT_EQ(shown.rfind(std::string(c.shown) + "\n", 0), 0u) << shown;
    EXPECT_NE(shown.find("\nname=front-door\n"), std::string::npos);
  }
  EXPECT_EQ(ReadFile(cfg), named);

  // Back to the default, the file is the plain one again, byte for byte.
  ASSERT_EQ(Tollan({"--set", "1", "name="}).code, 0);
  EXPECT_EQ(ReadFile(cfg), plain);
}

TEST_F(ProgramTest, TwentyConcurrentAddsLeaveTwentyCameras) {
  constexpr int kAdds = 20;
  std::vector<pid_t> pids;
  for (int i = 0; i < kAdds; ++i)
    pids.push_back(Start({"--add-ip", "http://127.0.0.1/cam" + std::to_string(i) + ".jpg"}, std::to_string(i)));
  std::set<std::string> printed;
  for (int i = 0; i < kAdds; ++i) {
    const ProgramResult r = Wait(pids[static_cast<size_t>(i)], std::to_string(i));
    EXPECT_EQ(r.code, 0) << r.err;
    printed.insert(r.out);
  }
  std::set<std::string> indices;
  for (int i = 0; i < kAdds; ++i) indices.insert(std::to_string(i) + "\n");
  EXPECT_EQ(printed, indices);  // each index handed out once

  const auto loaded = camera::LoadSettingsFile(SettingsPath());
  ASSERT_EQ(loaded.cameras.size(), static_cast<size_t>(kAdds));
  std::set<std::string> urls, paths;
  for (const auto& c : loaded.cameras) {
    urls.insert(camera::GetText(c->url));
    paths.insert(camera::GetText(c->savePath));
  }
  EXPECT_EQ(urls.size(), static_cast<size_t>(kAdds));
  EXPECT_EQ(paths.size(), static_cast<size_t>(kAdds));  // and each its own save path
}

TEST_F(ProgramTest, RunningRecorderRefusesEditsAndChangesNothing) {
  ASSERT_EQ(Tollan({"--add-ip", "http://127.0.0.1/a.jpg"}).code, 0);
  const std::string cfg = SettingsPath();
  const std::string before = ReadFile(cfg);
  camera::FileLock run;
  ASSERT_TRUE(run.Acquire(camera::RunLockPath(cfg), /*wait=*/false));

  const std::vector<std::string> edits[] = {
      {"--set", "0", "jpegQuality=5"},
      {"--add-ip", "http://127.0.0.1/b.jpg"},
      {"--remove", "0"},
      {"--log-to-file", "1"},
  };
  for (const auto& args : edits) {
    SCOPED_TRACE(args[0]);
    const ProgramResult r = Tollan(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "A recorder is running with " + cfg + "; stop it first\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(cfg), before);
  }
  // Reading still works.
  EXPECT_EQ(Tollan({"--list"}).code, 0);
  const ProgramResult show = Tollan({"--show", "0"});
  EXPECT_EQ(show.code, 0);
  EXPECT_NE(show.out.find("jpegQuality=75\n"), std::string::npos);

  run.Release();
  EXPECT_EQ(Tollan({"--set", "0", "jpegQuality=5"}).code, 0);
  EXPECT_NE(ReadFile(cfg), before);
}

TEST_F(ProgramTest, StrictCommandLine) {
  const ProgramResult help = Tollan({"-h"});
  EXPECT_EQ(help, Tollan({"--help"}));
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Usage: tollan", 0), 0u);
  EXPECT_EQ(help.err, "");
  for (const char* wrong : {"--bogus", "stray"}) {
    const ProgramResult r = Tollan({wrong});
    EXPECT_EQ(r.code, 2) << wrong;
    EXPECT_EQ(r.out, "") << wrong;
    EXPECT_NE(r.err.find("\n" + help.out), std::string::npos) << wrong;  // the message, then the usage
  }
}

// Which arguments start the window version, and how.
TEST(WindowStartArgs, OnlyTheWindowSwitchesStartTheWindow) {
  struct Row {
    std::vector<std::string> args;
    bool window;
    bool hidden, resumeAll, showViews;
    const char* screenshots;
  } rows[] = {
      {{}, true, false, false, false, ""},
      {{"-m"}, true, true, false, false, ""},
      {{"-M"}, true, true, false, false, ""},
      {{"/m"}, true, true, false, false, ""},
      {{"/M"}, true, true, false, false, ""},
      {{"--resume-all", "--show-views"}, true, false, true, true, ""},
      {{"-m", "--resume-all"}, true, true, true, false, ""},
      {{"--screenshots", "/tmp/x"}, true, false, false, false, "/tmp/x"},
      {{"--screenshots"}, false, false, false, false, ""},
      {{"--screenshots", "a", "b"}, false, false, false, false, ""},
      {{"-m", "--screenshots", "a"}, false, false, false, false, ""},
      {{"-mx"}, false, false, false, false, ""},
      {{"m"}, false, false, false, false, ""},
      {{"--headless"}, false, false, false, false, ""},
      {{"--list"}, false, false, false, false, ""},
  };
  for (const Row& row : rows) {
    app::WindowStart start;
    std::string error;
    const bool window = app::ParseWindowStart(row.args, start, error);
    const std::string name = row.args.empty() ? "(none)" : row.args[0];
    EXPECT_EQ(window, row.window) << name;
    if (!window) {
      EXPECT_FALSE(error.empty()) << name;
      continue;
    }
    EXPECT_FALSE(app::IsSettingsCommand(row.args)) << name;
    EXPECT_EQ(start.hidden, row.hidden) << name;
    EXPECT_EQ(start.resumeAll, row.resumeAll) << name;
    EXPECT_EQ(start.showViews, row.showViews) << name;
    EXPECT_EQ(start.screenshotDir, row.screenshots) << name;
  }
}

}  // namespace
