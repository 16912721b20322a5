#include "recorder/net/camera_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
                          "http://:", "http:////", "@", ":", "http://@@@:::///", "http://cam:/p",
                          "http://[", "http://[]", "http://[]:", "http://[::1]:", "http://a:b@[", "ftp://[]/"};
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

// Every line of the request head, up to the blank line that ends it.
std::vector<std::string> HeadLines(const std::string& request) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    const size_t end = request.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    lines.push_back(request.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

TEST(Base64, LongCredentialsStayOnOneHeaderLine) {
  // Lengths of "user:password" around and far past a MIME line of 57 bytes.
  for (size_t length : {56u, 57u, 58u, 114u, 106u, 300u}) {
    net::CameraAddress a;
    a.isFtp = 0;
    a.port = 80;
    a.host = "cam";
    a.userName = "admin";
    a.password = std::string(length - 6, 'p');
    const std::string encoded = Base64Encode(a.userName + ":" + a.password);
    EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4) << length;
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos) << length;

    const std::string request = BuildRequest(a);
    EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n") << length;
    const auto lines = HeadLines(request);
    ASSERT_EQ(lines.size(), 7u) << length;
    // Every header line is a name and a value: no continuation without a colon.
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i].find(':'), std::string::npos) << length << ": " << lines[i];
    EXPECT_EQ(lines.back(), "Authorization: Basic " + encoded) << length;
  }
  EXPECT_EQ(Base64Encode(std::string(57, 'a')).substr(72), "YWFh");
}

// Bracketed IPv6 literals: the colons inside are the address's, not a port separator.
TEST(CameraUrl, BracketedIpv6Hosts) {
  struct Row {
    const char* url;
    const char* host;
    uint16_t port;
    const char* path;
    const char* hostHeader;
  };
  const Row rows[] = {
      {"http://[::1]:8080/video.mjpg", "::1", 8080, "video.mjpg", "Host: [::1]:8080"},
      {"http://[::1]/image.jpg", "::1", 80, "image.jpg", "Host: [::1]:80"},
      {"http://[::1]", "::1", 80, "", "Host: [::1]:80"},
      {"http://[fe80::2:3]:554/a/b:c", "fe80::2:3", 554, "a/b:c", "Host: [fe80::2:3]:554"},
      {"http://admin:pw@[::1]:8080/v", "::1", 8080, "v", "Host: [::1]:8080"},
      {"ftp://[::1]:2121/dir/snap.jpg", "::1", 2121, "dir/snap.jpg", "Host: [::1]:2121"},
      // Literals of IPv4 and names keep their plain form.
      {"http://127.0.0.1:8080/v", "127.0.0.1", 8080, "v", "Host: 127.0.0.1:8080"},
      // Not a bracketed literal: the plain rule, odd fields, no reading outside.
      {"http://[::1/x", "[", 0, "x", "Host: [:0"},
      {"http://[::1]x:5/y", "[", 0, "y", "Host: [:0"},
  };
  for (const Row& row : rows) {
    const auto a = ParseCameraUrl(row.url);
    EXPECT_EQ(a.host, row.host) << row.url;
    EXPECT_EQ(a.port, row.port) << row.url;
    EXPECT_EQ(a.path, row.path) << row.url;
    const auto lines = HeadLines(BuildRequest(a));
    ASSERT_GE(lines.size(), 2u) << row.url;
    EXPECT_EQ(lines[0], "GET /" + std::string(row.path) + " HTTP/1.1") << row.url;
    EXPECT_EQ(lines[1], row.hostHeader) << row.url;
  }
  EXPECT_EQ(ParseCameraUrl("http://u:p@[::1]:8080/v").userName, "u");
  EXPECT_EQ(ParseCameraUrl("http://u:p@[::1]:8080/v").password, "p");
}

TEST(HttpAnswer, StatusLineDecidesErrorAnswers) {
  using net::AnswerStart;
  struct Row {
    std::string head;
    AnswerStart expected;
    std::string logged;  // the status line as logged, for errors
  };
  const std::string longReason = "HTTP/1.1 401 " + std::string(120, 'x');
  const std::string utf8Cut = "HTTP/1.1 404 " + std::string(86, 'n') + "\xC3\xA9\xC3\xA9";  // \xC3 at 99
  const Row rows[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n", AnswerStart::Success, ""},
      {"HTTP/1.0 401 Unauthorized\r\n", AnswerStart::Error, "HTTP/1.0 401 Unauthorized"},
      {"HTTP/1.1 404 Not Found\n", AnswerStart::Error, "HTTP/1.1 404 Not Found"},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\n", AnswerStart::Error, "HTTP/1.1 302 Found"},
      {"HTTP/1.1 500\r\n", AnswerStart::Error, "HTTP/1.1 500"},
      // Control bytes from the camera never reach the log.
      {std::string("HTTP/1.1 403 \x1b[31mNo\x07\x7f\tway\0!\r\n", 30), AnswerStart::Error, "HTTP/1.1 403 [31mNoway!"},
      // Not a status this worker can read: an error all the same.
      {"HTTP/1.1 2000 OK\r\n", AnswerStart::Error, "HTTP/1.1 2000 OK"},
      {"HTTP/1.1 OK\r\n", AnswerStart::Error, "HTTP/1.1 OK"},
      // Cut to 100 bytes, never inside a character.
      {longReason + "\r\n", AnswerStart::Error, longReason.substr(0, 100)},
      {utf8Cut + "\r\n", AnswerStart::Error, utf8Cut.substr(0, 99)},
      // A first line longer than the bytes held is decided on what arrived.
      {"HTTP/1.1 200 " + std::string(200, 'k'), AnswerStart::Success, ""},
      {"HTTP/1.1 401 " + std::string(200, 'k'), AnswerStart::Error, "HTTP/1.1 401 " + std::string(87, 'k')},
      // Too early to tell.
      {"", AnswerStart::Undecided, ""},
      {"HTT", AnswerStart::Undecided, ""},
      {"HTTP/1.1 200 O", AnswerStart::Undecided, ""},
      // Anything else is taken as pictures.
      {"\xFF\xD8\xFF\xE0", AnswerStart::NotHttp, ""},
      {"--frame\r\n", AnswerStart::NotHttp, ""},
      {"http/1.1 401 lower case\r\n", AnswerStart::NotHttp, ""},
  };
  for (const Row& row : rows) {
    std::string logged = "untouched";
    EXPECT_EQ(net::ClassifyAnswer(row.head, &logged), row.expected) << row.head;
    if (row.expected == AnswerStart::Error) {
      EXPECT_EQ(logged, row.logged) << row.head;
    } else {
      EXPECT_EQ(logged, "untouched") << row.head;
    }
  }
}

}  // namespace
