// The network camera worker against the project's test camera on 127.0.0.1:
// snapshot and push recording, reconnection, the watchdog, stop reasons,
// statuses and events, live view posting and snapshot workers.
#include <gtest/gtest.h>

#include <unistd.h>

#include "recorder/camera/camera_record.h"
#include "recorder/camera/events.h"
#include "media/mjpg.h"
#include "media/frame_image.h"
#include "recorder/net/soc_thread.h"
#include "tests/recorder/net/worker_test_support.h"
#include "tools/testcam/testcam_server.h"
#include "recorder/camera/messages.h"
#include "media/frame_messages.h"

using namespace recorder;

namespace {

using worker_test::EventSink;
using worker_test::TempDir;
using worker_test::WaitFor;

class SilentPlayer : public frame::SoundPlayer {
 public:
  void Play(const std::string&) override {}
};

struct Harness {
  explicit Harness(testcam::Options options = {}) : server(WithDefaults(options)) {
    EXPECT_TRUE(server.Start());
    window = platform::RegisterWindow(&main);
  }
  ~Harness() {
    if (worker) {
      platform::PostThreadMessage(worker->Id(), camera::to_worker::ThreadStop::kNumber, camera::kStopReasonDiscard, 0);
      EXPECT_TRUE(worker->Wait(10000));
    }
    platform::UnregisterWindow(window);
    server.Stop();
  }
  static testcam::Options WithDefaults(testcam::Options o) {
    o.width = 160;
    o.height = 120;
    if (o.fps == 10.0) o.fps = 25;
    return o;
  }

  std::unique_ptr<camera::CameraRecord> Camera(const std::string& path, bool push) {
    auto cam = camera::CreateDefaultCamera();
    camera::SetText(cam->url, server.Url(path));
    cam->pushStream = push ? 1 : 0;
    camera::SetText(cam->savePath, dir.Path("rec/video.mjpg"));
    cam->motionEnabled = 0;  // save every frame
    cam->frameDelayMs = 0;
    return cam;
  }

  void StartWorker(std::unique_ptr<camera::CameraRecord> cam, net::WorkerTiming timing = {}, bool resume = false) {
    net::WorkerParams params;
    params.record = std::move(cam);
    params.resume = resume;
    params.logThreadId = events.Id();
    params.mainWindow = window;
    params.soundPlayer = std::make_shared<SilentPlayer>();
    worker = net::CSocThread::Start(std::move(params), timing);
    ASSERT_TRUE(worker);
  }

  // Statuses the worker sent to the main window, in order ("S<code>" / "X<reason>").
  std::vector<std::string> MainMessages() {
    for (auto& m : main.TakeAll()) {
      if (m.id == camera::to_main_window::CamStatus::kNumber) seen.push_back("S" + std::to_string(m.lParam));
      if (m.id == camera::to_main_window::CamStopped::kNumber) seen.push_back("X" + std::to_string(m.lParam));
    }
    return seen;
  }

  // Runs a snapshot worker for the snapshot address and returns what its picture window got.
  std::vector<platform::Message> FetchSnapshot() {
    platform::CollectingWindowTarget picture;
    const auto pictureHandle = platform::RegisterWindow(&picture);
    net::WorkerParams params;
    params.record = Camera("image.jpg", false);
    params.snapshotTarget = pictureHandle;
    params.mainWindow = window;
    auto snapshot = net::CSocThread::Start(std::move(params));
    EXPECT_TRUE(snapshot && snapshot->Wait(10000));
    platform::UnregisterWindow(pictureHandle);
    return picture.TakeAll();
  }

  size_t SavedFrames() {
    std::vector<media::mjpg::FrameSpan> frames;
    media::mjpg::ReadAllFrames(dir.Path("rec/video.mjpg"), frames);
    return frames.size();
  }

  testcam::Server server;
  TempDir dir;
  EventSink events;
  platform::CollectingWindowTarget main;
  platform::WindowHandle window = 0;
  platform::ThreadHandlePtr worker;
  std::vector<std::string> seen;
};

TEST(SocThread, SnapshotAddressIsFetchedOverANewConnectionPerImage) {
  Harness h;
  auto cam = h.Camera("image.jpg", false);
  cam->frameDelayMs = 1000;
  h.StartWorker(std::move(cam));
  // Paced by the frame delay: a handful of images in a few seconds, each on its own connection.
  ASSERT_TRUE(WaitFor([&] { return h.server.ConnectionCount() >= 3; }, 8000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const size_t connections = h.server.ConnectionCount();
  EXPECT_LE(connections, 6u);
  EXPECT_GE(h.SavedFrames() + 1, connections - 1);  // every connection gave one saved image
  auto log = h.server.RequestLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].rfind("GET /image.jpg HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u);
  auto main = h.MainMessages();
  ASSERT_GE(main.size(), 2u);
  EXPECT_EQ(main[0], "S0");
  EXPECT_EQ(main[1], "S1");
  EXPECT_EQ(h.events.CountOf(camera::kEventSocketClosed), 0u);  // the server's close after a snapshot is no error
}

TEST(SocThread, SnapshotWithoutDelayFetchesAsFastAsTheCameraAnswers) {
  Harness h;
  h.StartWorker(h.Camera("image.jpg", false));
  // With frameDelayMs 0 the next request follows at once: far more than one per second.
  EXPECT_TRUE(WaitFor([&] { return h.server.ConnectionCount() >= 15; }, 10000));
}

TEST(SocThread, PushStreamKeepsOneConnectionAndSavesEveryFrame) {
  Harness h;
  h.StartWorker(h.Camera("video.mjpg", true));
  ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= 10; }, 10000));
  EXPECT_EQ(h.server.ConnectionCount(), 1u);
  platform::PostThreadMessage(h.worker->Id(), camera::to_worker::ThreadStop::kNumber, camera::kStopReasonStop, 0);
  ASSERT_TRUE(h.worker->Wait(10000));
  h.worker.reset();
  auto main = h.MainMessages();
  ASSERT_FALSE(main.empty());
  EXPECT_EQ(main.back(), "X0");
  EXPECT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventSocketThreadExited) == 1; }, 5000));
  EXPECT_EQ(h.events.CountOf(camera::kEventSocketThreadStarted), 1u);
}

TEST(SocThread, RefusedCameraIsRetriedWithOneEventPerOutage) {
  testcam::Options o;
  o.mode = testcam::Mode::Refuse;
  Harness h(o);
  // A snapshot address opens a new connection per image, so it meets every outage at once.
  auto cam = h.Camera("image.jpg", false);
  cam->frameDelayMs = 100;
  h.StartWorker(std::move(cam));
  // Several retries, one second apart, but a single failure event.
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  EXPECT_EQ(h.events.CountOf(camera::kEventConnectFailed), 1u);
  h.server.SetMode(testcam::Mode::Normal);
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventReEstablished) == 1; }, 5000));
  ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= 2; }, 5000));
  // A second outage is logged again, once.
  h.server.SetMode(testcam::Mode::Refuse);
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventConnectFailed) == 2; }, 8000));
  h.server.SetMode(testcam::Mode::Normal);
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventReEstablished) == 2; }, 8000));
  EXPECT_EQ(h.events.CountOf(camera::kEventConnectFailed), 2u);
  auto main = h.MainMessages();
  EXPECT_GE(std::count(main.begin(), main.end(), "S0"), 3);  // every failed attempt says "Connecting..."
  for (const auto& e : h.events.Events()) {
    if (e.code == camera::kEventConnectFailed) {
      EXPECT_EQ(e.argument, "127.0.0.1");
    }
  }
}

TEST(SocThread, StalledStreamIsReconnectedWithoutAnEvent) {
  testcam::Options o;
  o.mode = testcam::Mode::Stall;
  o.stallAfter = 2;
  Harness h(o);
  net::WorkerTiming timing;
  timing.watchdogMs = 600;  // the 10 s watchdog, shortened for the test
  h.StartWorker(h.Camera("video.mjpg", true), timing);
  ASSERT_TRUE(WaitFor([&] { return h.server.ConnectionCount() >= 3; }, 8000));
  EXPECT_EQ(h.events.CountOf(camera::kEventSocketClosed), 0u);
  EXPECT_EQ(h.events.CountOf(camera::kEventConnectFailed), 0u);
  EXPECT_GE(h.SavedFrames(), 4u);
}

TEST(SocThread, HtmlErrorPageGivesNoImageAndNoEventUntilTheWatchdog) {
  testcam::Options o;
  o.mode = testcam::Mode::HtmlError;
  Harness h(o);
  net::WorkerTiming timing;
  timing.watchdogMs = 500;
  h.StartWorker(h.Camera("image.jpg", false), timing);
  ASSERT_TRUE(WaitFor([&] { return h.server.ConnectionCount() >= 3; }, 8000));
  EXPECT_EQ(h.SavedFrames(), 0u);
  for (const auto& e : h.events.Events())
    EXPECT_TRUE(e.code == camera::kEventSocketThreadStarted) << "unexpected event " << e.code;
}

TEST(SocThread, GarbageFillsTheBufferAndEndsTheWorker) {
  testcam::Options o;
  o.mode = testcam::Mode::Garbage;
  Harness h(o);
  h.StartWorker(h.Camera("video.mjpg", true));
  ASSERT_TRUE(h.worker->Wait(15000));
  h.worker.reset();
  // The log thread handles events on its own time: wait for them rather than assume.
  EXPECT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventBufferFullExit) == 1; }, 5000));
  auto main = h.MainMessages();
  ASSERT_FALSE(main.empty());
  EXPECT_EQ(main.back(), "X0");
}

TEST(SocThread, UncreatableSaveDirectoryStopsBeforeConnecting) {
  Harness h;
  auto cam = h.Camera("video.mjpg", true);
  // A regular file where a folder of the path should be.
  const std::string blocker = h.dir.Path("blocker");
  FILE* f = fopen(blocker.c_str(), "w");
  ASSERT_TRUE(f);
  fclose(f);
  camera::SetText(cam->savePath, blocker + "/sub/video.mjpg");
  h.StartWorker(std::move(cam));
  ASSERT_TRUE(h.worker->Wait(15000));
  h.worker.reset();
  EXPECT_EQ(h.MainMessages(), (std::vector<std::string>{"S3", "X0"}));
  EXPECT_EQ(h.server.ConnectionCount(), 0u);
  EXPECT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventDirCreateFailed) == 1; }, 5000));
}

TEST(SocThread, LiveViewGivenToARunningWorkerGetsFramesOnlyWhileVisible) {
  Harness h;
  platform::CollectingWindowTarget view;
  const auto viewHandle = platform::RegisterWindow(&view);
  auto cam = h.Camera("video.mjpg", true);
  cam->motionEnabled = 1;
  h.StartWorker(std::move(cam));
  ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= 1; }, 10000));
  // The view arrives while the worker runs, as when a window opens it later.
  ASSERT_TRUE(platform::Post<camera::to_worker::LiveViewChanged>(h.worker->Id(), intptr_t(viewHandle)));
  const size_t before = h.SavedFrames();
  ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= before + 3; }, 10000));
  EXPECT_EQ(view.Count(), 0u);  // hidden: no frame record posted
  view.SetVisible(true);
  ASSERT_TRUE(view.WaitForCount(4, 10000));
  auto messages = view.TakeAll();
  EXPECT_EQ(messages[0].id, media::ShowFrameRecord::kNumber);
  auto* record = messages[0].Peek<std::unique_ptr<media::FrameRecord>>();
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->image.width, 160);
  EXPECT_EQ((*record)->imageSize, 160 * 3 * 120);
  EXPECT_EQ(messages[1].id, camera::to_live_view::MotionLevel::kNumber);
  EXPECT_GE(messages[1].wParam, 0);  // motion detection is on: a level, not -1
  platform::UnregisterWindow(viewHandle);
}

TEST(SocThread, SnapshotWorkerReportsOneImageAndUnregisters) {
  Harness h;
  auto shown = h.FetchSnapshot();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].id, media::ShowFrame::kNumber);
  auto* bytes = shown[0].Peek<std::vector<uint8_t>>();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(size_t(shown[0].lParam), bytes->size());
  EXPECT_EQ((*bytes)[0], 0xFF);
  EXPECT_EQ((*bytes)[1], 0xD8);
  std::vector<uint32_t> ids;
  for (auto& m : h.main.TakeAll()) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{camera::to_main_window::WorkerRegister::kNumber, camera::to_main_window::WorkerUnregister::kNumber}));
}

TEST(SocThread, SnapshotWorkerReportsNoImageWhenTheCameraIsDown) {
  testcam::Options o;
  o.mode = testcam::Mode::Refuse;
  Harness h(o);
  auto shown = h.FetchSnapshot();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].wParam, 0);
  EXPECT_EQ(shown[0].payload, nullptr);
}

TEST(SocThread, StartAndExitEventsDoNotRevealThePassword) {
  Harness h;
  auto cam = h.Camera("video.mjpg", true);
  camera::SetText(cam->url, "http://admin:s3cret@127.0.0.1:" + std::to_string(h.server.Port()) + "/video.mjpg");
  h.StartWorker(std::move(cam));
  ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= 1; }, 10000));
  platform::PostThreadMessage(h.worker->Id(), camera::to_worker::ThreadStop::kNumber, camera::kStopReasonStop, 0);
  ASSERT_TRUE(h.worker->Wait(10000));
  h.worker.reset();
  EXPECT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventSocketThreadExited) == 1; }, 5000));
  size_t urlEvents = 0;
  for (const auto& e : h.events.Events()) {
    EXPECT_EQ(e.argument.find("s3cret"), std::string::npos);
    if (e.code == camera::kEventSocketThreadStarted || e.code == camera::kEventSocketThreadExited) {
      ++urlEvents;
      EXPECT_NE(e.argument.find("admin:***@127.0.0.1"), std::string::npos) << e.argument;
    }
  }
  EXPECT_EQ(urlEvents, 2u);
  // The camera still receives its credentials.
  auto log = h.server.RequestLog();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log[0].find("Authorization: Basic YWRtaW46czNjcmV0\r\n"), std::string::npos);
}

}  // namespace
