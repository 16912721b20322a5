// The RTSP reader against GStreamer's RTSP server (tools/rtspcam) and against
// servers that misbehave, all on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "media/jpeg_codec.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "recorder/net/rtsp_reader.h"
#include "tools/rtspcam/rtspcam_process.h"
#include "tests/recorder/net/rtsp_test_support.h"

using namespace recorder::net;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

int LoopbackListener(uint16_t* port, int backlog = 8) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Listens and never accepts: the kernel completes the handshake, nobody answers.
struct SilentServer {
  uint16_t port = 0;
  int fd = LoopbackListener(&port);
  ~SilentServer() { close(fd); }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/stream"; }
};

// Its accept queue is full, so a new connect is never answered: the handshake itself hangs.
struct FullServer {
  uint16_t port = 0;
  int fd = LoopbackListener(&port, 0);
  std::vector<int> fillers;
  FullServer() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    for (int i = 0; i < 4; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers.push_back(c);
    }
  }
  ~FullServer() {
    for (int c : fillers) close(c);
    close(fd);
  }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/stream"; }
};

// Accepts, then answers every request with random bytes until the client goes.
struct JunkServer {
  uint16_t port = 0;
  int fd = LoopbackListener(&port);
  std::atomic<bool> done{false};
  std::thread thread{[this] { Run(); }};
  ~JunkServer() {
    done = true;
    thread.join();
    close(fd);
  }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/stream"; }
  void Run() {
    std::mt19937 random(7);
    std::vector<int> clients;
    while (!done) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) clients.push_back(c);
      }
      for (int c : clients) {
        char junk[65536];
        for (char& b : junk) b = static_cast<char>(random());
        send(c, junk, sizeof junk, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
    for (int c : clients) close(c);
  }
};

uint16_t RefusingPort() {
  uint16_t port = 0;
  close(LoopbackListener(&port));
  return port;
}

// A clock that moves only when the test says so; read by the reader's thread.
struct ManualClock {
  std::atomic<int64_t> ms{1'000'000};
  void Advance(int64_t by) { ms += by; }
  std::function<SteadyClock::time_point()> Fn() {
    return [this] { return SteadyClock::time_point(std::chrono::milliseconds(ms.load())); };
  }
};

// Runs `call` on a thread of its own and tells whether it has returned.
template <typename F>
struct Background {
  std::packaged_task<RtspResult()> task;
  std::future<RtspResult> result;
  std::thread thread;
  explicit Background(F f) : task(std::move(f)), result(task.get_future()), thread(std::ref(task)) {}
  ~Background() { thread.join(); }
  bool Returned(std::chrono::milliseconds within) { return result.wait_for(within) == std::future_status::ready; }
};

RtspResult ReadPictures(RtspReader& reader, int count, RtspPicture& picture) {
  for (int i = 0; i < count; ++i) {
    RtspResult r = reader.ReadPicture(picture);
    if (!r.Ok()) return r;
  }
  return {};
}

}  // namespace

namespace recorder::net {
std::ostream& operator<<(std::ostream& os, const RtspResult& r) {
  return os << RtspFailureName(r.failure) << " (" << r.rtspStatus << ") " << r.text;
}
}  // namespace recorder::net

TEST(RtspReader, DecodesEachCodecOverEachTransport) {
  SKIP_WITHOUT_RTSP_CAMERA();
  struct Row {
    const char* codec;
    int width, height;
    RtspTransport transport;
    bool keyFramesOnly;
    const char* decoder;
    bool keyFramesFromThird = false;  // SetKeyFramesOnly after two pictures
  } rows[] = {
      {"h264", 320, 240, RtspTransport::Tcp, false, "h264"},
      {"h265", 352, 288, RtspTransport::Tcp, false, "hevc"},
      {"mjpeg", 320, 240, RtspTransport::Tcp, false, "mjpeg"},
      {"h264", 320, 240, RtspTransport::Udp, false, "h264"},
      {"h264", 320, 240, RtspTransport::Tcp, true, "h264"},
      {"h265", 352, 288, RtspTransport::Tcp, false, "hevc", true},
  };
  PictureConverter converter;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.codec) + (row.transport == RtspTransport::Udp ? " udp" : " tcp") +
                 (row.keyFramesOnly ? " key frames only" : "") + (row.keyFramesFromThird ? " key frames later" : ""));
    rtspcam::Config config;
    config.codec = row.codec;
    config.width = row.width;
    config.height = row.height;
    config.fps = 20;
    config.keyInterval = 5;
    rtspcam::Process camera(config);
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;

    RtspReader reader;
    RtspOptions options;
    options.transport = row.transport;
    options.keyFramesOnly = row.keyFramesOnly;
    RtspResult opened = reader.Open(camera.Url(), options);
    ASSERT_TRUE(opened.Ok()) << opened;
    EXPECT_EQ(reader.CodecName(), row.decoder);

    int64_t lastPts = -1;
    for (int i = 0; i < 6; ++i) {
      if (row.keyFramesFromThird && i == 2) reader.SetKeyFramesOnly(true);
      RtspPicture picture;
      RtspResult r = reader.ReadPicture(picture);
      ASSERT_TRUE(r.Ok()) << r;
      EXPECT_EQ(picture.width, row.width);
      EXPECT_EQ(picture.height, row.height);
      EXPECT_GT(picture.ptsUs, lastPts);
      lastPts = picture.ptsUs;
      if (row.keyFramesOnly || (row.keyFramesFromThird && i >= 2)) {
        EXPECT_TRUE(picture.keyFrame) << "picture " << i;
      }
      // The test picture is a white ball on black: both must be there.
      int dark = 0, bright = 0;
      for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
          const uint8_t v = picture.planes[0][y * picture.strides[0] + x];
          dark += v < 40;
          bright += v > 200;
        }
      EXPECT_GT(dark, picture.width * picture.height / 2);
      EXPECT_GT(bright, 50);
      media::FrameImage image;
      ASSERT_TRUE(converter.ToFrameImage(picture, image));
      EXPECT_EQ(image.Size(), size_t(row.width) * row.height * 3);
      EXPECT_TRUE(image.Valid());
    }
    // Key frames only: one picture per five frames, so the stream ran about 5 x 6 frames.
    if (row.keyFramesOnly) {
      EXPECT_GE(reader.Stats().packets, 20u);
    }
    if (row.keyFramesFromThird) {
      EXPECT_GE(reader.Stats().packets, 15u);
    }
    EXPECT_EQ(reader.Stats().pictures, 6u);
    EXPECT_EQ(reader.Stats().decodeErrors, 0u);
  }
}

TEST(RtspReader, LogsInWithBasicAndDigestAndReportsARefusal) {
  SKIP_WITHOUT_RTSP_CAMERA();
  struct Row {
    const char* auth;
    const char* user;
    const char* password;
    RtspFailure failure;
    int status;
  } rows[] = {
      {"basic", "admin", "s3cret", RtspFailure::None, 0},
      {"basic", "admin", "wrong", RtspFailure::AuthRefused, 401},
      {"basic", "", "", RtspFailure::AuthRefused, 401},
      {"digest", "admin", "s3cret", RtspFailure::None, 0},
      {"digest", "admin", "wrong", RtspFailure::AuthRefused, 401},
      {"digest", "other", "s3cret", RtspFailure::AuthRefused, 401},
  };
  for (const char* auth : {"basic", "digest"}) {
    rtspcam::Config config;
    config.user = "admin";
    config.password = "s3cret";
    config.auth = auth;
    rtspcam::Process camera(config);
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    for (const Row& row : rows) {
      if (std::string(row.auth) != auth) continue;
      SCOPED_TRACE(std::string(auth) + " " + row.user + ":" + row.password);
      RtspReader reader;
      RtspResult r = reader.Open(camera.Url(row.user, row.password));
      EXPECT_EQ(r.failure, row.failure) << r;
      EXPECT_EQ(r.rtspStatus, row.status);
      EXPECT_EQ(r.text.find(row.password[0] ? row.password : "\x01"), std::string::npos);
      RtspPicture picture;
      if (row.failure == RtspFailure::None) {
        RtspResult read = reader.ReadPicture(picture);
        EXPECT_TRUE(read.Ok()) << read;
      } else {
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_FALSE(reader.ReadPicture(picture).Ok());
        EXPECT_EQ(reader.Stats().pictures, 0u);
      }
    }
  }
}

TEST(RtspReader, BadAddressesAndServersFailClearly) {
  SKIP_WITHOUT_RTSP_CAMERA();
  rtspcam::Process camera({});
  std::string error;
  ASSERT_TRUE(camera.Start(&error)) << error;
  SilentServer silent;
  JunkServer junk;
  const std::string refused = "rtsp://127.0.0.1:" + std::to_string(RefusingPort()) + "/stream";
  const std::string wrongPath = "rtsp://127.0.0.1:" + std::to_string(camera.Port()) + "/nothing";
  struct Row {
    std::string name, url;
    int connectTimeoutMs;
    RtspFailure failure;
    int status;
    // Junk ends when FFmpeg meets a blank line in it, else the connect deadline ends it.
    RtspFailure orElse = RtspFailure::None;
  } rows[] = {
      {"refused port", refused, 5000, RtspFailure::ConnectFailed, 0},
      {"wrong path", wrongPath, 5000, RtspFailure::Other, 404},
      {"junk answers", junk.Url(), 2000, RtspFailure::Other, 0, RtspFailure::ConnectFailed},
      {"silent server", silent.Url(), 300, RtspFailure::ConnectFailed, 0},
      {"http address", "http://127.0.0.1:" + std::to_string(camera.Port()) + "/stream", 5000, RtspFailure::Other, 0},
      {"file address", "file:///etc/passwd", 5000, RtspFailure::Other, 0},
      {"header smuggled in", camera.Url() + "\r\nX-Evil: 1", 5000, RtspFailure::Other, 0},
      {"no host", "rtsp:///stream", 5000, RtspFailure::Other, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RtspReader reader;
    RtspOptions options;
    options.connectTimeoutMs = row.connectTimeoutMs;
    const auto start = SteadyClock::now();
    RtspResult r = reader.Open(row.url, options);
    if (r.failure != row.orElse) {
      EXPECT_EQ(r.failure, row.failure) << r;
    }
    EXPECT_EQ(r.rtspStatus, row.status);
    EXPECT_FALSE(r.text.empty());
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(row.connectTimeoutMs + 1500));
  }
}

TEST(RtspReader, StopAnswersWithinHalfASecondInEveryState) {
  SKIP_WITHOUT_RTSP_CAMERA();
  enum class State {
    HandshakeUnanswered,
    ConnectingToSilentServer,
    LoggingInToPausedCamera,
    Reading,
    ReadingFromPausedCamera
  };
  struct Row {
    const char* name;
    State state;
    bool byStopCheck;  // the worker's queue peek rather than RequestStop()
  } rows[] = {
      {"connecting, handshake unanswered", State::HandshakeUnanswered, false},
      {"connecting, silent server", State::ConnectingToSilentServer, false},
      {"connecting, silent server, stop check", State::ConnectingToSilentServer, true},
      {"logging in, camera paused", State::LoggingInToPausedCamera, false},
      {"reading", State::Reading, true},
      {"reading, camera paused", State::ReadingFromPausedCamera, false},
      {"reading, camera paused, stop check", State::ReadingFromPausedCamera, true},
  };
  rtspcam::Config config;
  config.user = "admin";
  config.password = "s3cret";
  config.auth = "digest";
  rtspcam::Process camera(config);
  std::string error;
  ASSERT_TRUE(camera.Start(&error)) << error;
  SilentServer silent;
  FullServer full;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RtspReader reader;
    std::atomic<bool> stopFlag{false};
    RtspOptions options;
    options.stopRequested = [&] { return stopFlag.load(); };
    const std::string url = camera.Url("admin", "s3cret");
    if (row.state == State::Reading || row.state == State::ReadingFromPausedCamera) {
      RtspResult opened = reader.Open(url, options);
      ASSERT_TRUE(opened.Ok()) << opened;
      RtspPicture picture;
      ASSERT_TRUE(reader.ReadPicture(picture).Ok());
    }
    if (row.state == State::ReadingFromPausedCamera || row.state == State::LoggingInToPausedCamera) camera.Pause();
    auto call = [&]() -> RtspResult {
      if (row.state == State::HandshakeUnanswered) return reader.Open(full.Url(), options);
      if (row.state == State::ConnectingToSilentServer) return reader.Open(silent.Url(), options);
      if (row.state == State::LoggingInToPausedCamera) return reader.Open(url, options);
      RtspPicture picture;
      for (;;) {
        RtspResult r = reader.ReadPicture(picture);
        if (!r.Ok()) return r;
      }
    };
    Background<decltype(call)> background(call);
    EXPECT_FALSE(background.Returned(400ms)) << "returned before the stop";
    const auto stopAt = SteadyClock::now();
    if (row.byStopCheck) stopFlag = true;
    else reader.RequestStop();
    ASSERT_TRUE(background.Returned(2000ms));
    EXPECT_LT(SteadyClock::now() - stopAt, 500ms);
    EXPECT_EQ(background.result.get().failure, RtspFailure::Stopped);
    camera.Resume();
  }
}

TEST(RtspReader, DeadlinesRunOnTheCallersClock) {
  SKIP_WITHOUT_RTSP_CAMERA();
  struct Row {
    const char* name;
    bool reading;  // else opening against a server that never answers
    int64_t limitMs;
    RtspFailure failure;
  } rows[] = {
      {"no answer to the connect", false, 5000, RtspFailure::ConnectFailed},
      {"no picture while reading", true, 10000, RtspFailure::NoPicture},
  };
  rtspcam::Process camera({});
  std::string error;
  ASSERT_TRUE(camera.Start(&error)) << error;
  SilentServer silent;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManualClock clock;
    RtspReader reader;
    RtspOptions options;
    options.clock = clock.Fn();
    if (row.reading) {
      RtspResult opened = reader.Open(camera.Url(), options);
      ASSERT_TRUE(opened.Ok()) << opened;
      RtspPicture picture;
      ASSERT_TRUE(reader.ReadPicture(picture).Ok());
      camera.Pause();
    }
    auto call = [&]() -> RtspResult {
      if (!row.reading) return reader.Open(silent.Url(), options);
      RtspPicture picture;
      for (;;) {
        RtspResult r = reader.ReadPicture(picture);
        if (!r.Ok()) return r;
      }
    };
    Background<decltype(call)> background(call);
    // Let the reader take what was already on its way, then move time on.
    EXPECT_FALSE(background.Returned(300ms));
    clock.Advance(row.limitMs - 100);
    EXPECT_FALSE(background.Returned(500ms)) << "gave up before its time";
    clock.Advance(100);
    ASSERT_TRUE(background.Returned(1000ms));
    EXPECT_EQ(background.result.get().failure, row.failure);
    camera.Resume();
  }
}

TEST(RtspReader, ServerStoppedEndsTheStreamAndARestartServesAgain) {
  SKIP_WITHOUT_RTSP_CAMERA();
  for (RtspTransport transport : {RtspTransport::Tcp, RtspTransport::Udp}) {
    SCOPED_TRACE(transport == RtspTransport::Tcp ? "tcp" : "udp");
    rtspcam::Process camera({});
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    RtspReader reader;
    RtspOptions options;
    options.transport = transport;
    RtspResult opened = reader.Open(camera.Url(), options);
    ASSERT_TRUE(opened.Ok()) << opened;
    RtspPicture picture;
    RtspResult r = ReadPictures(reader, 3, picture);
    ASSERT_TRUE(r.Ok()) << r;

    camera.Stop();
    const auto stoppedAt = SteadyClock::now();
    do r = reader.ReadPicture(picture);
    while (r.Ok());
    EXPECT_TRUE(r.failure == RtspFailure::StreamEnded || r.failure == RtspFailure::NoPicture) << r;
    EXPECT_LT(SteadyClock::now() - stoppedAt, 3s) << "the end was noticed late";
    EXPECT_FALSE(reader.IsOpen());
    // While the camera is down a new open is refused.
    EXPECT_EQ(reader.Open(camera.Url(), options).failure, RtspFailure::ConnectFailed);

    ASSERT_TRUE(camera.Start(&error)) << error;
    opened = reader.Open(camera.Url(), options);
    ASSERT_TRUE(opened.Ok()) << opened;
    r = ReadPictures(reader, 3, picture);
    EXPECT_TRUE(r.Ok()) << r;
  }
}

// Colours and row order of the 24-bit frame image, from hand-made planes whose
// top half holds the colour and bottom half black.
TEST(PictureConverter, GivesBottomUpBgrForEachLayoutAndRange) {
  struct Row {
    const char* name;
    int shiftX, shiftY;
    bool fullRange, bt709;
    uint8_t y, cb, cr;
    uint8_t b, g, r;  // expected, within 4
  } rows[] = {
      {"white, limited, 4:2:0", 1, 1, false, false, 235, 128, 128, 255, 255, 255},
      {"grey, full, 4:2:0", 1, 1, true, false, 128, 128, 128, 128, 128, 128},
      {"red, limited BT.601, 4:2:0", 1, 1, false, false, 81, 90, 240, 0, 0, 255},
      {"red, full BT.601, 4:2:2", 1, 0, true, false, 76, 85, 255, 0, 0, 254},
      {"blue, limited BT.601, 4:4:4", 0, 0, false, false, 41, 240, 110, 255, 0, 0},
      {"red, limited BT.709, 4:2:0", 1, 1, false, true, 63, 102, 240, 0, 0, 255},
  };
  PictureConverter converter;
  constexpr int kWidth = 16, kHeight = 8;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int cw = kWidth >> row.shiftX, ch = kHeight >> row.shiftY;
    const uint8_t black = row.fullRange ? 0 : 16;
    std::vector<uint8_t> y(kWidth * kHeight, black), cb(cw * ch, 128), cr(cw * ch, 128);
    for (int i = 0; i < kWidth * kHeight / 2; ++i) y[i] = row.y;
    for (int i = 0; i < cw * ch / 2; ++i) {
      cb[i] = row.cb;
      cr[i] = row.cr;
    }
    RtspPicture picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.planes[0] = y.data();
    picture.planes[1] = cb.data();
    picture.planes[2] = cr.data();
    picture.strides[0] = kWidth;
    picture.strides[1] = picture.strides[2] = cw;
    picture.chromaShiftX = row.shiftX;
    picture.chromaShiftY = row.shiftY;
    picture.fullRange = row.fullRange;
    picture.bt709 = row.bt709;
    media::FrameImage image;
    ASSERT_TRUE(converter.ToFrameImage(picture, image));
    ASSERT_EQ(image.bitsPerPixel, 24);
    ASSERT_EQ(image.pixels.size(), size_t(kWidth * kHeight * 3));
    const uint8_t* bottom = image.pixels.data();                               // first row stored
    const uint8_t* top = image.pixels.data() + (kHeight - 1) * kWidth * 3;     // last row stored
    EXPECT_NEAR(bottom[0], 0, 4);
    EXPECT_NEAR(bottom[1], 0, 4);
    EXPECT_NEAR(bottom[2], 0, 4);
    EXPECT_NEAR(top[3 * 5 + 0], row.b, 4);
    EXPECT_NEAR(top[3 * 5 + 1], row.g, 4);
    EXPECT_NEAR(top[3 * 5 + 2], row.r, 4);
    // The planes the frame path takes give the same colours (BT.709 goes through RGB).
    if (row.bt709) continue;
    media::YuvImage planes;
    media::FrameImage fromPlanes;
    ASSERT_TRUE(converter.ToYuvImage(picture, planes));
    ASSERT_TRUE(planes.Valid());
    ASSERT_TRUE(media::YuvToFrameImage(planes, fromPlanes));
    const uint8_t* topFromPlanes = fromPlanes.pixels.data() + (kHeight - 1) * kWidth * 3;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(fromPlanes.pixels[c], 0, 4);
      EXPECT_NEAR(topFromPlanes[3 * 5 + c], top[3 * 5 + c], 4);
    }
  }
  RtspPicture empty;
  media::FrameImage untouched;
  EXPECT_FALSE(converter.ToFrameImage(empty, untouched));
  EXPECT_TRUE(untouched.pixels.empty());
}

TEST(MaskUrlPassword, HidesThePasswordAndNothingElse) {
  struct Row {
    const char* url;
    const char* masked;
  } rows[] = {
      {"rtsp://admin:s3cret@10.0.0.5:554/Streaming/101", "rtsp://admin:***@10.0.0.5:554/Streaming/101"},
      {"rtsps://u:p@cam.local/live?channel=1", "rtsps://u:***@cam.local/live?channel=1"},
      {"rtsp://u:p@ss@cam/x", "rtsp://u:***@cam/x"},
      {"rtsp://u:pa/ss@cam/x", "rtsp://u:***@cam/x"},
      {"rtsp://u:@cam/x", "rtsp://u:***@cam/x"},
      {"rtsp://admin@cam:554/x", "rtsp://admin@cam:554/x"},
      {"rtsp://cam:554/x@y", "rtsp://cam:554/x@y"},
      {"rtsp://[::1]:8554/stream", "rtsp://[::1]:8554/stream"},
      {"rtsp://cam/stream", "rtsp://cam/stream"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(MaskUrlPassword(row.url), row.masked) << row.url;
}
