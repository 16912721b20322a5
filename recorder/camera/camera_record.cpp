#include "recorder/camera/camera_record.h"

#include <algorithm>
#include <cstring>

#include "platform/paths.h"

namespace recorder::camera {

LogFont DefaultOverlayFont() {
  LogFont font;  // the member initialisers hold the numeric defaults
  font.faceName.fill(0);
  static constexpr char kFace[] = "Verdana";
  std::memcpy(font.faceName.data(), kFace, sizeof(kFace));
  return font;
}

std::string GetText(const TextField& field) {
  // Stop at the first NUL; a field without one yields all its bytes, never more.
  const auto end = std::find(field.begin(), field.end(), '\0');
  return std::string(field.begin(), end);
}

void SetText(TextField& field, const std::string& text) {
  const size_t n = std::min(text.size(), kTextField - 1);
  std::memcpy(field.data(), text.data(), n);
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), '\0');
}

std::unique_ptr<CameraRecord> CreateDefaultCamera() {
  auto record = std::make_unique<CameraRecord>();
  SetText(record->url, "http://user:password@127.0.0.1/image.jpg");
  SetText(record->savePath, platform::HomeDirectory() + "/Cameras/%A/video.mjpg");
  SetText(record->soundFile, "motion.wav");
  SetText(record->overlayText, "%a %m/%d/%y (%I:%M:%S %p)");
  record->motionGrid.assign(kGridBytes, 0);
  record->overlayFont = DefaultOverlayFont();
  record->cameraType = kCameraIp;
  return record;
}

std::unique_ptr<CameraRecord> CopyCamera(const CameraRecord& source) {
  // Every member is a value type (arrays, vector), so the
  // member-wise copy already gives the copy its own grid and font description.
  return std::make_unique<CameraRecord>(source);
}

std::string MaskUrlPassword(const std::string& url) {
  // Split as the address parser does: the user name ends at the first ':' after
  // the scheme and the password at the next '@'.
  if (url.find('@') == std::string::npos) return url;
  const size_t schemeEnd = url.find("://");
  const size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  const size_t colon = url.find(':', start);
  if (colon == std::string::npos) return url;
  const size_t at = url.find('@', colon + 1);
  if (at == std::string::npos || at == colon + 1) return url;  // no password to hide
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace recorder::camera
