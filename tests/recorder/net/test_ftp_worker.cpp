// FTP polling of the network worker against a local FTP server (pyftpdlib on 127.0.0.1).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "recorder/camera/camera_record.h"
#include "media/mjpg.h"
#include "recorder/net/camera_url.h"
#include "recorder/net/ftp_fetch.h"
#include "recorder/net/soc_thread.h"
#include "tests/recorder/net/worker_test_support.h"
#include "tools/testcam/testcam_server.h"
#include "recorder/camera/messages.h"

using namespace recorder;

namespace {

using worker_test::EventSink;
using worker_test::WaitFor;

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool CanConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

// A pyftpdlib server on 127.0.0.1 serving one folder to user "cam" with password "pw".
// Refused logins are answered at once (pyftpdlib waits 3 s by default).
class FtpServer {
 public:
  explicit FtpServer(const std::string& root) : port_(FreePort()) {
    static const char kScript[] =
        "import sys\n"
        "from pyftpdlib.authorizers import DummyAuthorizer\n"
        "from pyftpdlib.handlers import FTPHandler\n"
        "from pyftpdlib.servers import FTPServer\n"
        "users = DummyAuthorizer()\n"
        "users.add_user('cam', 'pw', sys.argv[2], perm='elr')\n"
        "FTPHandler.authorizer = users\n"
        "FTPHandler.auth_failed_timeout = 0\n"
        "FTPServer(('127.0.0.1', int(sys.argv[1])), FTPHandler).serve_forever()\n";
    pid_ = fork();
    if (pid_ == 0) {
      const std::string port = std::to_string(port_);
      execl("/usr/bin/python3", "python3", "-c", kScript, port.c_str(), root.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ready_ = WaitFor([this] { return CanConnect(port_); }, 10000);
  }
  ~FtpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

std::vector<uint8_t> SampleJpeg() {
  testcam::Options o;
  o.width = 160;
  o.height = 120;
  testcam::Server cam(o);
  EXPECT_TRUE(cam.Start());
  auto jpeg = cam.Frames().at(0);
  cam.Stop();
  return jpeg;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Collects what an FTP worker tells the main window and the log.
struct FtpWorkerRun {
  EventSink events;
  platform::CollectingWindowTarget main;
  platform::WindowHandle window = platform::RegisterWindow(&main);
  platform::ThreadHandlePtr worker;
  std::vector<intptr_t> statuses;
  bool stopped = false;  // the stopped message arrived
  // The worker's clock: its waits last until the test moves it on.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  // Waits for the worker to wait exactly ms, then lets that time pass.
  void Pass(uint32_t ms) {
    ASSERT_TRUE(clock->WaitForTimer(ms)) << "no wait of " << ms << " ms";
    clock->Advance(ms);
  }

  ~FtpWorkerRun() {
    if (worker) {
      platform::Post<camera::to_worker::ThreadStop>(worker->Id(), camera::kStopReasonDiscard);
      EXPECT_TRUE(worker->Wait(10000));
    }
    platform::UnregisterWindow(window);
  }
  void Start(const std::string& url, const std::string& savePath, int frameDelayMs, net::WorkerTiming timing = {}) {
    auto cam = camera::CreateDefaultCamera();
    camera::SetText(cam->url, url);
    camera::SetText(cam->savePath, savePath);
    cam->motionEnabled = 0;
    cam->frameDelayMs = frameDelayMs;
    worker::WorkerParams params;
    params.record = std::move(cam);
    params.logThread = events.Id();
    params.mainWindow = window;
    params.clock = clock;
    worker = net::CSocThread::Start(std::move(params), timing);
    ASSERT_TRUE(worker);
  }
  // Posts a stop and waits a bounded time for the worker to end.
  bool Stop(int timeoutMs) {
    platform::Post<camera::to_worker::ThreadStop>(worker->Id(), camera::kStopReasonStop);
    if (!worker->Wait(timeoutMs)) return false;
    worker.reset();
    return true;
  }
  const std::vector<intptr_t>& Statuses() {
    for (auto& m : main.TakeAll()) {
      if (platform::Is<camera::to_main_window::CamStatus>(m)) statuses.push_back(m.lParam);
      if (platform::Is<camera::to_main_window::CamStopped>(m)) stopped = true;
    }
    return statuses;
  }
};

size_t SavedFrames(const std::string& path) {
  std::vector<media::mjpg::FrameSpan> frames;
  media::mjpg::ReadAllFrames(path, frames);
  return frames.size();
}

TEST(FtpWorker, DownloadsAndPollsAfterAMissingFileWithOneEvent) {
  test_support::ScopedTempDir root{"ftp"};
  test_support::ScopedTempDir rec{"ftp"};
  FtpServer server(root.Path());
  if (!server.ready()) GTEST_SKIP() << "pyftpdlib could not be started";
  const auto jpeg = SampleJpeg();

  // One download: the whole file, byte for byte; a missing file fails.
  net::CameraAddress address = net::ParseCameraUrl("ftp://cam:pw@127.0.0.1:" + std::to_string(server.port()) + "/snap.jpg");
  std::vector<uint8_t> got;
  EXPECT_FALSE(net::FtpDownload(address, got));
  WriteFile(root.Path("snap.jpg"), jpeg);
  ASSERT_TRUE(net::FtpDownload(address, got));
  EXPECT_EQ(got, jpeg);
  address.password = "wrong";
  EXPECT_FALSE(net::FtpDownload(address, got));
  std::remove(root.Path("snap.jpg").c_str());

  // The worker: a missing file is one outage, logged once, then frames arrive
  // paced by the frame delay.
  FtpWorkerRun run;
  run.Start("ftp://cam:pw@127.0.0.1:" + std::to_string(server.port()) + "/snap.jpg", rec.Path("video.mjpg"), 200);
  ASSERT_TRUE(WaitFor([&] { return run.events.CountOf(camera::kEventFtpDownloadFailed) == 1; }, 5000));
  for (int poll = 0; poll < 2; ++poll) run.Pass(1000);  // more failed polls, a second apart
  ASSERT_TRUE(run.clock->WaitForTimer(1000));
  WriteFile(root.Path("snap.jpg"), jpeg);
  run.clock->Advance(1000);
  for (size_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(WaitFor([&] { return SavedFrames(rec.Path("video.mjpg")) == n; }, 15000));
    run.Pass(200);  // the frame delay, from the start of the download
  }
  ASSERT_TRUE(run.Stop(15000));
  EXPECT_TRUE(WaitFor([&] { return run.events.CountOf(camera::kEventSocketThreadExited) == 1; }, 5000));
  // The outage: its failure, then its end once the first picture decoded.
  std::vector<int32_t> outage;
  for (const auto& e : run.events.Events()) {
    if (e.code == camera::kEventFtpDownloadFailed) {
      outage.push_back(e.code);
      EXPECT_EQ(e.argument.rfind("127.0.0.1 ", 0), 0u) << e.argument;
      EXPECT_GT(e.argument.size(), 10u) << "no reason given";
    } else if (e.code == camera::kEventReEstablished) {
      outage.push_back(e.code);
      EXPECT_EQ(e.argument, "127.0.0.1");
    } else {
      EXPECT_TRUE(e.code == camera::kEventSocketThreadStarted || e.code == camera::kEventSocketThreadExited)
          << "unexpected event " << e.code << " " << e.argument;
    }
  }
  EXPECT_EQ(outage, (std::vector<int32_t>{camera::kEventFtpDownloadFailed, camera::kEventReEstablished}));
  // "Started" once the first picture decoded.
  EXPECT_EQ(run.Statuses(), (std::vector<intptr_t>{camera::kStatusConnecting, camera::kStatusStarted}));
}

TEST(FtpWorker, WrongPasswordIsLoggedOnceAndNeverStarts) {
  test_support::ScopedTempDir root{"ftp"};
  test_support::ScopedTempDir rec{"ftp"};
  FtpServer server(root.Path());
  if (!server.ready()) GTEST_SKIP() << "pyftpdlib could not be started";
  WriteFile(root.Path("snap.jpg"), SampleJpeg());
  FtpWorkerRun run;
  run.Start("ftp://cam:guess@127.0.0.1:" + std::to_string(server.port()) + "/snap.jpg", rec.Path("video.mjpg"), 0);
  ASSERT_TRUE(WaitFor([&] { return run.events.CountOf(camera::kEventFtpDownloadFailed) == 1; }, 5000));
  for (int login = 0; login < 3; ++login) run.Pass(1000);  // several more refused logins
  ASSERT_TRUE(run.clock->WaitForTimer(1000));
  EXPECT_EQ(run.events.CountOf(camera::kEventFtpDownloadFailed), 1u);
  for (const auto& e : run.events.Events()) {
    if (e.code == camera::kEventFtpDownloadFailed) {
      EXPECT_EQ(e.argument, "127.0.0.1 Login denied (reply 530)");
    }
  }
  EXPECT_EQ(run.Statuses(), (std::vector<intptr_t>{camera::kStatusConnecting}));
}

// Names that mean something in a URL are parts of the file name, and the transfer stays binary.
TEST(FtpWorker, AwkwardFileNamesAreFetchedByteExact) {
  test_support::ScopedTempDir root{"ftp"};
  FtpServer server(root.Path());
  if (!server.ready()) GTEST_SKIP() << "pyftpdlib could not be started";
  // Every byte value, lone LF and CR LF among them: a text-mode transfer changes them.
  auto content = [](const std::string& name) {
    std::vector<uint8_t> bytes(name.begin(), name.end());
    for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<uint8_t>(i));
    return bytes;
  };
  std::filesystem::create_directories(root.Path("sub dir"));
  // Decoys: what a decoded, cut or typed name would fetch instead.
  for (const char* decoy : {"aA.jpg", "x", "q", "t", "sub dir/x"}) WriteFile(root.Path(decoy), content("decoy"));
  const char* names[] = {"a%41.jpg", "x#y.jpg", "q?.jpg", "t;type=a.jpg", "sub dir/x#y.jpg", "%2e%2E.jpg"};
  for (const char* name : names) WriteFile(root.Path(name), content(name));

  const std::string base = "ftp://cam:pw@127.0.0.1:" + std::to_string(server.port()) + "/";
  for (const char* name : names) {
    std::vector<uint8_t> got;
    std::string error;
    EXPECT_TRUE(net::FtpDownload(net::ParseCameraUrl(base + name), got, {}, &error)) << name << ": " << error;
    EXPECT_EQ(got, content(name)) << name;
  }
  // No file name: a folder listing is no picture.
  for (const std::string path : {"", "sub dir/"}) {
    std::vector<uint8_t> got{1, 2, 3};
    std::string error;
    EXPECT_FALSE(net::FtpDownload(net::ParseCameraUrl(base + path), got, {}, &error)) << path;
    EXPECT_TRUE(got.empty()) << path;
    EXPECT_EQ(error, "no file name") << path;
  }
}

// An FTP server on 127.0.0.1 that never gets past its greeting: it sends one byte
// of a never-ending "220-" reply every 50 ms to every client.
class DripServer {
 public:
  DripServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    listen(fd_, 16);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~DripServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void Run() {
    static const char kText[] = "220-still starting\r\n";
    std::vector<int> clients;
    for (size_t k = 0; !stop_; ++k) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) clients.push_back(c), ++connections_;
      }
      for (int c : clients) send(c, &kText[k % (sizeof kText - 1)], 1, MSG_NOSIGNAL);
    }
    for (int c : clients) close(c);
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(FtpWorker, SlowDownloadYieldsToAStopAndToTheOverallLimit) {
  test_support::ScopedTempDir rec{"ftp"};
  DripServer drip;
  const std::string url = "ftp://cam:pw@127.0.0.1:" + std::to_string(drip.port()) + "/snap.jpg";
  {
    // The stop arrives while the download still drips, short of its 20 s limit.
    FtpWorkerRun run;
    run.Start(url, rec.Path("video.mjpg"), 0);
    ASSERT_TRUE(WaitFor([&] { return drip.connections() >= 1; }, 5000));
    run.clock->Advance(19999);
    ASSERT_TRUE(run.Stop(2000));
    run.Statuses();
    EXPECT_TRUE(run.stopped);
    EXPECT_EQ(run.events.CountOf(camera::kEventFtpDownloadFailed), 0u);  // abandoned, not failed
  }
  {
    // After 20 s the dripping download fails for time, once per outage, and is retried a second later.
    FtpWorkerRun run;
    const int before = drip.connections();
    run.Start(url, rec.Path("video.mjpg"), 0);
    for (int attempt = 1; attempt <= 2; ++attempt) {
      ASSERT_TRUE(WaitFor([&] { return drip.connections() == before + attempt; }, 5000));
      run.clock->Advance(20000);
      run.Pass(1000);
    }
    ASSERT_TRUE(WaitFor([&] { return drip.connections() == before + 3; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return run.events.CountOf(camera::kEventFtpDownloadFailed) == 1; }, 2000));
    for (const auto& e : run.events.Events()) {
      if (e.code == camera::kEventFtpDownloadFailed) {
        EXPECT_EQ(e.argument, "127.0.0.1 Timeout was reached");
      }
    }
  }
}

}  // namespace
