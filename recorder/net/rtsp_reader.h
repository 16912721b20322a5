#pragma once
// An RTSP (or RTSPS) camera stream, read and decoded through FFmpeg by the one
// thread that drives it: Open, ReadPicture until it fails, Close; then Open again.
//
// Every call that waits (connect, login, DESCRIBE/SETUP/PLAY, each read) asks the
// stop check and the deadline about every 100 ms, so a stop is answered within a
// fraction of a second in every state, a silent server included.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/frame_image.h"

namespace recorder::net {

enum class RtspTransport { Tcp, Udp };

struct RtspOptions {
  RtspTransport transport = RtspTransport::Tcp;  // rtsps:// always goes over TCP
  // The whole open: connect, login and the session set-up must finish by then.
  int connectTimeoutMs = 5000;
  // ReadPicture gives NoPicture when nothing has been decoded for this long since
  // the open or the previous picture (the camera watchdog).
  int noPictureTimeoutMs = 10000;
  // Decoder threads, 1 or 2: the second buys little on small pictures (see bench_rtsp).
  int decoderThreads = 1;
  // Decode key frames only: the caller pays for one picture per key-frame interval.
  bool keyFramesOnly = false;
  // Asked about every 100 ms while a call waits; true abandons the call (Stopped).
  // A worker passes its queue's stop peek here.
  std::function<bool()> stopRequested;
  // The clock the deadlines are read from; the steady clock when empty. Tests
  // pass a clock they advance themselves.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

enum class RtspFailure {
  None,
  ConnectFailed,  // refused, unreachable, or no answer within connectTimeoutMs
  AuthRefused,    // the server refused the login (rtspStatus 401 or 403)
  StreamEnded,    // the server ended the stream or closed the connection
  NoPicture,      // no picture decoded for noPictureTimeoutMs
  Stopped,        // the stop check or RequestStop() abandoned the call
  Other,          // anything else; text says what (never the password)
};

const char* RtspFailureName(RtspFailure failure);

struct RtspResult {
  RtspFailure failure = RtspFailure::None;
  int rtspStatus = 0;  // the server's status when it answered with an error (401, 404, ...)
  std::string text;    // a short reason for log lines; empty on success
  bool Ok() const { return failure == RtspFailure::None; }
};

// One decoded picture as 8-bit planes: Y full size, Cb and Cr of
// ceil(width >> chromaShiftX) x ceil(height >> chromaShiftY). Rows run top-down.
// The pointers stay valid until the next ReadPicture, Open or Close of the reader.
struct RtspPicture {
  int width = 0;
  int height = 0;
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  int chromaShiftX = 1;  // 1 for 4:2:0 and 4:2:2, 0 for 4:4:4
  int chromaShiftY = 1;  // 1 for 4:2:0, 0 for 4:2:2 and 4:4:4
  bool fullRange = false;  // luma 0..255 (JPEG) rather than 16..235
  bool bt709 = false;      // BT.709 colours; otherwise BT.601
  int64_t ptsUs = 0;       // presentation time in the stream, microseconds
  bool keyFrame = false;
};

// Counts since the last Open.
struct RtspStats {
  uint64_t packets = 0;   // pictures' worth of stream given to the decoder
  uint64_t pictures = 0;  // pictures handed out
  uint64_t decodeErrors = 0;  // packets the decoder refused and pictures it marked corrupt
};

// Turns planes into the 24-bit frame image (blue, green, red; bottom row first).
// Keeps its scaler between calls, so one per thread that converts.
class PictureConverter {
 public:
  PictureConverter();
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;
  // False (and `out` untouched) for an empty or oversized picture.
  bool ToFrameImage(const RtspPicture& picture, media::FrameImage& out);
  // The planes as a JPEG codec takes them: full-range luma and chroma, top row
  // first, the picture's own chroma sampling. A limited-range picture (most H.264
  // and H.265 streams) is stretched to full range; BT.709 chroma is kept as it is,
  // which shifts saturated colours (use ToFrameImage for such pictures). False
  // for an empty picture.
  bool ToYuvImage(const RtspPicture& picture, media::YuvImage& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class RtspReader {
 public:
  RtspReader();
  ~RtspReader();
  RtspReader(const RtspReader&) = delete;
  RtspReader& operator=(const RtspReader&) = delete;

  // Connects to an rtsp:// or rtsps:// address (user and password in the address
  // are used for Basic or Digest login), sets up the first video stream and its
  // decoder. Any other scheme, and control characters or spaces, are refused
  // before anything is sent. A reader that is open is closed first.
  RtspResult Open(const std::string& url, const RtspOptions& options = {});
  // Waits for the next decoded picture. After a failure the reader is closed.
  RtspResult ReadPicture(RtspPicture& picture);
  // Ends the session (a TEARDOWN is sent when the server is still there).
  void Close();
  bool IsOpen() const;

  // Any thread, any time: the running call and every later one give Stopped.
  void RequestStop();
  // While open: from the next picture on, decode key frames only (or every picture again).
  void SetKeyFramesOnly(bool keyFramesOnly);

  // After a successful Open: "h264", "hevc", "mjpeg", ...
  std::string CodecName() const;
  RtspStats Stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The address with its password replaced by "***", for log lines:
// "rtsp://user:***@host/path". Addresses without a password come back unchanged.
std::string MaskUrlPassword(const std::string& url);

}  // namespace recorder::net
