#include "tools/testcam/testcam_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "recorder/net/camera_url.h"
#include "recorder/net/stream_cutter.h"

using namespace recorder;

namespace {

using net::StreamCutter;
using Outcome = StreamCutter::Outcome;
using Bytes = std::vector<uint8_t>;

// Blocking loopback client; the receive time-out only guards against a hung test.
struct Client {
  int fd = -1;
  explicit Client(uint16_t port, int recvTimeoutMs = 10000) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{recvTimeoutMs / 1000, (recvTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      connectErrno = errno;
      close(fd);
      fd = -1;
    }
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }
  bool Request(const std::string& url) {
    std::string r = net::BuildRequest(net::ParseCameraUrl(url));
    return send(fd, r.data(), r.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(r.size());
  }
  // Cuts pictures exactly as the recorder's worker does.
  Outcome Next(Bytes& image) {
    if (cutter.CutHeld(image) == Outcome::Image) return Outcome::Image;
    auto receive = [this](uint8_t* dst, size_t max) { return recv(fd, dst, max, 0); };
    for (;;) {
      Outcome o = cutter.OnReadable(receive, image);
      if (o != Outcome::NeedMore) return o;
    }
  }
  // Raw text up to and including `marker`, or everything until close/time-out.
  std::string ReadUntil(const std::string& marker) {
    std::string text;
    char buf[4096];
    while (text.find(marker) == std::string::npos) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }
  // True while the server keeps the connection open and has nothing more to say.
  bool OpenAndQuiet() {
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  int connectErrno = 0;
  StreamCutter cutter;
};

bool JpegSize(const Bytes& jpeg, int* w, int* h) {
  tjhandle tj = tjInitDecompress();
  int sub = 0, cs = 0;
  int rc = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), w, h, &sub, &cs);
  tjDestroy(tj);
  return rc == 0;
}

std::unique_ptr<testcam::Server> StartServer(testcam::Options o) {
  auto s = std::make_unique<testcam::Server>(o);
  std::string error;
  EXPECT_TRUE(s->Start(&error)) << error;
  EXPECT_NE(s->Port(), 0);
  return s;
}

testcam::Options Small() {
  testcam::Options o;
  o.width = 96;
  o.height = 64;
  o.fps = 200;
  return o;
}

TEST(TestCam, SnapshotGivesOneJpegThenCloses) {
  auto server = StartServer(Small());
  Client c(server->Port());
  ASSERT_GE(c.fd, 0);
  ASSERT_TRUE(c.Request(server->Url("image.jpg")));
  Bytes image;
  ASSERT_EQ(c.Next(image), Outcome::Image);
  EXPECT_EQ(image, server->Frames()[0]);
  int w = 0, h = 0;
  ASSERT_TRUE(JpegSize(image, &w, &h));
  EXPECT_EQ(w, 96);
  EXPECT_EQ(h, 64);
  EXPECT_EQ(c.Next(image), Outcome::Closed);  // the server closes after the picture
  EXPECT_EQ(server->FramesServed(), 1u);
  EXPECT_EQ(server->ConnectionCount(), 1u);
  auto log = server->RequestLog();
  ASSERT_EQ(log.size(), 1u);
  // The request is logged raw, including the run-on header line the recorder sends.
  EXPECT_EQ(log[0], net::BuildRequest(net::ParseCameraUrl(server->Url("image.jpg"))));
}

TEST(TestCam, PushStreamDeliversDistinctFramesWithMotion) {
  auto o = Small();
  o.motion = true;
  auto server = StartServer(o);
  Client c(server->Port());
  ASSERT_TRUE(c.Request(server->Url("video.mjpg")));
  std::vector<Bytes> got;
  for (int i = 0; i < 6; ++i) {
    Bytes image;
    ASSERT_EQ(c.Next(image), Outcome::Image) << i;
    got.push_back(image);
  }
  const auto& frames = server->Frames();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], frames[i % frames.size()]) << i;
  for (size_t i = 1; i < got.size(); ++i) EXPECT_NE(got[i], got[i - 1]);
}

TEST(TestCam, StaticSceneRepeatsOnePicture) {
  auto server = StartServer(Small());
  Client c(server->Port());
  ASSERT_TRUE(c.Request(server->Url("video")));
  Bytes first, next;
  ASSERT_EQ(c.Next(first), Outcome::Image);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(c.Next(next), Outcome::Image);
    EXPECT_EQ(next, first);
  }
}

TEST(TestCam, BasicAuthentication) {
  auto o = Small();
  o.auth = "admin:se:c/ret";
  auto server = StartServer(o);

  Client anonymous(server->Port());
  ASSERT_TRUE(anonymous.Request(server->Url("image.jpg")));
  std::string reply = anonymous.ReadUntil("</html>");
  EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
  EXPECT_EQ(reply.find("\xFF\xD8"), std::string::npos);
  EXPECT_TRUE(anonymous.OpenAndQuiet());

  Client wrong(server->Port());
  ASSERT_TRUE(wrong.Request("http://admin:nope@127.0.0.1:" + std::to_string(server->Port()) + "/image.jpg"));
  EXPECT_EQ(wrong.ReadUntil("</html>").rfind("HTTP/1.1 401", 0), 0u);

  Client right(server->Port());
  ASSERT_TRUE(right.Request("http://admin:se:c/ret@127.0.0.1:" + std::to_string(server->Port()) + "/image.jpg"));
  Bytes image;
  EXPECT_EQ(right.Next(image), Outcome::Image);
  EXPECT_EQ(right.Next(image), Outcome::Closed);  // the server counts the frame before closing
  EXPECT_EQ(server->FramesServed(), 1u);
}

TEST(TestCam, AuthorizationIsReadFromItsOwnLineOnly) {
  auto o = Small();
  o.auth = "admin:" + std::string(100, 'p');
  auto server = StartServer(o);
  const std::string url = "http://" + o.auth + "@127.0.0.1:" + std::to_string(server->Port()) + "/video.mjpg";
  {
    Client c(server->Port());
    ASSERT_TRUE(c.Request(url));
    Bytes image;
    EXPECT_EQ(c.Next(image), Outcome::Image);
  }
  {
    // The same value wrapped as MIME does: a line without a colon is no part of the header.
    std::string request = net::BuildRequest(net::ParseCameraUrl(url));
    const size_t value = request.find("Authorization: Basic ") + 21;
    request.insert(value + 76, "\r\n");
    Client c(server->Port());
    ASSERT_EQ(send(c.fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    EXPECT_EQ(c.ReadUntil("</html>").rfind("HTTP/1.1 401", 0), 0u);
  }
}

TEST(TestCam, RefuseClosesTheListenerAndReopensTheSamePort) {
  auto server = StartServer(Small());
  uint16_t port = server->Port();
  server->SetMode(testcam::Mode::Refuse);
  {
    Client refused(port);
    EXPECT_LT(refused.fd, 0);
    EXPECT_EQ(refused.connectErrno, ECONNREFUSED);
  }
  server->SetMode(testcam::Mode::Normal);
  EXPECT_EQ(server->Port(), port);
  Client c(port);
  ASSERT_GE(c.fd, 0);
  ASSERT_TRUE(c.Request(server->Url("image.jpg")));
  Bytes image;
  EXPECT_EQ(c.Next(image), Outcome::Image);
}

TEST(TestCam, FaultPicturesAndPreviewPictures) {
  auto server = StartServer(Small());
  Bytes image;

  server->SetMode(testcam::Mode::Thumbnail);
  {
    Client c(server->Port());
    ASSERT_TRUE(c.Request(server->Url("image.jpg")));
    ASSERT_EQ(c.Next(image), Outcome::Image);
    // The embedded picture's end marker does not end the cut: the whole picture arrives.
    EXPECT_EQ(image, server->Picture(testcam::Mode::Thumbnail, 0));
    EXPECT_GT(image.size(), server->ThumbnailJpeg().size() + server->Frames()[0].size());
    int w = 0, h = 0;
    ASSERT_TRUE(JpegSize(image, &w, &h));
    EXPECT_EQ(w, 96);
    ASSERT_TRUE(JpegSize(server->ThumbnailJpeg(), &w, &h));
    EXPECT_EQ(w, testcam::Server::kThumbWidth);
  }

  server->SetMode(testcam::Mode::Oversized);
  {
    Client c(server->Port());
    ASSERT_TRUE(c.Request(server->Url("video.mjpg")));
    EXPECT_EQ(c.Next(image), Outcome::BufferFullExit);
  }

  server->SetMode(testcam::Mode::Garbage);
  {
    Client c(server->Port());
    ASSERT_TRUE(c.Request(server->Url("video.mjpg")));
    EXPECT_EQ(c.Next(image), Outcome::BufferFullExit);
  }

  server->SetMode(testcam::Mode::CloseMidFrame);
  uint64_t servedBefore = server->FramesServed();
  {
    Client c(server->Port());
    ASSERT_TRUE(c.Request(server->Url("image.jpg")));
    EXPECT_EQ(c.Next(image), Outcome::Closed);
    EXPECT_FALSE(c.cutter.imageSeen());
  }
  EXPECT_EQ(server->FramesServed(), servedBefore);  // half a picture is not a served frame
}

TEST(TestCam, StallAndHtmlErrorKeepTheConnectionOpen) {
  auto o = Small();
  o.fps = 1000;
  o.mode = testcam::Mode::Stall;
  o.stallAfter = 2;
  auto server = StartServer(o);
  {
    Client c(server->Port(), 300);
    ASSERT_TRUE(c.Request(server->Url("video.mjpg")));
    Bytes image;
    EXPECT_EQ(c.Next(image), Outcome::Image);
    EXPECT_EQ(c.Next(image), Outcome::Image);
    // Nothing more arrives; the short receive time-out ends the wait as a failed receive.
    EXPECT_EQ(c.Next(image), Outcome::Closed);
    EXPECT_EQ(server->FramesServed(), 2u);
  }
  {
    Client c(server->Port());
    ASSERT_TRUE(c.Request(server->Url("image.jpg")));
    std::string head = c.ReadUntil("\r\n\r\n");
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_TRUE(c.OpenAndQuiet());
  }

  server->SetMode(testcam::Mode::HtmlError);
  server->SetHtmlStatus(500);
  {
    Client c(server->Port());
    ASSERT_TRUE(c.Request(server->Url("image.jpg")));
    std::string page = c.ReadUntil("</html>");
    EXPECT_EQ(page.rfind("HTTP/1.1 500", 0), 0u);
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);
    EXPECT_TRUE(c.OpenAndQuiet());
  }
  // Stopping with held connections must not hang.
  server->Stop();
}

TEST(TestCam, UnknownPathAndManyClients) {
  auto o = Small();
  o.motion = true;
  o.fps = 50;
  auto server = StartServer(o);
  {
    Client c(server->Port());
    ASSERT_TRUE(c.Request(server->Url("nothing.html")));
    EXPECT_EQ(c.ReadUntil("</html>").rfind("HTTP/1.1 404", 0), 0u);
  }
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<Client>(server->Port()));
    ASSERT_TRUE(clients.back()->Request(server->Url("video.mjpg")));
  }
  // A fourth picture arriving proves the server has counted the third.
  for (int round = 0; round < 4; ++round) {
    for (auto& c : clients) {
      Bytes image;
      ASSERT_EQ(c->Next(image), Outcome::Image);
    }
  }
  EXPECT_TRUE(server->WaitForConnections(17, 5000));
  EXPECT_EQ(server->ConnectionCount(), 17u);
  EXPECT_GE(server->FramesServed(), 48u);
}

TEST(TestCam, ModeNamesRoundTrip) {
  std::set<std::string> names;
  for (auto m : {testcam::Mode::Normal, testcam::Mode::Refuse, testcam::Mode::CloseMidFrame, testcam::Mode::Stall,
                 testcam::Mode::HtmlError, testcam::Mode::Garbage, testcam::Mode::Oversized,
                 testcam::Mode::Thumbnail, testcam::Mode::Undecodable}) {
    testcam::Mode back = testcam::Mode::Normal;
    ASSERT_TRUE(testcam::ParseMode(testcam::ModeName(m), &back));
    EXPECT_EQ(back, m);
    names.insert(testcam::ModeName(m));
  }
  EXPECT_EQ(names.size(), 9u);
  testcam::Mode m;
  EXPECT_FALSE(testcam::ParseMode("sideways", &m));
}

}  // namespace
