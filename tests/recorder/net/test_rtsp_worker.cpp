// The RTSP camera worker against GStreamer's RTSP server (tools/rtspcam) on
// 127.0.0.1: recordings the player's reader and ffprobe read back, a refused
// login, an outage and its end, and a stop while a connect hangs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media/frame_messages.h"
#include "media/jpeg_codec.h"
#include "media/mjpg_reader.h"
#include "recorder/camera/camera_record.h"
#include "recorder/camera/events.h"
#include "recorder/camera/messages.h"
#include "recorder/net/rtsp_thread.h"
#include "tests/converter/converter_test_support.h"
#include "tests/recorder/net/worker_test_support.h"
#include "tools/rtspcam/rtspcam_process.h"
#include "tests/recorder/net/rtsp_test_support.h"

using namespace recorder;
using worker_test::EventSink;
using worker_test::WaitFor;

namespace {

class SilentPlayer : public frame::SoundPlayer {
 public:
  void Play(const std::string&) override {}
};

struct Harness {
  Harness() { window = platform::RegisterWindow(&main); }
  ~Harness() {
    if (worker) {
      platform::Post<camera::to_worker::ThreadStop>(worker->Id(), camera::kStopReasonDiscard);
      EXPECT_TRUE(worker->Wait(10000));
    }
    platform::UnregisterWindow(window);
  }

  std::unique_ptr<camera::CameraRecord> Camera(const std::string& url) {
    auto cam = camera::CreateDefaultCamera();
    camera::SetText(cam->url, url);
    camera::SetText(cam->savePath, dir.Path("rec/video.mjpg"));
    cam->motionEnabled = 0;  // save every frame the delay lets through
    cam->frameDelayMs = 0;
    return cam;
  }

  void StartWorker(std::unique_ptr<camera::CameraRecord> cam, net::RtspTiming timing = {}) {
    worker::WorkerParams params;
    params.record = std::move(cam);
    params.logThread = events.Id();
    params.mainWindow = window;
    params.soundPlayer = std::make_shared<SilentPlayer>();
    params.clock = clock;
    worker = net::RtspCamThread::Start(std::move(params), timing);
    ASSERT_TRUE(worker);
  }

  // Statuses and stops the worker sent to the main window, in order ("S<code>" / "X<reason>").
  std::vector<std::string> MainMessages() {
    for (auto& m : main.TakeAll()) {
      if (m.id == camera::to_main_window::CamStatus::kNumber) seen.push_back("S" + std::to_string(m.lParam));
      if (m.id == camera::to_main_window::CamStopped::kNumber) seen.push_back("X" + std::to_string(m.lParam));
    }
    return seen;
  }
  size_t CountMain(const std::string& message) {
    const auto all = MainMessages();
    return size_t(std::count(all.begin(), all.end(), message));
  }
  size_t SavedFrames() {
    std::vector<media::mjpg::FrameSpan> frames;
    media::mjpg::ReadAllFrames(dir.Path("rec/video.mjpg"), frames);
    return frames.size();
  }
  // Failure lines of every kind the worker reports an outage with.
  size_t Failures() {
    return events.CountOf(camera::kEventConnectFailed) + events.CountOf(camera::kEventSocketClosed) +
           events.CountOf(camera::kEventCameraAnsweredError);
  }

  test_support::ScopedTempDir dir{"rtsp_worker"};
  EventSink events;
  platform::CollectingWindowTarget main;
  platform::WindowHandle window = 0;
  platform::ThreadHandlePtr worker;
  std::vector<std::string> seen;
  // Set before StartWorker, the worker paces by it: time passes when the test says.
  std::shared_ptr<platform::ManualClock> clock;
};

// Each codec the cameras send is recorded into an MJPG file of whole pictures of the
// stream's size, which the player's reader and ffprobe both read.
// A stop ends the session with a TEARDOWN, so the camera frees it at once.
TEST(RtspWorker, RecordsH264AndH265IntoMjpg) {
  SKIP_WITHOUT_RTSP_CAMERA();
  struct Case {
    const char* codec;
  };
  for (const Case& c : {Case{"h264"}, Case{"h265"}}) {
    SCOPED_TRACE(c.codec);
    test_support::ScopedTempDir logDir{"rtsp_requests"};
    const std::string requests = logDir.Path("requests.txt");
    rtspcam::Config config;
    config.requestLog = requests;
    config.codec = c.codec;
    config.width = 320;
    config.height = 240;
    config.fps = 15;
    rtspcam::Process camera(config);
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    Harness h;
    h.StartWorker(h.Camera(camera.Url()));
    ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= 8; }, 15000)) << h.SavedFrames();
    platform::Post<camera::to_worker::ThreadStop>(h.worker->Id(), camera::kStopReasonStop);
    ASSERT_TRUE(h.worker->Wait(5000));
    h.worker.reset();

    const auto main = h.MainMessages();
    ASSERT_GE(main.size(), 2u);
    EXPECT_EQ(main[0], "S0");  // Connecting...
    EXPECT_EQ(main[1], "S1");  // Started, on the first picture
    EXPECT_EQ(h.Failures(), 0u);

    const std::string path = h.dir.Path("rec/video.mjpg");
    media::CMjpgReader reader;
    ASSERT_TRUE(reader.Open(path));
    std::vector<uint8_t> jpeg;
    size_t read = 0;
    while (reader.ReadNextFrame(jpeg)) {
      media::FrameImage image;
      ASSERT_TRUE(media::DecodeJpeg(jpeg.data(), jpeg.size(), image)) << "frame " << read;
      EXPECT_EQ(image.width, 320);
      EXPECT_EQ(image.height, 240);
      ++read;
    }
    EXPECT_GE(read, 8u);
    EXPECT_EQ(read, h.SavedFrames());
    EXPECT_FALSE(reader.GetDamage().Any());

    const auto probe = converter_test::Probe(path, h.dir);
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "mjpeg");
    EXPECT_EQ(probe.count("width") ? probe.at("width") : "", "320");
    EXPECT_EQ(converter_test::FrameCount(path, h.dir), int(read));
    EXPECT_TRUE(WaitFor([&] { return test_support::ReadFile(requests) == "PLAY\nTEARDOWN\n"; }, 5000))
        << test_support::ReadFile(requests);
  }
}

// Key frames only when the frame delay spans a key-frame interval.
TEST(RtspWorker, KeyFramesOnlyWhenTheDelaySpansAKeyFrameInterval) {
  struct Case {
    int64_t keyIntervalUs;
    int32_t frameDelayMs;
    bool keyFramesOnly;
  };
  const Case cases[] = {
      {1'000'000, 1000, true},  {1'000'000, 999, false}, {1'000'000, 5000, true}, {500'000, 1000, true},
      {0, 1000, false},  // not measured yet
      {2'000'000, 0, false},  {5'000'000, 20000, true},  {5'000'001, 20000, false},  // near the watchdog
  };
  for (const Case& c : cases)
    EXPECT_EQ(net::DecodeKeyFramesOnly(c.keyIntervalUs, c.frameDelayMs), c.keyFramesOnly)
        << c.keyIntervalUs << " us, " << c.frameDelayMs << " ms";
}

// The frame delay paces what is saved while the stream goes on: the first picture at
// once, then the first picture from half a picture interval (20 ms at 25 fps) before
// each whole delay from the first on, so pictures that come early or late do not
// slow the pace; after a gap longer than the delay the pace starts again.
TEST(RtspWorker, FrameDelayPacesSavedPicturesOnTheLoopClock) {
  SKIP_WITHOUT_RTSP_CAMERA();
  rtspcam::Config config;
  config.fps = 25;
  // Key frames 4 s apart, longer than the delay: every picture is decoded (a key
  // frame a second would leave only those, and the wait for them would rule here).
  config.keyInterval = 100;
  rtspcam::Process camera(config);
  std::string error;
  ASSERT_TRUE(camera.Start(&error)) << error;
  Harness h;
  h.clock = std::make_shared<platform::ManualClock>();
  auto cam = h.Camera(camera.Url());
  cam->frameDelayMs = 1000;
  h.StartWorker(std::move(cam));
  ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() == 1; }, 10000));
  struct Step {
    uint32_t advanceMs;
    size_t saved;  // saved frames once pictures came after the step
  };
  const Step steps[] = {{0, 1}, {970, 1}, {10, 2}, {1500, 3}, {499, 3}, {1, 4}, {3000, 5}, {979, 5}, {1, 6}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.advanceMs);
    h.clock->Advance(s.advanceMs);
    // Pictures keep coming at 25 a second; a few of them reach the worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(h.SavedFrames(), s.saved);
  }
}

// A wrong password is one event naming the refusal and its status, never
// "Started", and no line or message shows the password; the next try waits
// the longer pause (shortened here).
TEST(RtspWorker, WrongPasswordIsOneRefusalEventWithoutStarted) {
  SKIP_WITHOUT_RTSP_CAMERA();
  rtspcam::Config config;
  config.user = "admin";
  config.password = "right-secret";
  config.auth = "digest";
  rtspcam::Process camera(config);
  std::string error;
  ASSERT_TRUE(camera.Start(&error)) << error;

  // FFmpeg writes to standard error unless told not to: catch whatever comes.
  test_support::ScopedTempDir errDir{"rtsp_stderr"};
  const std::string errPath = errDir.Path("stderr.txt");
  fflush(stderr);
  const int savedErr = dup(2);
  const int errFile = open(errPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(errFile, 0);
  dup2(errFile, 2);
  close(errFile);

  Harness h;
  h.clock = std::make_shared<platform::ManualClock>();
  h.StartWorker(h.Camera(camera.Url("admin", "wrong-secret")));
  // Four tries, each 10 s after the refusal before it (the worker waits again only
  // once a try has been refused): still one line.
  const bool refused = WaitFor([&] { return h.events.CountOf(camera::kEventCameraAnsweredError) >= 1; }, 10000);
  for (int retry = 0; retry < 3 && refused; ++retry) {
    ASSERT_TRUE(h.clock->WaitForTimer(10000)) << "no 10 s wait after refusal " << retry + 1;
    h.clock->Advance(10000);
  }
  EXPECT_TRUE(h.clock->WaitForTimer(10000)) << "the last try was not refused";
  platform::Post<camera::to_worker::ThreadStop>(h.worker->Id(), camera::kStopReasonStop);
  EXPECT_TRUE(h.worker->Wait(5000));
  h.worker.reset();
  fflush(stderr);
  dup2(savedErr, 2);
  close(savedErr);

  ASSERT_TRUE(refused);
  EXPECT_EQ(h.events.CountOf(camera::kEventCameraAnsweredError), 1u);
  EXPECT_EQ(h.Failures(), 1u);
  EXPECT_EQ(h.CountMain("S1"), 0u);
  for (const auto& e : h.events.Events()) {
    EXPECT_EQ(e.argument.find("wrong-secret"), std::string::npos) << e.argument;
    if (e.code == camera::kEventCameraAnsweredError) {
      EXPECT_NE(e.argument.find("authentication refused, RTSP status 401"), std::string::npos) << e.argument;
      EXPECT_NE(e.argument.find("rtsp://admin:***@127.0.0.1:"), std::string::npos) << e.argument;
    }
  }
  EXPECT_EQ(test_support::ReadFile(errPath).find("wrong-secret"), std::string::npos);
}

// The server stopped and started again: one failure line, one recovery line,
// "Connecting..." while it is away and "Started" again after.
TEST(RtspWorker, ServerRestartIsOneFailureAndOneRecovery) {
  SKIP_WITHOUT_RTSP_CAMERA();
  rtspcam::Config config;
  config.fps = 15;
  rtspcam::Process camera(config);
  std::string error;
  ASSERT_TRUE(camera.Start(&error)) << error;
  Harness h;
  net::RtspTiming timing;
  timing.retryMs = 200;  // several refused reconnects while the server is away
  h.StartWorker(h.Camera(camera.Url()), timing);
  ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= 3; }, 10000));

  camera.Stop();
  ASSERT_TRUE(WaitFor([&] { return h.Failures() >= 1; }, 10000));
  ASSERT_TRUE(WaitFor([&] { return h.CountMain("S0") >= 2; }, 5000));
  const size_t before = h.SavedFrames();
  // The camera takes a while to come back: the worker's reconnects meanwhile are refused.
  ASSERT_TRUE(camera.Start(&error)) << error;
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventReEstablished) >= 1; }, 10000));
  ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= before + 3; }, 10000));

  EXPECT_EQ(h.Failures(), 1u);
  EXPECT_EQ(h.events.CountOf(camera::kEventReEstablished), 1u);
  EXPECT_EQ(h.CountMain("S1"), 2u);
  const auto events = h.events.Events();
  const auto recovery = std::find_if(events.begin(), events.end(),
                                     [](const auto& e) { return e.code == camera::kEventReEstablished; });
  ASSERT_NE(recovery, events.end());
  EXPECT_EQ(recovery->argument, camera.Url());
}

// A loopback port nobody listens on.
uint16_t RefusingPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);
  return ntohs(addr.sin_port);
}

// Its accept queue is full, so a connect is never answered: the handshake hangs.
struct HangingServer {
  uint16_t port = 0;
  int fd = -1;
  std::vector<int> fillers;
  HangingServer() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd, 0), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers.push_back(c);
    }
  }
  ~HangingServer() {
    for (int c : fillers) close(c);
    close(fd);
  }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/stream"; }
};

// A stop while the connect hangs is answered within half a second, and the
// worker reports it; a recording worker and a snapshot worker alike.
TEST(RtspWorker, StopDuringHangingConnectAnswersWithinHalfASecond) {
  HangingServer server;
  Harness h;
  h.StartWorker(h.Camera(server.Url()));
  ASSERT_TRUE(WaitFor([&] { return h.CountMain("S0") == 1; }, 5000));  // connecting from here on
  const auto asked = std::chrono::steady_clock::now();
  platform::Post<camera::to_worker::ThreadStop>(h.worker->Id(), camera::kStopReasonStop);
  ASSERT_TRUE(h.worker->Wait(5000));
  const auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  h.worker.reset();
  EXPECT_LT(tookMs, 500);
  EXPECT_EQ(h.CountMain("X0"), 1u);
  EXPECT_EQ(h.Failures(), 0u);  // a stop is no outage
}

// The connection test of the IP camera dialog: the first decoded picture as JPEG,
// or no picture with the reason as text.
TEST(RtspWorker, SnapshotWorkerShowsThePictureOrTheReason) {
  SKIP_WITHOUT_RTSP_CAMERA();
  rtspcam::Config config;
  config.user = "u";
  config.password = "pw";
  rtspcam::Process camera(config);
  std::string error;
  ASSERT_TRUE(camera.Start(&error)) << error;
  struct Case {
    std::string url;
    bool picture;
    std::string reason;  // part of the text that comes without a picture
  };
  const Case cases[] = {
      {camera.Url("u", "pw"), true, ""},
      {camera.Url("u", "nope"), false, "authentication refused, RTSP status 401"},
      {"rtsp://127.0.0.1:" + std::to_string(RefusingPort()) + "/stream", false, "connection failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Harness h;
    platform::CollectingWindowTarget picture;
    const auto pictureHandle = platform::RegisterWindow(&picture);
    worker::WorkerParams params;
    params.record = h.Camera(c.url);
    params.snapshotTarget = pictureHandle;
    params.mainWindow = h.window;
    auto snapshot = net::RtspCamThread::Start(std::move(params));
    ASSERT_TRUE(snapshot && snapshot->Wait(10000));
    platform::UnregisterWindow(pictureHandle);
    auto messages = picture.TakeAll();
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_TRUE(platform::Is<media::ShowFrame>(messages[0]));
    const std::vector<uint8_t> bytes = platform::Take<media::ShowFrame>(messages[0]);
    EXPECT_EQ(messages[0].wParam, c.picture ? 1 : 0);
    if (c.picture) {
      media::FrameImage image;
      ASSERT_TRUE(media::DecodeJpeg(bytes.data(), bytes.size(), image));
      EXPECT_EQ(image.width, 320);
    } else {
      const std::string text(bytes.begin(), bytes.end());
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      EXPECT_EQ(text.find("nope"), std::string::npos) << text;
    }
  }
}

}  // namespace
