#include "recorder/net/camera_url.h"

#include <gtest/gtest.h>

#include <string>

using namespace recorder;

namespace {

using net::Base64Encode;
using net::BuildRequest;
using net::ParseCameraUrl;

const char kMiddle[] =
    "User-Agent: Tollan 1.0\r\n"
    "Accept: text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;q=0.8,"
    "image/png,*/*;q=0.5\r\n"
    "Accept-Language: en-us,en;q=0.5Accept-Encoding: gzip,deflateAccept-Charset: "
    "ISO-8859-1,utf-8;q=0.7,*;q=0.7Keep-Alive: 300\r\nConnection: keep-alive\r\n";

std::string Expected(const std::string& path, const std::string& hostPort, const std::string& auth) {
  return "GET /" + path + " HTTP/1.1\r\nHost: " + hostPort + "\r\n" + kMiddle +
         "Authorization: Basic " + auth + "\r\n\r\n";
}

TEST(CameraUrl, ExampleAddressesGiveExactRequests) {
  auto a = ParseCameraUrl("http://cam/image.jpg");
  EXPECT_EQ(a.isFtp, 0);
  EXPECT_EQ(a.host, "cam");
  EXPECT_EQ(a.port, 80);
  EXPECT_EQ(a.path, "image.jpg");
  EXPECT_EQ(a.userName, "");
  EXPECT_EQ(a.password, "");
  // Default port is still written, and no credentials leave the value empty.
  EXPECT_EQ(BuildRequest(a), Expected("image.jpg", "cam:80", ""));

  auto b = ParseCameraUrl("http://user:pass@cam:81/cgi/video");
  EXPECT_EQ(b.isFtp, 0);
  EXPECT_EQ(b.userName, "user");
  EXPECT_EQ(b.password, "pass");
  EXPECT_EQ(b.host, "cam");
  EXPECT_EQ(b.port, 81);
  EXPECT_EQ(b.path, "cgi/video");
  EXPECT_EQ(BuildRequest(b), Expected("cgi/video", "cam:81", "dXNlcjpwYXNz"));

  auto c = ParseCameraUrl("ftp://cam/dir/snap.jpg");
  EXPECT_EQ(c.isFtp, 1);
  EXPECT_EQ(c.host, "cam");
  EXPECT_EQ(c.port, 21);
  EXPECT_EQ(c.path, "dir/snap.jpg");
}

TEST(CameraUrl, SchemeDetection) {
  auto upper = ParseCameraUrl("HTTP://Cam/Image.JPG");
  EXPECT_EQ(upper.isFtp, 0);
  EXPECT_EQ(upper.port, 80);
  EXPECT_EQ(upper.host, "Cam");
  EXPECT_EQ(upper.path, "Image.JPG");

  auto mixed = ParseCameraUrl("hTtP://cam/x");
  EXPECT_EQ(mixed.isFtp, 0);

  // Neither prefix: FTP, cut from position 6 whatever stands there.
  auto other = ParseCameraUrl("rtsp://cam/live");
  auto shifted = ParseCameraUrl("file:cam/live");  // position 6 falls inside the host
  EXPECT_EQ(shifted.host, "am");
  EXPECT_EQ(other.isFtp, 1);
  EXPECT_EQ(other.port, 21);
  EXPECT_EQ(other.host, "cam");  // the slash at position 6 is skipped as a delimiter
  EXPECT_EQ(other.path, "live");
}

TEST(CameraUrl, PortAndPathCases) {
  auto noPath = ParseCameraUrl("http://cam:81");
  EXPECT_EQ(noPath.host, "cam");
  EXPECT_EQ(noPath.port, 81);
  EXPECT_EQ(noPath.path, "");
  EXPECT_EQ(BuildRequest(noPath).rfind("GET / HTTP/1.1\r\nHost: cam:81\r\n", 0), 0u);

  // A colon in a query string is taken as the port separator.
  auto query = ParseCameraUrl("http://cam/cgi?a=b:c");
  EXPECT_EQ(query.host, "cam/cgi?a=b");
  EXPECT_EQ(query.port, 0);
  EXPECT_EQ(query.path, "");

  auto digitsThenText = ParseCameraUrl("http://cam/x?t=12:34/rest");
  EXPECT_EQ(digitsThenText.host, "cam/x?t=12");
  EXPECT_EQ(digitsThenText.port, 34);
  EXPECT_EQ(digitsThenText.path, "rest");

  // Out-of-range ports clamp instead of wrapping onto an unrelated port.
  EXPECT_EQ(ParseCameraUrl("http://cam:65617/x").port, 65535);
  EXPECT_EQ(ParseCameraUrl("http://cam:99999999999999999999/x").port, 65535);
  EXPECT_EQ(ParseCameraUrl("http://cam:65535/x").port, 65535);
  EXPECT_EQ(ParseCameraUrl("http://127.0.0.1:8080/video.mjpg").host, "127.0.0.1");
  EXPECT_EQ(ParseCameraUrl("http://127.0.0.1:8080/video.mjpg").port, 8080);
}

TEST(CameraUrl, Credentials) {
  // The password runs to the next '@' and may hold ':' and '/'.
  auto p = ParseCameraUrl("http://admin:a:b/c@cam:8080/snap.jpg");
  EXPECT_EQ(p.userName, "admin");
  EXPECT_EQ(p.password, "a:b/c");
  EXPECT_EQ(p.host, "cam");
  EXPECT_EQ(p.port, 8080);
  EXPECT_EQ(p.path, "snap.jpg");
  EXPECT_NE(BuildRequest(p).find("Authorization: Basic " + Base64Encode("admin:a:b/c") + "\r\n\r\n"),
            std::string::npos);

  // The user name runs to the first ':' and may hold '@'.
  auto u = ParseCameraUrl("http://me@home:pw@cam/a.jpg");
  EXPECT_EQ(u.userName, "me@home");
  EXPECT_EQ(u.password, "pw");
  EXPECT_EQ(u.host, "cam");
  EXPECT_EQ(u.path, "a.jpg");

  // An '@' anywhere, even in the path, makes the first tokens the credentials.
  auto late = ParseCameraUrl("http://cam/x:y@z");
  EXPECT_EQ(late.userName, "cam/x");
  EXPECT_EQ(late.password, "y");
  EXPECT_EQ(late.host, "z");

  auto ftp = ParseCameraUrl("ftp://bob:secret@files:2121/pub/img.jpg");
  EXPECT_EQ(ftp.isFtp, 1);
  EXPECT_EQ(ftp.userName, "bob");
  EXPECT_EQ(ftp.password, "secret");
  EXPECT_EQ(ftp.host, "files");
  EXPECT_EQ(ftp.port, 2121);
  EXPECT_EQ(ftp.path, "pub/img.jpg");

  // A user name without a password sends no credentials.
  auto emptyPass = ParseCameraUrl("http://user:@cam/a.jpg");
  // An empty password leaves the password token to swallow the rest.
  EXPECT_EQ(emptyPass.userName, "user");
  EXPECT_EQ(emptyPass.password, "cam/a.jpg");
  EXPECT_EQ(emptyPass.host, "");
  auto noAt = ParseCameraUrl("http://cam:81/a.jpg");
  EXPECT_NE(BuildRequest(noAt).find("Authorization: Basic \r\n\r\n"), std::string::npos);
}

TEST(CameraUrl, MalformedAddressesStayInside) {
  // Run under ASan: none of these may read outside the text or throw.
  const char* inputs[] = {"", "x", "http://", "http:/", "http://@", "http://user@", "http://:@",
                          "http://a:b@", "http://a:b@c:", "http://a:b@c:/", "ftp://", "ftp:/",
                          "http://:", "http:////", "@", ":", "http://@@@:::///", "http://cam:/p"};
  for (const char* in : inputs) {
    auto a = ParseCameraUrl(in);
    std::string req = BuildRequest(a);
    EXPECT_EQ(req.rfind("GET /", 0), 0u) << in;
    EXPECT_EQ(req.substr(req.size() - 4), "\r\n\r\n") << in;
  }
  auto empty = ParseCameraUrl("");
  EXPECT_EQ(empty.isFtp, 1);
  EXPECT_EQ(empty.port, 21);
  EXPECT_EQ(empty.host, "");
  EXPECT_EQ(empty.path, "");

  auto bare = ParseCameraUrl("http://");
  EXPECT_EQ(bare.isFtp, 0);
  EXPECT_EQ(bare.host, "");
  EXPECT_EQ(bare.path, "");

  // A user name alone: the password token swallows the rest, the host is empty.
  auto userOnly = ParseCameraUrl("http://user@cam/a");
  EXPECT_EQ(userOnly.userName, "user@cam/a");
  EXPECT_EQ(userOnly.password, "");
  EXPECT_EQ(userOnly.host, "");

  auto emptyPort = ParseCameraUrl("http://cam:/p");
  EXPECT_EQ(emptyPort.host, "cam");
  EXPECT_EQ(emptyPort.port, 0);  // token up to '/' skips the slash and reads "p"
  EXPECT_EQ(emptyPort.path, "");
}

TEST(Base64, KnownVectors) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  EXPECT_EQ(Base64Encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode("user:pass"), "dXNlcjpwYXNz");
  EXPECT_EQ(Base64Encode("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(Base64Encode(std::string("\xff\xfe\x00", 3)), "//4A");
  EXPECT_EQ(Base64Encode(std::string("\xfb\xff", 2)), "+/8=");
}

TEST(Base64, LineBreaksAfterEveryFullLine) {
  std::string b56 = Base64Encode(std::string(56, 'a'));
  EXPECT_EQ(b56.size(), 76u);
  EXPECT_EQ(b56.find('\r'), std::string::npos);
  EXPECT_EQ(b56.substr(72), "YWE=");

  std::string b57 = Base64Encode(std::string(57, 'a'));
  ASSERT_EQ(b57.size(), 78u);
  EXPECT_EQ(b57.substr(76), "\r\n");
  EXPECT_EQ(b57.find('='), std::string::npos);

  std::string b58 = Base64Encode(std::string(58, 'a'));
  ASSERT_EQ(b58.size(), 82u);
  EXPECT_EQ(b58.substr(76, 2), "\r\n");
  EXPECT_EQ(b58.substr(78), "YQ==");

  std::string b114 = Base64Encode(std::string(114, 'a'));
  ASSERT_EQ(b114.size(), 156u);
  EXPECT_EQ(b114.substr(76, 2), "\r\n");
  EXPECT_EQ(b114.substr(154, 2), "\r\n");

  // Long credentials wrap inside the header value.
  net::CameraAddress a;
  a.isFtp = 0;
  a.port = 80;
  a.host = "cam";
  a.userName = std::string(30, 'u');
  a.password = std::string(26, 'p');  // 30 + 1 + 26 = 57 bytes
  std::string req = BuildRequest(a);
  EXPECT_NE(req.find("Authorization: Basic " + Base64Encode(a.userName + ":" + a.password) + "\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(req.substr(req.size() - 6), "\r\n\r\n\r\n");
}

}  // namespace
