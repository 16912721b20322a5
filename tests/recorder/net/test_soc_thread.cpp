// The network camera worker against the project's test camera on 127.0.0.1:
// snapshot and push recording, reconnection, the watchdog, stop reasons,
// statuses and events, live view posting and snapshot workers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <source_location>
#include <mutex>

#include "recorder/camera/camera_record.h"
#include "recorder/camera/events.h"
#include "media/mjpg.h"
#include "media/frame_image.h"
#include "recorder/net/soc_thread.h"
#include "tests/recorder/net/worker_test_support.h"
#include "tools/testcam/testcam_server.h"
#include "recorder/camera/messages.h"
#include "media/frame_messages.h"
#include "media/jpeg_codec.h"
#include <thread>

using namespace recorder;

namespace {

using worker_test::EventSink;
using worker_test::WaitFor;

class SilentPlayer : public frame::SoundPlayer {
 public:
  void Play(const std::string&) override {}
};

// The system clock, counting the timers set on it by their delay: a refused
// connect leaves no trace at the camera, but its retry timer shows here.
class CountingClock : public platform::LoopClock {
 public:
  TimePoint Now() const override { return system_->Now(); }
  std::time_t WallNow() const override { return system_->WallNow(); }
  int SleepMs(TimePoint due) const override { return system_->SleepMs(due); }
  void TimerSet(const void*, uint32_t, TimePoint due) override {
    const auto delay = std::chrono::round<std::chrono::milliseconds>(due - Now()).count();
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[delay];
  }
  size_t TimersOf(uint32_t delayMs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(delayMs);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  std::shared_ptr<platform::LoopClock> system_ = platform::SystemClock();
  mutable std::mutex mutex_;
  std::map<long long, size_t> counts_;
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
    worker::WorkerParams params;
    params.record = std::move(cam);
    params.resume = resume;
    params.logThread = events.Id();
    params.mainWindow = window;
    params.soundPlayer = std::make_shared<SilentPlayer>();
    params.clock = clock;
    if (countingClock) params.clock = countingClock;
    worker = net::CSocThread::Start(std::move(params), timing);
    ASSERT_TRUE(worker);
  }

  // Statuses the worker sent to the main window, in order ("S<code>" / "X<reason>").
  std::vector<std::string> MainMessages() {
    for (auto& m : main.TakeAll()) {
      if (m.id == camera::to_main_window::CamStatus::kNumber) seen.push_back("S" + std::to_string(m.lParam));
      if (m.id == camera::to_main_window::CamStopped::kNumber) seen.push_back("X" + std::to_string(m.lParam));
      if (auto* h = platform::Peek<camera::to_main_window::WorkerHealthReport>(m)) health.push_back(*h);
    }
    return seen;
  }
  bool Saw(const std::string& message) {
    auto all = MainMessages();
    return std::find(all.begin(), all.end(), message) != all.end();
  }
  // Posts a stop and waits a bounded time for the worker to end.
  bool StopWorker(int32_t reason = camera::kStopReasonStop, int timeoutMs = 10000) {
    platform::Post<camera::to_worker::ThreadStop>(worker->Id(), reason);
    const bool ended = worker->Wait(timeoutMs);
    if (ended) worker.reset();
    return ended;
  }

  // Runs a snapshot worker for the snapshot address and returns what its picture window got.
  std::vector<platform::Message> FetchSnapshot() {
    platform::CollectingWindowTarget picture;
    const auto pictureHandle = platform::RegisterWindow(&picture);
    worker::WorkerParams params;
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
  test_support::ScopedTempDir dir{"soc_thread"};
  EventSink events;
  platform::CollectingWindowTarget main;
  platform::WindowHandle window = 0;
  platform::ThreadHandlePtr worker;
  // Set before StartWorker, the worker runs on it: its waits last until the test advances it.
  std::shared_ptr<platform::ManualClock> clock;
  std::shared_ptr<CountingClock> countingClock;
  // Waits for the worker to wait exactly ms, then lets that time pass.
  void Pass(uint32_t ms, std::source_location at = std::source_location::current()) {
    ASSERT_TRUE(clock->WaitForTimer(ms)) << "no wait of " << ms << " ms at line " << at.line();
    clock->Advance(ms);
  }
  std::vector<std::string> seen;
  std::vector<camera::WorkerHealth> health;
};

TEST(SocThread, SnapshotAddressIsFetchedOverANewConnectionPerImage) {
  Harness h;
  h.clock = std::make_shared<platform::ManualClock>();
  auto cam = h.Camera("image.jpg", false);
  cam->frameDelayMs = 1000;
  h.StartWorker(std::move(cam));
  // Paced by the frame delay: each picture waits it out before it is saved, and
  // the next one comes over a new connection.
  for (size_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(h.clock->WaitForTimer(1000));
    EXPECT_EQ(h.server.ConnectionCount(), n);
    EXPECT_EQ(h.SavedFrames(), n - 1);
    h.clock->Advance(1000);
    ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() == n; }, 5000));
  }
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
  h.clock = std::make_shared<platform::ManualClock>();
  h.StartWorker(h.Camera("image.jpg", false));
  // Several retries, one second apart, but a single failure event.
  for (int retry = 0; retry < 3; ++retry) h.Pass(1000);
  ASSERT_TRUE(h.clock->WaitForTimer(1000));
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventConnectFailed) == 1; }, 5000));
  h.server.SetMode(testcam::Mode::Normal);
  h.clock->Advance(1000);
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventReEstablished) == 1; }, 5000));
  ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= 2; }, 5000));
  // A second outage is logged again, once: by the refused connect, or by the
  // connection the camera was still answering when it stopped listening.
  auto failures = [&] {
    return h.events.CountOf(camera::kEventConnectFailed) + h.events.CountOf(camera::kEventSocketClosed);
  };
  h.server.SetMode(testcam::Mode::Refuse);
  ASSERT_TRUE(WaitFor([&] { return failures() == 2; }, 8000));
  h.Pass(1000);  // at least one refused connect, whichever failure came first
  auto connecting = [&] {
    auto main = h.MainMessages();
    return std::count(main.begin(), main.end(), "S0");
  };
  ASSERT_TRUE(WaitFor([&] { return connecting() == 2; }, 5000));
  h.server.SetMode(testcam::Mode::Normal);
  // The attempt under way may still meet the refusal; each retry comes a second later.
  ASSERT_TRUE(WaitFor(
      [&] {
        if (h.clock->WaitForTimer(1000, 10)) h.clock->Advance(1000);
        return h.events.CountOf(camera::kEventReEstablished) == 2;
      },
      8000));
  EXPECT_EQ(failures(), 2u);
  // "Connecting..." at the start and once when the second outage began, however many attempts failed.
  ASSERT_TRUE(WaitFor([&] { return h.Saw("S1") && h.seen.back() == "S1"; }, 5000));
  auto main = h.MainMessages();
  EXPECT_EQ(std::count(main.begin(), main.end(), "S0"), 2);
  EXPECT_EQ(std::count(main.begin(), main.end(), "S1"), 2);
  for (const auto& e : h.events.Events()) {
    if (e.code == camera::kEventConnectFailed) {
      EXPECT_EQ(e.argument, "127.0.0.1");
    }
  }
}

TEST(SocThread, StalledStreamIsReconnectedWithoutAnEventAndShownAsConnecting) {
  testcam::Options o;
  o.mode = testcam::Mode::Stall;
  o.stallAfter = 2;
  Harness h(o);
  h.clock = std::make_shared<platform::ManualClock>();
  h.StartWorker(h.Camera("video.mjpg", true));
  // Ten seconds without a picture and the worker connects again.
  for (size_t connection = 1; connection <= 2; ++connection) {
    ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= 2 * connection; }, 8000));
    ASSERT_TRUE(h.clock->WaitForTimer(10000));
    h.clock->Advance(9999);
    EXPECT_TRUE(h.clock->WaitForTimer(1));
    EXPECT_EQ(h.server.ConnectionCount(), connection);
    h.clock->Advance(1);
    ASSERT_TRUE(h.server.WaitForConnections(connection + 1, 8000));
  }
  EXPECT_EQ(h.events.CountOf(camera::kEventSocketClosed), 0u);
  EXPECT_EQ(h.events.CountOf(camera::kEventConnectFailed), 0u);
  EXPECT_GE(h.SavedFrames(), 4u);
  // Shown as connecting from the stall until the next picture.
  const auto main = h.MainMessages();
  ASSERT_GE(main.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(main.begin(), main.begin() + 4), (std::vector<std::string>{"S0", "S1", "S0", "S1"}));
}

TEST(SocThread, HtmlPageWithSuccessGivesNoImageAndNoEventUntilTheWatchdog) {
  testcam::Options o;
  o.mode = testcam::Mode::HtmlError;
  o.htmlStatus = 200;  // a success that holds no picture; error statuses are logged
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

// Pictures re-encoded (held as YUV planes) and pictures stored as sent are both
// turned into RGB for a visible live view, and only for it.
TEST(SocThread, LiveViewGivenToARunningWorkerGetsFramesOnlyWhileVisible) {
  for (const int asSent : {0, 1}) {
    SCOPED_TRACE(asSent);
    Harness h;
    platform::CollectingWindowTarget view;
    const auto viewHandle = platform::RegisterWindow(&view);
    auto cam = h.Camera("video.mjpg", true);
    cam->motionEnabled = 1;
    cam->storeAsSent = asSent;
    cam->overlayEnabled = 0;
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
    // The test camera's background is a gradient: the picture is there, not a blank buffer.
    const auto& px = (*record)->image.pixels;
    ASSERT_EQ(px.size(), 160u * 3 * 120);
    EXPECT_NE(*std::min_element(px.begin(), px.end()), *std::max_element(px.begin(), px.end()));
    // The camera's bytes go along with a picture stored as sent (a re-encoded one
    // carries its bytes only when it was saved).
    if (asSent) {
      EXPECT_NE((*record)->jpeg, nullptr);
    }
    EXPECT_EQ(messages[1].id, camera::to_live_view::MotionLevel::kNumber);
    EXPECT_GE(messages[1].wParam, 0);  // motion detection is on: a level, not -1
    platform::UnregisterWindow(viewHandle);
  }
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

TEST(SocThread, SnapshotWorkerReportsNoImageWhenTheCameraIsDownOrRefusesTheLogin) {
  testcam::Options down;
  down.mode = testcam::Mode::Refuse;
  testcam::Options login;
  login.auth = "admin:secret";  // the snapshot address carries no credentials
  for (const auto& o : {down, login}) {
    Harness h(o);
    auto shown = h.FetchSnapshot();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].wParam, 0);
    EXPECT_EQ(shown[0].payload, nullptr);
  }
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

// A listening socket on 127.0.0.1 whose backlog is full: one connection fills a
// backlog of 0, and every later connect waits for an answer that never comes.
class SilentListener {
 public:
  SilentListener() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener_, 0) != 0) return;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ready_ = connect(filler_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && StillSilent(addr);
  }
  ~SilentListener() {
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
  }
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }

 private:
  // A probe connect must stay unanswered, or the trick does not work here.
  static bool StillSilent(const sockaddr_in& addr) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int rc = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    pollfd p{probe, POLLOUT, 0};
    const bool silent = rc < 0 && errno == EINPROGRESS && poll(&p, 1, 200) == 0;
    close(probe);
    return silent;
  }
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
  bool ready_ = false;
};

bool HaveIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

TEST(SocThread, StopIsAnsweredDuringALongFrameDelay) {
  Harness h;
  auto cam = h.Camera("video.mjpg", true);
  cam->frameDelayMs = 20000;  // the first picture waits the whole delay
  h.clock = std::make_shared<platform::ManualClock>();
  h.StartWorker(std::move(cam));
  ASSERT_TRUE(h.clock->WaitForTimer(20000));  // a picture decoded: the wait has begun
  EXPECT_TRUE(h.Saw("S1"));
  // Ended by the stop: its stopped message is there, and the waiting frame was not saved.
  ASSERT_TRUE(h.StopWorker(camera::kStopReasonStop, 2000));
  EXPECT_EQ(h.MainMessages().back(), "X0");
  EXPECT_EQ(h.SavedFrames(), 0u);
}

TEST(SocThread, PushStreamIsPacedByTheFrameDelayOnOneConnection) {
  Harness h;
  auto cam = h.Camera("video.mjpg", true);
  cam->frameDelayMs = 300;
  h.clock = std::make_shared<platform::ManualClock>();
  h.StartWorker(std::move(cam));
  // One frame per delay, however fast the stream comes, and the stream goes on
  // after every wait on the same connection.
  for (size_t n = 1; n <= 4; ++n) {
    ASSERT_TRUE(h.clock->WaitForTimer(300));
    EXPECT_EQ(h.SavedFrames(), n - 1);
    h.clock->Advance(300);
    ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() == n; }, 5000));
  }
  EXPECT_EQ(h.server.ConnectionCount(), 1u);
  EXPECT_EQ(h.events.CountOf(camera::kEventSocketClosed), 0u);
}

TEST(SocThread, SilentAddressNeitherHoldsUpAStopNorOutlastsTheConnectLimit) {
  SilentListener silent;
  if (!silent.ready()) GTEST_SKIP() << "no loopback address that leaves a connect unanswered";
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/image.jpg";
  {
    // The stop arrives while the connect still waits out its 5 s limit.
    Harness h;
    h.clock = std::make_shared<platform::ManualClock>();
    auto cam = h.Camera("image.jpg", false);
    camera::SetText(cam->url, url);
    h.StartWorker(std::move(cam));
    ASSERT_TRUE(h.clock->WaitForTimer(5000));
    h.clock->Advance(4999);
    ASSERT_TRUE(h.StopWorker(camera::kStopReasonStop, 2000));
    EXPECT_EQ(h.MainMessages(), (std::vector<std::string>{"S0", "X0"}));
    EXPECT_EQ(h.events.CountOf(camera::kEventConnectFailed), 0u);
  }
  {
    // Each attempt that runs out of its 5 s is a failed connect, logged once, retried a second later.
    Harness h;
    h.clock = std::make_shared<platform::ManualClock>();
    auto cam = h.Camera("image.jpg", false);
    camera::SetText(cam->url, url);
    h.StartWorker(std::move(cam));
    for (int attempt = 0; attempt < 3; ++attempt) {
      h.Pass(5000);
      ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventConnectFailed) == 1; }, 3000));
      h.Pass(1000);
    }
    EXPECT_EQ(h.events.CountOf(camera::kEventConnectFailed), 1u);
    EXPECT_EQ(h.MainMessages(), (std::vector<std::string>{"S0"}));
  }
}

// A camera that sends its whole push answer, three pictures, in one write and
// then goes quiet with the connection open.
class BurstCamera {
 public:
  BurstCamera() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener_, 1) != 0) return;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n";
    for (int i = 0; i < 3; ++i) {
      media::FrameImage image;
      image.width = 32, image.height = 24, image.bitsPerPixel = 24;
      image.pixels.assign(32 * 24 * 3, uint8_t(40 * i));
      std::vector<uint8_t> jpeg;
      media::EncodeJpeg(image, 75, jpeg);
      answer += "--frame\r\nContent-Type: image/jpeg\r\n\r\n" + std::string(jpeg.begin(), jpeg.end()) + "\r\n";
    }
    server_ = std::thread([this, answer] {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      char request[2048];
      [[maybe_unused]] ssize_t ignored = recv(fd, request, sizeof request, 0);
      ignored = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 10000);  // until the worker hangs up
      close(fd);
    });
  }
  ~BurstCamera() {
    shutdown(listener_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread server_;
};

// Pictures that arrive together are each recorded at once, paced or not, without
// waiting for data that a quiet camera never sends.
TEST(SocThread, PicturesArrivingTogetherAreAllRecordedFromAQuietCamera) {
  for (int32_t delayMs : {0, 200}) {
    BurstCamera camera;
    ASSERT_NE(camera.port(), 0);
    Harness h;
    auto cam = h.Camera("video.mjpg", true);
    camera::SetText(cam->url, "http://127.0.0.1:" + std::to_string(camera.port()) + "/video.mjpg");
    cam->frameDelayMs = delayMs;
    h.StartWorker(std::move(cam));
    EXPECT_TRUE(WaitFor([&] { return h.SavedFrames() == 3; }, 5000)) << "delay " << delayMs << ": " << h.SavedFrames();
    ASSERT_TRUE(h.StopWorker(camera::kStopReasonStop));
  }
}

TEST(SocThread, LongPasswordLogsInAtTheCamera) {
  testcam::Options o;
  o.auth = "admin:" + std::string(100, 'p');
  Harness h(o);
  auto cam = h.Camera("video.mjpg", true);
  camera::SetText(cam->url, "http://" + o.auth + "@127.0.0.1:" + std::to_string(h.server.Port()) + "/video.mjpg");
  h.StartWorker(std::move(cam));
  ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= 2; }, 5000));
  EXPECT_EQ(h.server.ConnectionCount(), 1u);
  EXPECT_EQ(h.events.CountOf(camera::kEventCameraAnsweredError), 0u);
}

TEST(SocThread, PushStreamFromAnIpv6LoopbackCamera) {
  if (!HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  testcam::Options o;
  o.ipv6 = true;
  o.mode = testcam::Mode::Refuse;  // down at first, so the log names the host
  Harness h(o);
  const std::string url = h.server.Url("video.mjpg");
  ASSERT_EQ(url.rfind("http://[::1]:", 0), 0u);
  net::WorkerTiming timing;
  timing.retryMs = 100;
  h.StartWorker(h.Camera("video.mjpg", true), timing);
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventConnectFailed) == 1; }, 5000));
  h.server.SetMode(testcam::Mode::Normal);
  ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= 3; }, 5000));
  EXPECT_EQ(h.server.ConnectionCount(), 1u);
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventReEstablished) == 1; }, 5000));
  for (const auto& e : h.events.Events()) {
    if (e.code == camera::kEventConnectFailed || e.code == camera::kEventReEstablished) {
      EXPECT_EQ(e.argument, "::1");
    }
  }
  const auto log = h.server.RequestLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].rfind("GET /video.mjpg HTTP/1.1\r\nHost: [::1]:" + std::to_string(h.server.Port()) + "\r\n", 0), 0u);
}

TEST(SocThread, UndecodableSnapshotsPauseTheCameraAndAreLoggedOnce) {
  testcam::Options o;
  o.mode = testcam::Mode::Undecodable;
  Harness h(o);
  h.clock = std::make_shared<platform::ManualClock>();
  h.StartWorker(h.Camera("image.jpg", false));  // frameDelayMs 0: only the pause holds it back
  // A request at once and one after each pause of a second, not thousands.
  for (size_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(h.clock->WaitForTimer(1000));
    EXPECT_EQ(h.server.ConnectionCount(), n);
    h.clock->Advance(1000);
  }
  // The exit is the worker's last event: every earlier one has reached the log by then.
  ASSERT_TRUE(h.StopWorker(camera::kStopReasonDiscard));
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventSocketThreadExited) == 1; }, 5000));
  EXPECT_EQ(h.events.CountOf(camera::kEventImageUndecodable), 1u);
  for (const auto& e : h.events.Events()) {
    if (e.code == camera::kEventImageUndecodable) {
      EXPECT_EQ(e.argument, "127.0.0.1");
    }
  }
  EXPECT_EQ(h.MainMessages(), (std::vector<std::string>{"S0"}));  // never "Started"
  EXPECT_EQ(h.SavedFrames(), 0u);
}

TEST(SocThread, UndecodablePushPicturesAreSkippedAndEachOutageLoggedOnce) {
  testcam::Options o;
  o.mode = testcam::Mode::Undecodable;
  Harness h(o);
  h.StartWorker(h.Camera("video.mjpg", true));
  // No pause for a stream: its next picture is taken as it comes.
  ASSERT_TRUE(WaitFor([&] { return h.server.FramesServed() >= 12; }, 5000));
  EXPECT_EQ(h.events.CountOf(camera::kEventImageUndecodable), 1u);
  EXPECT_EQ(h.MainMessages(), (std::vector<std::string>{"S0"}));

  // The first picture that decodes ends the outage, logged once; the next outage is logged again.
  h.server.SetMode(testcam::Mode::Normal);
  ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= 2; }, 5000));
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventReEstablished) == 1; }, 5000));
  h.server.SetMode(testcam::Mode::Undecodable);
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventImageUndecodable) == 2; }, 5000));
  EXPECT_TRUE(WaitFor([&] { return h.MainMessages() == std::vector<std::string>{"S0", "S1", "S0"}; }, 2000))
      << testing::PrintToString(h.MainMessages());
  EXPECT_EQ(h.server.ConnectionCount(), 1u);
}

struct ErrorAnswerRow {
  const char* name;
  testcam::Options options;
  const char* path;
  const char* credentials;  // "" for none
  const char* argument;     // of the one event
};

class ErrorAnswer : public testing::TestWithParam<ErrorAnswerRow> {};

TEST_P(ErrorAnswer, IsLoggedOnceNeverStartsAndWaitsBeforeTheNextTry) {
  const ErrorAnswerRow& row = GetParam();
  Harness h(row.options);
  auto cam = h.Camera(row.path, false);
  if (*row.credentials)
    camera::SetText(cam->url, "http://" + std::string(row.credentials) + "@127.0.0.1:" +
                                  std::to_string(h.server.Port()) + "/" + row.path);
  h.clock = std::make_shared<platform::ManualClock>();
  net::WorkerTiming timing;
  timing.watchdogMs = 60000;  // not the 10 s of the wait after an error answer, so the two cannot be confused
  h.StartWorker(std::move(cam), timing);
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventCameraAnsweredError) == 1; }, 5000));
  // Ten seconds after each error answer, not the one second of other failures.
  for (size_t n = 1; n <= 2; ++n) {
    ASSERT_TRUE(h.clock->WaitForTimer(10000));
    EXPECT_EQ(h.server.RequestLog().size(), n);
    h.clock->Advance(9999);
    EXPECT_TRUE(h.clock->WaitForTimer(1));  // still waiting
    EXPECT_EQ(h.server.RequestLog().size(), n);
    h.clock->Advance(1);
    ASSERT_TRUE(h.server.WaitForRequests(n + 1, 3000));
  }
  EXPECT_EQ(h.events.CountOf(camera::kEventCameraAnsweredError), 1u);  // one per outage
  for (const auto& e : h.events.Events()) {
    if (e.code == camera::kEventCameraAnsweredError) {
      EXPECT_EQ(e.argument, row.argument);
    }
  }
  EXPECT_EQ(h.MainMessages(), (std::vector<std::string>{"S0"}));  // never "Started"
}

testcam::Options WithAuth(const char* auth) {
  testcam::Options o;
  o.auth = auth;
  return o;
}
testcam::Options WithPage(int status) {
  testcam::Options o;
  o.mode = testcam::Mode::HtmlError;
  o.htmlStatus = status;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    SocThread, ErrorAnswer,
    testing::Values(
        ErrorAnswerRow{"WrongPassword", WithAuth("admin:secret"), "video.mjpg", "admin:guess",
                       "127.0.0.1 (HTTP/1.1 401 Unauthorized)"},
        ErrorAnswerRow{"UnknownPath", testcam::Options{}, "nothing.jpg", "", "127.0.0.1 (HTTP/1.1 404 Not Found)"},
        ErrorAnswerRow{"ServerError", WithPage(500), "image.jpg", "", "127.0.0.1 (HTTP/1.1 500 Internal Server Error)"}),
    [](const testing::TestParamInfo<ErrorAnswerRow>& info) { return std::string(info.param.name); });

// One outage of a push camera per fault: the camera restarts into the fault, so
// the running stream ends and every reconnect meets the fault until the camera is
// well again. However many reconnects the fault costs, the log holds the outage's
// first failure and, once a picture decodes again, one "ReEstablished" line.
struct OutageRow {
  const char* name;
  testcam::Mode mode;
  // The failure logged when the worker starts while the camera is in the fault;
  // -1: not started that way (a stall is silent; garbage from the start ends the worker).
  int32_t atStart;
};

class Outage : public testing::TestWithParam<OutageRow> {};

TEST_P(Outage, LogsItsFirstFailureAndItsEndOnce) {
  const OutageRow& row = GetParam();
  testcam::Options o;
  if (row.atStart >= 0) o.mode = row.mode;
  Harness h(o);
  net::WorkerTiming timing;
  timing.retryMs = 100;
  timing.errorRetryMs = 100;
  timing.watchdogMs = 1000;  // long enough for a buffer to fill, short enough for a few stalls
  h.countingClock = std::make_shared<CountingClock>();
  h.StartWorker(h.Camera("video.mjpg", true), timing);

  // Several reconnects within the current fault (refused attempts leave no trace at the camera).
  auto reconnectsWithinTheFault = [&] {
    if (row.mode == testcam::Mode::Refuse) {
      const size_t before = h.countingClock->TimersOf(timing.retryMs);
      ASSERT_TRUE(WaitFor([&] { return h.countingClock->TimersOf(timing.retryMs) >= before + 4; }, 20000));
    } else
      ASSERT_TRUE(h.server.WaitForConnections(h.server.ConnectionCount() + 3, 20000));
  };
  auto recovers = [&](size_t recoveries) {
    const size_t saved = h.SavedFrames();
    h.server.SetMode(testcam::Mode::Normal);
    ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= saved + 5; }, 15000));
    ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventReEstablished) >= recoveries; }, 5000));
  };

  std::vector<int32_t> expected;
  if (row.atStart >= 0) {
    ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(row.atStart) == 1; }, 10000));
    reconnectsWithinTheFault();
    recovers(1);
    expected = {row.atStart, camera::kEventReEstablished};
  } else {
    ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= 3; }, 10000));
  }
  h.server.SetMode(row.mode);
  h.server.DropConnections();
  // The dropped connection is logged: one more "closed" than the first outage logged.
  const size_t closedBefore = size_t(std::count(expected.begin(), expected.end(), camera::kEventSocketClosed));
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventSocketClosed) == closedBefore + 1; }, 10000));
  reconnectsWithinTheFault();
  recovers(expected.size() / 2 + 1);
  expected.insert(expected.end(), {camera::kEventSocketClosed, camera::kEventReEstablished});
  ASSERT_TRUE(h.StopWorker());
  ASSERT_TRUE(WaitFor([&] { return h.events.CountOf(camera::kEventSocketThreadExited) == 1; }, 5000));

  std::vector<int32_t> logged;  // every event but the thread's start and exit, in order
  for (const auto& e : h.events.Events()) {
    if (e.code == camera::kEventSocketThreadStarted || e.code == camera::kEventSocketThreadExited) continue;
    logged.push_back(e.code);
    if (e.code == camera::kEventReEstablished)
      EXPECT_EQ(e.argument, "127.0.0.1");
    else
      EXPECT_EQ(e.argument.rfind("127.0.0.1", 0), 0u) << e.argument;
  }
  EXPECT_EQ(logged, expected);
}

INSTANTIATE_TEST_SUITE_P(
    SocThread, Outage,
    testing::Values(OutageRow{"Refuse", testcam::Mode::Refuse, camera::kEventConnectFailed},
                    OutageRow{"CloseMidFrame", testcam::Mode::CloseMidFrame, camera::kEventSocketClosed},
                    OutageRow{"HtmlError", testcam::Mode::HtmlError, camera::kEventCameraAnsweredError},
                    OutageRow{"Stall", testcam::Mode::Stall, -1},
                    OutageRow{"Garbage", testcam::Mode::Garbage, -1},
                    OutageRow{"Oversized", testcam::Mode::Oversized, -1}),
    [](const testing::TestParamInfo<OutageRow>& info) { return std::string(info.param.name); });

TEST(SocThread, SavedFramesAreReportedToTheMainWindowAtMostOnceASecond) {
  Harness h;
  h.StartWorker(h.Camera("video.mjpg", true));
  ASSERT_TRUE(WaitFor([&] { h.MainMessages(); return !h.health.empty(); }, 5000));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return h.SavedFrames() >= 30; }, 5000));
  ASSERT_TRUE(h.StopWorker());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  h.MainMessages();
  // Right after the first saved frame, then at most once a second.
  EXPECT_EQ(h.health.front().framesSaved, 1);
  EXPECT_LE(h.health.size(), size_t(seconds + 2));
  const auto& last = h.health.back();
  EXPECT_GT(last.framesSaved, 0);
  EXPECT_LE(last.framesSaved, int64_t(h.SavedFrames()));
  EXPECT_EQ(last.currentFile, h.dir.Path("rec/video.mjpg"));
  EXPECT_LE(std::abs(last.lastSavedTime - int64_t(std::time(nullptr))), 10);
}

TEST(EventTexts, OutageEventsHaveTheirTexts) {
  EXPECT_STREQ(camera::EventText(camera::kEventSocketClosed), "Socket Error or socket may have been remotely closed, Server:");
  EXPECT_STREQ(camera::EventText(camera::kEventImageUndecodable), "Image could not be decoded, Server:");
  EXPECT_STREQ(camera::EventText(camera::kEventCameraAnsweredError), "Camera answered with an error, Server:");
  EXPECT_STREQ(camera::EventText(camera::kEventFtpDownloadFailed), "FTP download failed, Server:");
  EXPECT_STREQ(camera::EventText(camera::kEventCommandKilled + 1), "");
  EXPECT_STREQ(camera::EventText(-1), "");
}

}  // namespace
