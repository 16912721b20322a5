#include "recorder/ui/camera_dialog_screenshots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QThread>
#include <memory>

#include "media/frame_image.h"
#include "media/frame_messages.h"
#include "recorder/camera/camera_record.h"
#include "recorder/capture/dx_video.h"
#include "recorder/capture/scripted_service.h"
#include "recorder/ui/cam_options_dlg.h"
#include "recorder/ui/cam_sel_dx_dlg.h"
#include "recorder/ui/cam_sel_ip_dlg.h"
#include "recorder/ui/device_properties_dlg.h"
#include "widgets/picture_box.h"
#include "widgets/screenshot_support.h"

namespace recorder::ui {

namespace {

// A 320 x 240 colour ramp standing in for a camera picture.
std::unique_ptr<media::FrameRecord> SamplePicture() {
  auto record = std::make_unique<media::FrameRecord>();
  media::FrameImage& image = record->image;
  image.width = 320;
  image.height = 240;
  image.bitsPerPixel = 24;
  image.pixels.resize(image.Size());
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      uint8_t* p = image.pixels.data() + (size_t(y) * image.width + x) * 3;
      p[0] = uint8_t(80 + y * 150 / image.height);
      p[1] = uint8_t(60 + x * 120 / image.width);
      p[2] = uint8_t(40 + (x + y) % 60);
    }
  }
  record->imageSize = int32_t(image.Size());
  return record;
}

// The size the dialog opens with: its start size, grown to what its layout needs;
// drawn under its caption, so the title can be checked too.
bool Render(QWidget& dialog, const QString& path) {
  if (dialog.layout() != nullptr) dialog.layout()->activate();
  dialog.resize(dialog.size().expandedTo(dialog.minimumSizeHint()));
  return widgets::WithCaption(&dialog).save(path, "PNG");
}

}  // namespace

QStringList SaveCameraDialogScreenshots(const QString& dir, const DialogInspector& inspect) {
  QStringList written;
  const auto write = [&](QWidget& dialog, const QString& name) {
    const QString path = QDir(dir).filePath(name);
    if (Render(dialog, path)) written << path;
    if (inspect) inspect(name, dialog);
  };

  auto camera = camera::CreateDefaultCamera();
  camera->overlayEnabled = 1;
  const char* const pages[] = {"saving", "image-modify", "overlay", "motion", "device"};
  for (int page = 0; page < CCamOptionsDlg::kPageCount; ++page) {
    CCamOptionsDlg dialog(*camera, true, 0, nullptr);
    dialog.Preview()->ShowRecord(SamplePicture());
    dialog.ShowPage(static_cast<CCamOptionsDlg::Page>(page));
    write(dialog, QString("camera-options-%1.png").arg(pages[page]));
  }
  {
    CCamSelIP dialog(*camera, 0, nullptr);
    write(dialog, "ip-camera-select.png");
  }
  {
    // An RTSP camera's connection test that failed, with its reason.
    CCamSelIP dialog(*camera, 0, nullptr);
    dialog.findChild<QLineEdit*>("url")->setText("rtsp://viewer:***@127.0.0.1:8554/stream1");
    const std::string reason = "authentication refused, RTSP status 401";
    std::vector<uint8_t> text(reason.begin(), reason.end());
    platform::Post<media::ShowFrame>(dialog.Handle(), 0, static_cast<intptr_t>(text.size()), std::move(text));
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    write(dialog, "ip-camera-select-rtsp-failed.png");
  }
  // The device dialogs over the test pattern camera, so they show what a device offers.
  auto service = capture::ScriptedService::TestPatternCamera();
  {
    CCamSelDX dialog(*camera, 0, CaptureCatalogueOver(service));
    auto* preview = dialog.findChild<widgets::CPictureBox*>("previewArea");
    QElapsedTimer waited;
    waited.start();
    while (preview && !preview->HasPicture() && waited.elapsed() < 2000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    write(dialog, "local-camera-select.png");
  }
  {
    capture::CDXVideo device(service);
    device.Open(0, 0, 320, 240, 24);
    capture::DevicePropertiesRequest request;
    request.controls = device.Controls();
    CDevicePropertiesDlg window(std::move(request));
    write(window, "video-capture-properties.png");
  }
  return written;
}

}  // namespace recorder::ui
