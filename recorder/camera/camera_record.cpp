#include "recorder/camera/camera_record.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#include "platform/paths.h"
#include "platform/timecode.h"
#include "recorder/camera/field_table.h"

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

std::string DefaultSavePath(int folderNumber) {
  const std::string folder = folderNumber > 0 ? "camera-" + std::to_string(folderNumber) + "/" : "";
  return platform::HomeDirectory() + "/Cameras/" + folder + "%A/video.mjpg";
}

std::string UniqueDefaultSavePath(const std::vector<const CameraRecord*>& cameras, size_t position) {
  // Compared as expanded now: two templates that name the same file today collide today.
  const std::time_t now = std::time(nullptr);
  std::set<std::string> used;
  for (const CameraRecord* c : cameras)
    if (c != nullptr) used.insert(platform::ExpandTimeCodes(GetText(c->savePath), now));
  auto unused = [&](int n) { return used.count(platform::ExpandTimeCodes(DefaultSavePath(n), now)) == 0; };
  if (unused(0)) return DefaultSavePath(0);
  const int own = static_cast<int>(std::min<size_t>(position + 1, 1u << 30));
  if (unused(own)) return DefaultSavePath(own);
  // Each camera blocks at most one number, so this ends within cameras.size() + 1 steps.
  int n = 1;
  while (!unused(n)) ++n;
  return DefaultSavePath(n);
}

std::unique_ptr<CameraRecord> CreateDefaultCamera() {
  auto record = std::make_unique<CameraRecord>();
  SetText(record->url, "http://user:password@127.0.0.1/image.jpg");
  SetText(record->savePath, DefaultSavePath());
  SetText(record->soundFile, "motion.wav");
  SetText(record->overlayText, "%a %m/%d/%y (%I:%M:%S %p)");
  record->motionGrid.assign(kGridBytes, 0);
  record->overlayFont = DefaultOverlayFont();
  record->cameraType = kCameraIp;
  ApplyExtensionDefaults(*record);
  return record;
}

std::unique_ptr<CameraRecord> CopyCamera(const CameraRecord& source) {
  // Every member is a value type (arrays, vector), so the
  // member-wise copy already gives the copy its own grid and font description.
  return std::make_unique<CameraRecord>(source);
}

std::string LiveViewTitle(const CameraRecord& camera) {
  if (!camera.name.empty()) return camera.name;
  std::string path = GetText(camera.savePath);
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path.substr(path.rfind('/') + 1);  // npos + 1 is 0: the whole text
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
