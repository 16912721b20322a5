#include "recorder/camera/camera_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/timecode.h"

namespace recorder::camera {
namespace {

std::string FaceOf(const LogFont& font) { return std::string(font.faceName.data()); }

TEST(CameraRecordDefaults, EveryFieldHasItsDefault) {
  auto c = CreateDefaultCamera();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->cameraType, kCameraIp);
  EXPECT_EQ(c->deviceIndex, 0);
  EXPECT_EQ(c->formatWidth, 0);
  EXPECT_EQ(c->formatHeight, 0);
  EXPECT_EQ(c->formatBits, 0);
  EXPECT_EQ(c->pinIndex, 0);
  EXPECT_EQ(GetText(c->url), "http://user:password@127.0.0.1/image.jpg");
  EXPECT_EQ(c->pushStream, 0);
  EXPECT_EQ(c->flipVertical, 0);
  EXPECT_EQ(c->flipHorizontal, 0);
  EXPECT_EQ(c->jpegQuality, 75);
  EXPECT_EQ(c->rotation, 0);
  EXPECT_EQ(c->saveEnabled, 1);
  EXPECT_EQ(c->frameDelayMs, 1000);
  const std::string savePath = GetText(c->savePath);
  const std::string suffix = "/Cameras/%A/video.mjpg";
  ASSERT_GE(savePath.size(), suffix.size());
  EXPECT_EQ(savePath.substr(savePath.size() - suffix.size()), suffix);
  EXPECT_EQ(c->saveAsMjpg, 1);
  EXPECT_EQ(c->maxJpgCount, 3600);
  EXPECT_EQ(c->motionEnabled, 1);
  EXPECT_EQ(c->motionTriggerLevel, 25);
  EXPECT_EQ(c->frameSaveCount, 5);
  EXPECT_EQ(c->cleanSaveDir, 0);
  EXPECT_EQ(c->motionSound, 0);
  EXPECT_EQ(GetText(c->soundFile), "motion.wav");
  ASSERT_EQ(c->motionGrid.size(), kGridBytes);
  for (uint8_t b : c->motionGrid) EXPECT_EQ(b, 0);
  EXPECT_EQ(c->overlayEnabled, 0);
  EXPECT_EQ(c->overlayBackground, 0);
  EXPECT_EQ(c->overlayVAlign, 1);
  EXPECT_EQ(c->overlayHAlign, 0);
  EXPECT_EQ(c->overlayBackColor, 0xFFFFFFu);
  EXPECT_EQ(c->overlayTextColor, 0u);
  EXPECT_EQ(GetText(c->overlayText), "%a %m/%d/%y (%I:%M:%S %p)");
}

TEST(CameraRecordDefaults, OverlayFontIsBoldVerdana) {
  const LogFont f = CreateDefaultCamera()->overlayFont;
  EXPECT_EQ(f.height, -13);
  EXPECT_EQ(f.width, 0);
  EXPECT_EQ(f.escapement, 0);
  EXPECT_EQ(f.orientation, 0);
  EXPECT_EQ(f.weight, 700);
  EXPECT_EQ(f.italic, 0);
  EXPECT_EQ(f.underline, 0);
  EXPECT_EQ(f.strikeOut, 0);
  EXPECT_EQ(f.charSet, 0);
  EXPECT_EQ(f.outPrecision, 3);
  EXPECT_EQ(f.clipPrecision, 2);
  EXPECT_EQ(f.quality, 1);
  EXPECT_EQ(f.pitchAndFamily, 0x22);
  EXPECT_EQ(FaceOf(f), "Verdana");
  // The rest of the face array is clear, so the stored block is deterministic.
  for (size_t i = 7; i < f.faceName.size(); ++i) EXPECT_EQ(f.faceName[i], 0) << i;
}

TEST(CameraRecordDefaults, NewCameraGetsAFolderOfItsOwnWhenTheDefaultPathIsTaken) {
  const std::string h = platform::HomeDirectory() + "/Cameras/";
  const std::string def = h + "%A/video.mjpg";
  struct Case {
    std::vector<std::string> taken;  // save paths of the cameras already there
    size_t position;
    std::string expected;
  };
  const Case cases[] = {
      {{}, 0, def},
      {{"/srv/cams/front.mjpg"}, 1, def},
      {{def}, 1, h + "camera-2/%A/video.mjpg"},
      {{def, h + "camera-2/%A/video.mjpg"}, 2, h + "camera-3/%A/video.mjpg"},
      // Its own number is taken: the smallest free one.
      {{def, h + "camera-2/%A/video.mjpg", h + "camera-3/%A/video.mjpg"}, 2, h + "camera-1/%A/video.mjpg"},
      // Compared as expanded: today's weekday written out is the same file today.
      {{platform::ExpandTimeCodes(def)}, 1, h + "camera-2/%A/video.mjpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<std::unique_ptr<CameraRecord>> cams;
    std::vector<const CameraRecord*> ptrs;
    for (const std::string& p : c.taken) {
      cams.push_back(CreateDefaultCamera());
      SetText(cams.back()->savePath, p);
      ptrs.push_back(cams.back().get());
    }
    EXPECT_EQ(UniqueDefaultSavePath(ptrs, c.position), c.expected);
  }
}

TEST(CameraRecordText, SetTextTruncatesAndClearsTheTail) {
  TextField field;
  field.fill('x');
  SetText(field, "abc");
  EXPECT_EQ(GetText(field), "abc");
  // Nothing of an older, longer value (a password, say) stays behind the terminator.
  for (size_t i = 3; i < kTextField; ++i) ASSERT_EQ(field[i], '\0') << i;

  SetText(field, std::string(500, 'q'));
  EXPECT_EQ(GetText(field), std::string(kTextField - 1, 'q'));
  EXPECT_EQ(field[kTextField - 1], '\0');

  SetText(field, "");
  EXPECT_EQ(field, TextField{});
}

TEST(CameraRecordText, GetTextOfUnterminatedFieldStaysInside) {
  TextField field;
  field.fill('z');
  EXPECT_EQ(GetText(field), std::string(kTextField, 'z'));
}

TEST(CameraRecordCopy, CopyIsDeepAndCarriesEveryField) {
  auto src = CreateDefaultCamera();
  src->motionGrid[17] = 1;
  src->jpegQuality = 33;
  SetText(src->url, "http://a:b@127.0.0.1:8080/v");
  src->overlayFont.weight = 400;

  auto copy = CopyCamera(*src);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->motionGrid, src->motionGrid);
  EXPECT_NE(copy->motionGrid.data(), src->motionGrid.data());
  EXPECT_EQ(copy->jpegQuality, 33);
  EXPECT_EQ(GetText(copy->url), "http://a:b@127.0.0.1:8080/v");
  EXPECT_EQ(copy->overlayFont.weight, 400);

  copy->motionGrid[17] = 0;
  copy->motionGrid[18] = 1;
  copy->overlayFont.faceName[0] = 'X';
  SetText(copy->url, "changed");
  EXPECT_EQ(src->motionGrid[17], 1);
  EXPECT_EQ(src->motionGrid[18], 0);
  EXPECT_EQ(FaceOf(src->overlayFont), "Verdana");
  EXPECT_EQ(GetText(src->url), "http://a:b@127.0.0.1:8080/v");
}

TEST(CameraRecordMask, PasswordIsHidden) {
  EXPECT_EQ(MaskUrlPassword("http://user:secret@127.0.0.1/image.jpg"), "http://user:***@127.0.0.1/image.jpg");
  EXPECT_EQ(MaskUrlPassword("ftp://u:p@127.0.0.1:21/dir/snap.jpg"), "ftp://u:***@127.0.0.1:21/dir/snap.jpg");
  // A password may hold ':' and '/'; it ends at the first '@' after the user name.
  EXPECT_EQ(MaskUrlPassword("http://u:a:b/c@127.0.0.1/x"), "http://u:***@127.0.0.1/x");
  EXPECT_EQ(MaskUrlPassword("http://u:pw@x@127.0.0.1/"), "http://u:***@x@127.0.0.1/");
}

TEST(CameraRecordMask, UrlsWithoutPasswordAreUnchanged) {
  for (const std::string url :
       {"http://127.0.0.1/image.jpg", "http://127.0.0.1:8080/image.jpg", "http://user@127.0.0.1/image.jpg",
        "http://user@127.0.0.1:8080/v", "http://user:@127.0.0.1/", "", "@", "http://", "http://u:p"}) {
    EXPECT_EQ(MaskUrlPassword(url), url) << url;
  }
}

}  // namespace
}  // namespace recorder::camera
