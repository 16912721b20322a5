// Writes settings files as the recorder saves them, for the settings fuzzer's
// seed corpus: fuzz_seeds FOLDER
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "recorder/camera/camera_record.h"
#include "recorder/camera/settings_file.h"

namespace {
bool Write(const std::string& path, const std::vector<const recorder::camera::CameraRecord*>& cameras, int log) {
  const std::vector<uint8_t> bytes = recorder::camera::SerializeSettings(cameras, log);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  namespace camera = recorder::camera;
  const std::string dir = std::string(argv[1]) + "/";
  auto plain = camera::CreateDefaultCamera();
  auto push = camera::CreateDefaultCamera();
  camera::SetText(push->url, "http://user:secret@127.0.0.1:8080/video.mjpg");
  camera::SetText(push->savePath, "/srv/cams/%Y-%m-%d/front.mjpg");
  push->pushStream = 1;
  push->name = "front";  // an extension section after logToFile
  push->overlayEnabled = 1;
  camera::SetText(push->overlayText, "Front %H:%M:%S");
  auto ftp = camera::CreateDefaultCamera();
  camera::SetText(ftp->url, "ftp://cam:pw@[::1]:2121/snap.jpg");
  ftp->saveAsMjpg = 0;
  ftp->rotation = 3;
  auto local = camera::CreateDefaultCamera();
  local->cameraType = camera::kCameraLocal;
  local->formatWidth = 640;
  local->formatHeight = 480;
  local->formatBits = 24;
  const bool ok = Write(dir + "none.cfg", {}, 0) && Write(dir + "one.cfg", {plain.get()}, 0) &&
                  Write(dir + "four.cfg", {plain.get(), push.get(), ftp.get(), local.get()}, 1);
  return ok ? 0 : 1;
}
