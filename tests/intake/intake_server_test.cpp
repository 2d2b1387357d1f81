#include "intake/intake_server.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "intake/clip_delivery.hpp"
#include "intake/http_answers.hpp"
#include "intake/server_state.hpp"
#include "shell/core/runtime.hpp"
#include "tests/support/captured_output.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/recording_keeper.hpp"
#include "tests/support/wait_for.hpp"

namespace {

using testing_support::can_connect;
using testing_support::CapturedOutput;
using testing_support::http_request;
using testing_support::HttpAnswer;
using testing_support::HttpConnection;
using testing_support::RecordingKeeper;
using testing_support::wait_for;
using Headers = std::map<std::string, std::string>;

const Headers kJson = {{"content-type", "application/json"}};
const std::string kVary = "origin, access-control-request-method, access-control-request-headers";

class IntakeServerTest : public ::testing::Test {
 protected:
  void start() {
    sender_ = intake::start_intake_server(runtime_.executor(), keeper_, port_);
    ASSERT_TRUE(wait_for([&] { return can_connect(port_); }));
  }
  void stop() { sender_.reset(); }

  HttpAnswer post(const std::string& body, const Headers& headers = kJson) {
    return http_request(port_, "POST", "/add", headers, body);
  }

  shell::Runtime runtime_{4};
  std::shared_ptr<RecordingKeeper> keeper_ = std::make_shared<RecordingKeeper>();
  std::uint16_t port_ = testing_support::free_port();
  std::optional<intake::ShutdownSender> sender_;
};

// Every answer a peer can get, with the cross-origin headers of a non-preflight answer.
struct AnswerCase {
  std::string name;
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
  unsigned status;
  std::string answer;  // exact, unless `answer_prefix`
  bool answer_prefix = false;
  std::string taken = "";  // the clip the keeper takes, encoded, when one is taken
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.method << ' ' << c.target; }

class AnswerTable : public IntakeServerTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTable, AnswersExactly) {
  start();
  const AnswerCase& c = GetParam();
  const HttpAnswer answer = http_request(port_, c.method, c.target, c.headers, c.body);

  EXPECT_EQ(answer.status, c.status);
  if (c.answer_prefix) {
    EXPECT_TRUE(answer.body.starts_with(c.answer)) << answer.body;
  } else {
    EXPECT_EQ(answer.body, c.answer);
  }
  if (!answer.body.empty()) {
    EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
  EXPECT_EQ(answer.header("access-control-expose-headers"), "*");
  EXPECT_EQ(answer.header("vary"), kVary);
  for (const char* absent :
       {"access-control-allow-credentials", "access-control-max-age",
        "access-control-allow-private-network", "access-control-allow-methods"}) {
    EXPECT_FALSE(answer.has(absent)) << absent;
  }

  const auto clips = keeper_->clips();
  if (c.taken.empty()) {
    EXPECT_TRUE(clips.empty());
  } else {
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(intake::encode_clip_payload(clips[0]), c.taken);
  }
}

const std::string kClip = R"({"text":"a","url":"b"})";
const std::string k415 = "Expected request with `Content-Type: application/json`";
const std::string k400Json = "Failed to parse the request body as JSON: ";
const std::string k422 = "Failed to deserialize the JSON body into the target type: ";

INSTANTIATE_TEST_SUITE_P(
    Route, AnswerTable,
    ::testing::Values(
        AnswerCase{"Clip", "POST", "/add", kJson, kClip, 200, "OK", false, kClip},
        AnswerCase{"Charset",
                   "POST",
                   "/add",
                   {{"content-type", "application/json; charset=utf-8"}},
                   kClip,
                   200,
                   "OK",
                   false,
                   kClip},
        AnswerCase{"LdJson",
                   "POST",
                   "/add",
                   {{"content-type", "application/ld+json"}},
                   kClip,
                   200,
                   "OK",
                   false,
                   kClip},
        AnswerCase{"QueryIgnored", "POST", "/add?from=menu", kJson, kClip, 200, "OK", false, kClip},
        AnswerCase{"Array", "POST", "/add", kJson, R"(["a","b"])", 200, "OK", false, kClip},
        AnswerCase{"ExtraMember", "POST", "/add", kJson, R"({"text":"a","url":"b","title":"t"})",
                   200, "OK", false, kClip},
        AnswerCase{"EmptyStrings", "POST", "/add", kJson, R"({"text":"","url":""})", 200, "OK",
                   false, R"({"text":"","url":""})"},
        AnswerCase{"LocalhostHost",
                   "POST",
                   "/add",
                   {{"content-type", "application/json"}, {"host", "localhost"}},
                   kClip,
                   200,
                   "OK",
                   false,
                   kClip},
        AnswerCase{"TextPlain", "POST", "/add", {{"content-type", "text/plain"}}, kClip, 415, k415},
        AnswerCase{"NoContentType", "POST", "/add", {}, kClip, 415, k415},
        AnswerCase{"NotJsonBeforeBadBody",
                   "POST",
                   "/add",
                   {{"content-type", "text/plain"}},
                   "[",
                   415,
                   k415},
        AnswerCase{"ShortArray", "POST", "/add", kJson, R"(["a"])", 422, k422 + "invalid length 1",
                   true},
        AnswerCase{"LongArray", "POST", "/add", kJson, R"(["a","b","c"])", 400, k400Json, true},
        AnswerCase{"TextTwice", "POST", "/add", kJson, R"({"text":"a","text":"a","url":"b"})", 422,
                   k422 + "duplicate field `text`", true},
        AnswerCase{"NoUrl", "POST", "/add", kJson, R"({"text":"a"})", 422,
                   k422 + "missing field `url`", true},
        AnswerCase{"NumberUrl", "POST", "/add", kJson, R"({"text":"a","url":1})", 422,
                   k422 + "invalid type: integer `1`", true},
        AnswerCase{"JsonString", "POST", "/add", kJson, R"("x")", 422, k422 + "invalid type", true},
        AnswerCase{"EmptyObject", "POST", "/add", kJson, "{}", 422, k422 + "missing field `text`",
                   true},
        AnswerCase{"EmptyBody", "POST", "/add", kJson, "", 400, k400Json, true},
        AnswerCase{"WhiteSpaceBody", "POST", "/add", kJson, " \n ", 400, k400Json, true},
        AnswerCase{"TextAfterValue", "POST", "/add", kJson, kClip + "x", 400, k400Json, true},
        AnswerCase{"GetOnAdd", "GET", "/add", {}, "", 405, ""},
        AnswerCase{"PutOnAdd", "PUT", "/add", kJson, kClip, 405, ""},
        AnswerCase{"OtherPath", "POST", "/clips", kJson, kClip, 404, ""},
        AnswerCase{"TrailingSlash", "POST", "/add/", kJson, kClip, 404, ""},
        AnswerCase{"ForeignHost",
                   "POST",
                   "/add",
                   {{"content-type", "application/json"}, {"host", "attacker.example"}},
                   kClip,
                   421,
                   "Requests must be addressed to 127.0.0.1 or localhost"},
        AnswerCase{"OtherPortHost",
                   "POST",
                   "/add",
                   {{"content-type", "application/json"}, {"host", "127.0.0.1:1"}},
                   kClip,
                   421,
                   "Requests must be addressed to 127.0.0.1 or localhost"}),
    [](const auto& info) { return info.param.name; });

TEST_F(IntakeServerTest, AcceptsTheHostHeaderWithItsOwnPort) {
  start();
  const auto answer = post(kClip, {{"content-type", "application/json"},
                                   {"host", "127.0.0.1:" + std::to_string(port_)}});
  EXPECT_EQ(answer.status, 200u);
}

TEST_F(IntakeServerTest, PreflightOnAnyPathReachesNoHandler) {
  start();
  for (const std::string target : {"/add", "/anything"}) {
    const auto answer = http_request(port_, "OPTIONS", target,
                                     {{"origin", "chrome-extension://abc"},
                                      {"access-control-request-method", "POST"},
                                      {"access-control-request-private-network", "true"}});
    EXPECT_EQ(answer.status, 200u) << target;
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
    EXPECT_EQ(answer.header("access-control-allow-methods"), "*");
    EXPECT_EQ(answer.header("access-control-allow-headers"), "*");
    EXPECT_EQ(answer.header("vary"), kVary);
    for (const char* absent :
         {"access-control-allow-credentials", "access-control-max-age",
          "access-control-allow-private-network", "access-control-expose-headers"}) {
      EXPECT_FALSE(answer.has(absent)) << absent;
    }
  }
  // Even without any cross-origin request header it is a preflight.
  EXPECT_EQ(http_request(port_, "OPTIONS", "/add").header("access-control-allow-methods"), "*");
  EXPECT_TRUE(keeper_->clips().empty());
}

TEST_F(IntakeServerTest, BodyLimitIsTwoMebibytesInclusive) {
  start();
  constexpr std::size_t kLimit = 2'097'152;
  // The clip sits at the very end, so only a body read in full decodes.
  std::string exact(kLimit - kClip.size(), ' ');
  exact += kClip;
  ASSERT_EQ(exact.size(), kLimit);
  EXPECT_EQ(post(exact).body, "OK");

  const auto too_long = post(exact + " ");
  EXPECT_EQ(too_long.status, 413u);
  EXPECT_EQ(too_long.body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(too_long.header("access-control-allow-origin"), "*");
  EXPECT_EQ(keeper_->clip_count(), 1u);
}

TEST_F(IntakeServerTest, ChunkedBodyOverTheLimitIsRefused) {
  start();
  HttpConnection connection(port_);
  std::string request =
      "POST /add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  const std::string chunk(1024 * 1024, ' ');
  for (int i = 0; i < 3; ++i) request += "100000\r\n" + chunk + "\r\n";
  request += "0\r\n\r\n";
  connection.send_raw(request);
  const auto answer = connection.read_answer();
  EXPECT_EQ(answer.status, 413u);
  EXPECT_EQ(answer.body, "Failed to buffer the request body: length limit exceeded");
}

TEST_F(IntakeServerTest, UnreadableBodyIsABadRequest) {
  start();
  HttpConnection connection(port_);
  connection.send_raw(
      "POST /add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n");
  const auto answer = connection.read_answer();
  EXPECT_EQ(answer.status, 400u);
  EXPECT_TRUE(answer.body.starts_with("Failed to buffer the request body: ")) << answer.body;
  EXPECT_GT(answer.body.size(), std::string("Failed to buffer the request body: ").size());
}

TEST_F(IntakeServerTest, TwoIdenticalPostsOnOneConnectionAreTwoClips) {
  start();
  HttpConnection connection(port_);
  EXPECT_EQ(connection.request("POST", "/add", kJson, kClip).body, "OK");
  EXPECT_EQ(connection.request("POST", "/add", kJson, kClip).body, "OK");
  const auto clips = keeper_->clips();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0], clips[1]);
}

TEST_F(IntakeServerTest, AnswersWaitForAPeerThatReadsLate) {
  start();
  // Enough pipelined requests that their answers fill the socket buffers many times over while
  // the peer reads nothing.
  constexpr int kClips = 40'000;
  std::string requests;
  for (int i = 0; i < kClips; ++i) {
    const std::string body = R"({"text":"clip )" + std::to_string(i) + R"(","url":"b"})";
    requests +=
        "POST /add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  socket.open(boost::asio::ip::tcp::v4());
  socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  socket.connect({boost::asio::ip::address_v4::loopback(), port_});
  std::thread writer([&] {
    boost::system::error_code ignored;  // a refused connection shows in the answers read
    boost::asio::write(socket, boost::asio::buffer(requests), ignored);
  });

  // Start reading once the server makes no more progress: it is then waiting for the socket.
  for (std::size_t seen = 0;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t now = keeper_->clip_count();
    if (now == seen || now == kClips) break;
    seen = now;
  }
  EXPECT_LT(keeper_->clip_count(), static_cast<std::size_t>(kClips));

  boost::beast::flat_buffer buffer;
  int answered = 0;
  for (; answered < kClips; ++answered) {
    boost::beast::http::response<boost::beast::http::string_body> answer;
    boost::system::error_code error;
    boost::beast::http::read(socket, buffer, answer, error);
    if (error || answer.result_int() != 200 || answer.body() != "OK") break;
  }
  writer.join();
  EXPECT_EQ(answered, kClips);
  const auto clips = keeper_->clips();
  ASSERT_EQ(clips.size(), static_cast<std::size_t>(kClips));
  for (int i : {0, kClips / 2, kClips - 1}) EXPECT_EQ(clips[i].text, "clip " + std::to_string(i));
}

TEST_F(IntakeServerTest, TheKeepersOutcomeIsTheAnswer) {
  using Kind = intake::ClipOutcome::Kind;
  start();
  keeper_->answer_with(Kind::kFailed, "database is locked");
  const auto failed = post(kClip);
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "Failed to store the clip: database is locked");
  keeper_->answer_with(Kind::kRefused, "the program is stopping");
  const auto refused = post(kClip);
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body, "Failed to deliver the clip: the program is stopping");
  for (const auto& answer : {failed, refused}) {
    EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
  }
  // The server itself keeps going.
  keeper_->answer_with(Kind::kStored);
  EXPECT_EQ(post(kClip).body, "OK");
  EXPECT_EQ(keeper_->clip_count(), 3u);
}

TEST_F(IntakeServerTest, ListensOnIpv4LoopbackOnly) {
  start();
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::address_v6::loopback(), port_}, error);
  EXPECT_TRUE(error);
}

TEST_F(IntakeServerTest, WritesTheStartAndStopLines) {
  std::string out;
  {
    CapturedOutput stdout_capture(STDOUT_FILENO);
    start();
    EXPECT_EQ(stdout_capture.text(), intake::start_line(port_) + "\n");
    stop();
    EXPECT_TRUE(wait_for([&] { return !can_connect(port_); }));
    EXPECT_TRUE(wait_for(
        [&] { return stdout_capture.text().size() > intake::start_line(port_).size() + 1; }));
    out = stdout_capture.text();
  }
  EXPECT_EQ(out, "HTTP サーバーが起動しました: http://127.0.0.1:" + std::to_string(port_) +
                     "\nHTTP サーバーは安全にシャットダウンされました\n");
}

TEST_F(IntakeServerTest, DroppingTheStoredSenderStopsLikeSending) {
  intake::ServerState state(runtime_.executor(), keeper_);
  CapturedOutput stdout_capture(STDOUT_FILENO);
  state.install(intake::start_intake_server(runtime_.executor(), state.keeper(), port_));
  ASSERT_TRUE(wait_for([&] { return can_connect(port_); }));
  // Storing a new sender drops the old one.
  state.install(intake::make_shutdown_channel().sender);
  EXPECT_TRUE(wait_for([&] { return !can_connect(port_); }));
  EXPECT_TRUE(wait_for([&] {
    return stdout_capture.text().find(std::string(intake::kStopLine)) != std::string::npos;
  }));
}

TEST_F(IntakeServerTest, AHeldPortGivesOneErrorLineAndNothingElseStops) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor holder(context, {boost::asio::ip::address_v4::loopback(), port_});
  CapturedOutput stdout_capture(STDOUT_FILENO);
  CapturedOutput stderr_capture(STDERR_FILENO);

  sender_ = intake::start_intake_server(runtime_.executor(), keeper_, port_);
  ASSERT_TRUE(wait_for([&] { return !stderr_capture.text().empty(); }));
  const std::string error = stderr_capture.text();
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  EXPECT_NE(error.find(std::to_string(port_)), std::string::npos) << error;
  EXPECT_EQ(stdout_capture.text(), intake::start_line(port_) + "\n");

  // A signal to the instance that never served fails quietly, and the runtime goes on.
  EXPECT_FALSE(sender_->send());
  const auto other_port = testing_support::free_port();
  auto other = intake::start_intake_server(runtime_.executor(), keeper_, other_port);
  EXPECT_TRUE(wait_for([&] { return can_connect(other_port); }));
}

TEST_F(IntakeServerTest, ARequestInProgressIsAnsweredAfterTheSignal) {
  CapturedOutput stdout_capture(STDOUT_FILENO);
  start();
  HttpConnection busy(port_);
  busy.send_raw(
      "POST /add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(kClip.size()) + "\r\n\r\n" + kClip.substr(0, 5));
  HttpConnection idle(port_);
  EXPECT_EQ(idle.request("POST", "/add", kJson, kClip).body, "OK");
  ASSERT_TRUE(wait_for([&] { return keeper_->clip_count() == 1; }));

  stop();
  ASSERT_TRUE(wait_for([&] {
    return stdout_capture.text().find(std::string(intake::kStopLine)) != std::string::npos;
  }));
  // New connections are refused, and the idle keep-alive connection is closed ...
  EXPECT_TRUE(wait_for([&] { return !can_connect(port_); }));
  EXPECT_TRUE(idle.closed_by_peer());
  // ... while the request in progress still gets its answer.
  busy.send_raw(kClip.substr(5));
  const auto answer = busy.read_answer();
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "OK");
  EXPECT_EQ(keeper_->clip_count(), 2u);
  EXPECT_TRUE(busy.closed_by_peer());
}

TEST_F(IntakeServerTest, AClosedStandardOutputDoesNotDisturbTheServer) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(pipe_fds[1], STDOUT_FILENO);
  ::close(pipe_fds[1]);
  ::close(pipe_fds[0]);  // writing now fails with a broken pipe
  start();
  EXPECT_EQ(post(kClip).body, "OK");
  stop();
  EXPECT_TRUE(wait_for([&] { return !can_connect(port_); }));
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
}

TEST_F(IntakeServerTest, MalformedRequestsEndOnlyTheirConnection) {
  start();
  HttpConnection broken(port_);
  broken.send_raw("THIS IS NOT HTTP\r\n\r\n");
  EXPECT_EQ(broken.read_answer().status, 400u);
  HttpConnection huge(port_);
  huge.send_raw("POST /add HTTP/1.1\r\nX-Filler: " + std::string(20000, 'x') + "\r\n\r\n");
  EXPECT_EQ(huge.read_answer().status, 431u);
  EXPECT_EQ(post(kClip).body, "OK");
}

// Odd and hostile requests, written out byte for byte. Every answer, the HTTP layer's own
// included, carries the cross-origin headers, so a page sees the status rather than a CORS error.
struct RawCase {
  std::string name;
  std::string request;
  unsigned status;
  std::string answer_start;  // the answer's body begins with it
  bool clip = false;         // a clip is taken
  bool closes = false;       // the server closes the connection after its answer
};

void PrintTo(const RawCase& c, std::ostream* out) { *out << c.name; }

class RawRequestTable : public IntakeServerTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawRequestTable, AnswersWithTheCrossOriginHeaders) {
  start();
  const RawCase& c = GetParam();
  HttpConnection connection(port_);
  connection.send_raw(c.request);
  const HttpAnswer answer = connection.read_answer();

  EXPECT_EQ(answer.status, c.status) << answer.body;
  EXPECT_TRUE(answer.body.starts_with(c.answer_start)) << answer.body;
  EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
  EXPECT_EQ(answer.header("access-control-expose-headers"), "*");
  EXPECT_EQ(answer.header("vary"), kVary);
  EXPECT_EQ(keeper_->clip_count(), c.clip ? 1u : 0u);
  if (c.closes) {
    EXPECT_TRUE(connection.closed_by_peer());
  }
}

const std::string kPost = "POST /add HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string kJsonPost = kPost + "Content-Type: application/json\r\n";
const std::string kChunkedPost = kJsonPost + "Transfer-Encoding: chunked\r\n\r\n";
const std::string kChunkedClip = "16\r\n" + kClip + "\r\n0\r\n";

std::string with_length(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A chunked clip whose header and trailer fields together are `size` bytes long.
std::string chunked_clip_with_metadata(std::size_t size) {
  const std::string field = "X-Trailer: \r\n";
  const std::size_t pad = size - kChunkedPost.size() - field.size();
  return kChunkedPost + kChunkedClip + "X-Trailer: " + std::string(pad, 't') + "\r\n\r\n";
}

// Trailer lines of about `size` bytes in all.
std::string many_trailer_fields(std::size_t size) {
  std::string fields;
  for (int i = 0; fields.size() < size; ++i) {
    fields += "X-T" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  }
  return fields;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, RawRequestTable,
    ::testing::Values(
        RawCase{"TrailerAtTheHeaderCap", chunked_clip_with_metadata(intake::kHeaderLimit), 200,
                "OK", true},
        RawCase{"TrailerOneByteOverTheHeaderCap",
                chunked_clip_with_metadata(intake::kHeaderLimit + 1), 431, "", false, true},
        RawCase{"TrailersPastTheBodyLimit",
                kChunkedPost + kChunkedClip + many_trailer_fields(2'200'000) + "\r\n", 431, "",
                false, true},
        RawCase{"ChunkExtensionsCountTowardTheCap",
                kChunkedPost + "16;" + std::string(intake::kHeaderLimit, 'e') + "\r\n" + kClip +
                    "\r\n0\r\n\r\n",
                431, "", false, true},
        RawCase{"ChunkedWithoutTrailer", kChunkedPost + kChunkedClip + "\r\n", 200, "OK", true},
        RawCase{"DuplicateHost", with_length(kJsonPost + "Host: 127.0.0.1\r\n", kClip), 400, "",
                false, true},
        RawCase{"Http11WithoutHost",
                with_length("POST /add HTTP/1.1\r\nContent-Type: application/json\r\n", kClip), 400,
                "", false, true},
        RawCase{"AbsoluteFormWithoutHost",
                with_length("POST http://127.0.0.1/add HTTP/1.1\r\n"
                            "Content-Type: application/json\r\n",
                            kClip),
                400, "", false, true},
        // HTTP/1.0 has no Host requirement.
        RawCase{"Http10WithoutHost",
                with_length("POST /add HTTP/1.0\r\nContent-Type: application/json\r\n", kClip), 200,
                "OK", true, true},
        RawCase{"DuplicateHostSecondForeign",
                with_length(kJsonPost + "Host: attacker.example\r\n", kClip), 400, "", false, true},
        RawCase{"JsonThenNulThenBytes", with_length(kJsonPost, kClip + std::string("\0garbage", 8)),
                400, "Failed to parse the request body as JSON: "},
        RawCase{"AbsoluteFormTarget",
                with_length("POST http://127.0.0.1/add HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\n",
                            kClip),
                200, "OK", true},
        RawCase{"AbsoluteFormTargetWithQuery",
                with_length("POST http://localhost/add?from=menu HTTP/1.1\r\nHost: localhost\r\n"
                            "Content-Type: application/json\r\n",
                            kClip),
                200, "OK", true},
        // The target's authority is the one that counts, not the Host header's.
        RawCase{"AbsoluteFormForeignAuthority",
                with_length("POST http://attacker.example/add HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\n",
                            kClip),
                421, "Requests must be addressed to 127.0.0.1 or localhost"},
        RawCase{"AbsoluteFormOtherPath",
                with_length("POST http://127.0.0.1/clips HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\n",
                            kClip),
                404, ""},
        RawCase{"TransferEncodingGzip",
                kJsonPost + "Transfer-Encoding: gzip\r\n\r\n\x1f\x8b\x08\x00garbage", 501, "",
                false, true},
        RawCase{"TransferEncodingGzipThenChunked",
                kJsonPost + "Transfer-Encoding: gzip, chunked\r\n\r\n" + kChunkedClip + "\r\n", 501,
                "", false, true},
        RawCase{"BrokenRequestLine", "THIS IS NOT HTTP\r\n\r\n", 400, "", false, true},
        RawCase{"HeaderOverTheCap",
                kPost + "X-Filler: " + std::string(intake::kHeaderLimit, 'x') + "\r\n\r\n", 431, "",
                false, true},
        RawCase{"ContentTypeWithAControlCharacter",
                with_length(kPost + "Content-Type: application/json\x01\r\n", kClip), 415,
                "Expected request with `Content-Type: application/json`", false, true},
        RawCase{"ControlCharacterElsewhere", with_length(kJsonPost + "X-Note: a\x01z\r\n", kClip),
                400, "", false, true},
        RawCase{"BadChunk", kChunkedPost + "zz\r\n{}\r\n0\r\n\r\n", 400,
                "Failed to buffer the request body: "}),
    [](const auto& info) { return info.param.name; });

// The "OK" follows the request: in the request's version, and saying whether the connection
// stays open as the request asked.
struct FramingCase {
  std::string name;
  std::string start;       // the request line and the fields before the content type
  unsigned version;        // of the answer
  std::string connection;  // the answer's Connection field
  bool kept_alive;
};

class AnswerFraming : public IntakeServerTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(AnswerFraming, FollowsTheRequest) {
  start();
  const FramingCase& c = GetParam();
  HttpConnection connection(port_);
  const std::string request = with_length(c.start + "Content-Type: application/json\r\n", kClip);
  for (int i = 0; i < (c.kept_alive ? 2 : 1); ++i) {
    connection.send_raw(request);
    boost::beast::flat_buffer buffer;
    boost::beast::http::response<boost::beast::http::string_body> answer;
    boost::beast::http::read(connection.socket(), buffer, answer);
    EXPECT_EQ(answer.result_int(), 200u);
    EXPECT_EQ(answer.body(), "OK");
    EXPECT_EQ(answer.version(), c.version);
    EXPECT_EQ(answer[boost::beast::http::field::connection], c.connection);
    EXPECT_EQ(answer[boost::beast::http::field::access_control_allow_origin], "*");
  }
  if (!c.kept_alive) {
    EXPECT_TRUE(connection.closed_by_peer());
  }
  EXPECT_EQ(keeper_->clip_count(), c.kept_alive ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Canned, AnswerFraming,
    ::testing::Values(
        FramingCase{"Http11", kPost, 11, "", true},
        FramingCase{"Http11Close", kPost + "Connection: close\r\n", 11, "close", false},
        FramingCase{"Http10", "POST /add HTTP/1.0\r\n", 10, "", false},
        FramingCase{"Http10KeepAlive", "POST /add HTTP/1.0\r\nConnection: keep-alive\r\n", 10,
                    "keep-alive", true}),
    [](const auto& info) { return info.param.name; });

TEST_F(IntakeServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  start();
  HttpConnection connection(port_);
  const std::string head =
      kJsonPost + "Expect: 100-continue\r\nContent-Length: " + std::to_string(kClip.size()) +
      "\r\n\r\n";
  connection.send_raw(head);
  EXPECT_EQ(connection.read_answer().status, 100u);
  connection.send_raw(kClip);
  const auto answer = connection.read_answer();
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "OK");

  // When the header alone decides, the final answer comes at once and no body is waited for.
  HttpConnection refused(port_);
  refused.send_raw(kPost +
                   "Content-Type: text/plain\r\nExpect: 100-continue\r\n"
                   "Content-Length: 22\r\n\r\n");
  EXPECT_EQ(refused.read_answer().status, 415u);
  EXPECT_EQ(keeper_->clip_count(), 1u);
}

// More slow connections than the instance allows, some idle and some sending their header a
// byte at a time: the ones that waited longest make room, and a clip still gets through at once.
TEST_F(IntakeServerTest, AFloodOfSlowConnectionsDoesNotKeepAClipOut) {
  constexpr std::size_t kCap = 100;
  sender_ = intake::start_intake_server(runtime_.executor(), keeper_, port_, {}, kCap);
  ASSERT_TRUE(wait_for([&] { return can_connect(port_); }));

  boost::asio::io_context context;
  std::vector<boost::asio::ip::tcp::socket> slow;
  for (std::size_t i = 0; i < kCap * 3; ++i) {
    auto& socket = slow.emplace_back(context);
    socket.connect({boost::asio::ip::address_v4::loopback(), port_});
    if (i % 2 == 0) boost::asio::write(socket, boost::asio::buffer(kPost.substr(0, 10)));
  }
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(post(kClip).body, "OK");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));

  // The oldest were closed, the newest are still open.
  const auto closed = [](boost::asio::ip::tcp::socket& socket) {
    socket.non_blocking(true);
    char byte;
    boost::system::error_code error;
    socket.read_some(boost::asio::buffer(&byte, 1), error);
    return error != boost::asio::error::would_block;
  };
  EXPECT_TRUE(wait_for([&] { return closed(slow.front()); }));
  EXPECT_FALSE(closed(slow.back()));
  EXPECT_TRUE(wait_for([&] {
    return std::count_if(slow.begin(), slow.end(), [&](auto& s) { return !closed(s); }) <=
           static_cast<long>(kCap);
  }));
}

// Whether the server has closed `socket` (or written to it: it writes only to say it is busy
// before it closes), without waiting.
bool closed_or_told(boost::asio::ip::tcp::socket& socket) {
  socket.non_blocking(true);
  char byte;
  boost::system::error_code error;
  socket.read_some(boost::asio::buffer(&byte, 1), error);
  return error != boost::asio::error::would_block;
}

void expect_busy_answer(
    const HttpAnswer& answer,
    const std::string& body =
        "Too many requests are waiting for their answer; try again in a moment") {
  EXPECT_EQ(answer.status, 503u);
  EXPECT_EQ(answer.body, body);
  EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(answer.header("retry-after"), "1");
  EXPECT_EQ(answer.header("connection"), "close");
  EXPECT_EQ(answer.header("access-control-allow-origin"), "*");
  EXPECT_EQ(answer.header("access-control-expose-headers"), "*");
  EXPECT_EQ(answer.header("vary"), kVary);
}

// Every connection of the instance carries a clip the page has not stored yet (no page takes
// them here), so none can make room: every further connection is answered at once that the
// server is busy, whether it has sent its request or nothing yet, and more of them at once
// than the refusals answered together. Once the clips have their answers, a new one is taken.
TEST_F(IntakeServerTest, PastTheCapOfBusyConnectionsEveryConnectionIsAnswered) {
  constexpr std::size_t kCap = 8;
  intake::DeliveryLimits limits;
  limits.wait = std::chrono::seconds(3);
  auto delivery = std::make_shared<intake::ClipDelivery>(runtime_.executor(), limits);
  sender_ = intake::start_intake_server(runtime_.executor(), delivery, port_, {}, kCap);
  ASSERT_TRUE(wait_for([&] { return can_connect(port_); }));

  std::vector<std::unique_ptr<HttpConnection>> busy;
  for (std::size_t i = 0; i < kCap; ++i) {
    busy.push_back(std::make_unique<HttpConnection>(port_));
    busy.back()->send_raw(with_length(kJsonPost, kClip));
  }
  ASSERT_TRUE(wait_for([&] { return delivery->waiting() == kCap; }));

  HttpConnection silent(port_);
  expect_busy_answer(silent.read_answer());
  EXPECT_TRUE(silent.closed_by_peer());

  std::vector<std::unique_ptr<HttpConnection>> refused;
  for (std::size_t i = 0; i < intake::kMaxRefusing + 72; ++i) {
    refused.push_back(std::make_unique<HttpConnection>(port_));
    refused.back()->send_raw(with_length(kJsonPost, kClip));
  }
  for (auto& connection : refused) {
    expect_busy_answer(connection->read_answer());
    EXPECT_TRUE(connection->closed_by_peer());
  }
  EXPECT_EQ(delivery->waiting(), kCap);  // none of the refused clips was taken

  // The keeper gives up on the clips it holds and answers them; then there is room again.
  for (auto& connection : busy) EXPECT_EQ(connection->read_answer().status, 503u);
  HttpConnection later(port_);
  later.send_raw(with_length(kJsonPost, kClip));
  EXPECT_TRUE(wait_for([&] { return delivery->waiting() == 1; }));
  // Its answer comes when the keeper gives up on it too; the keeper then holds no connection.
  EXPECT_EQ(later.read_answer().status, 503u);
}

// Slow connections that reconnect as soon as the server closes them keep the instance at its
// cap, idle or sending a header a byte at a time. Clips sent whole on fresh connections
// meanwhile each get an answer.
TEST_F(IntakeServerTest, ClipsSentWholeAreAnsweredUnderAFloodOfReconnectingSlowConnections) {
  constexpr std::size_t kCap = 32;
  sender_ = intake::start_intake_server(runtime_.executor(), keeper_, port_, {}, kCap);
  ASSERT_TRUE(wait_for([&] { return can_connect(port_); }));

  std::atomic<bool> flooding = true;
  std::atomic<std::size_t> closed_by_server = 0;
  std::thread flood([&] {
    boost::asio::io_context context;
    std::vector<std::optional<boost::asio::ip::tcp::socket>> slots(kCap * 4);
    for (std::size_t round = 0; flooding; ++round) {
      for (std::size_t i = 0; i < slots.size(); ++i) {
        auto& slot = slots[i];
        if (slot && closed_or_told(*slot)) {
          ++closed_by_server;
          slot.reset();
        }
        boost::system::error_code error;
        if (!slot) {
          slot.emplace(context);
          slot->connect({boost::asio::ip::address_v4::loopback(), port_}, error);
          if (error) slot.reset();
        } else if (i % 2 == 0) {
          slot->write_some(boost::asio::buffer(kPost.substr(round % kPost.size(), 1)), error);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  ASSERT_TRUE(wait_for([&] { return closed_by_server > kCap; }));

  constexpr int kClips = 20;
  int ok = 0;
  for (int i = 0; i < kClips; ++i) {
    HttpAnswer answer;
    try {
      answer = post(kClip);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "clip " << i << " got no answer: " << error.what();
      continue;
    }
    // Told that the server is busy only when the flood made room with it before it was read.
    EXPECT_TRUE(answer.status == 200 || answer.status == 503) << answer.status;
    if (answer.status == 200) ++ok;
  }
  flooding = false;
  flood.join();
  EXPECT_EQ(keeper_->clip_count(), static_cast<std::size_t>(ok));
  EXPECT_GT(ok, 0);
}

const std::string kProgramStopping = "Failed to deliver the clip: the program is stopping";

// A program that ends answers every connection it has: one that has sent nothing yet at once,
// and one whose request does not come in within the drain at its end, both told that it stops;
// one it has answered before is closed, after a moment in which a next request on it is answered
// too. Then the instance says it is done, with no stop line.
TEST_F(IntakeServerTest, AProgramThatEndsAnswersEveryConnectionItHas) {
  CapturedOutput stdout_capture(STDOUT_FILENO);
  start();
  HttpConnection answered(port_);
  EXPECT_EQ(answered.request("POST", "/add", kJson, kClip).body, "OK");
  HttpConnection kept(port_);
  EXPECT_EQ(kept.request("POST", "/add", kJson, kClip).body, "OK");
  HttpConnection silent(port_);
  HttpConnection partial(port_);
  partial.send_raw(kJsonPost + "Content-Length: 50\r\n\r\n{");

  std::atomic<bool> served = false;
  ASSERT_TRUE(sender_->send_for_exit([&] { served = true; }));
  expect_busy_answer(silent.read_answer(), kProgramStopping);
  EXPECT_TRUE(silent.closed_by_peer());
  // The drain has reached every connection by now; the next request of one kept alive still
  // gets an answer, and the connection is closed after it.
  const HttpAnswer next = kept.request("POST", "/add", kJson, kClip);
  EXPECT_TRUE(next.status == 200 || next.status == 503) << next.status;
  EXPECT_TRUE(kept.closed_by_peer());
  EXPECT_TRUE(answered.closed_by_peer());
  expect_busy_answer(partial.read_answer(), kProgramStopping);
  EXPECT_TRUE(partial.closed_by_peer());

  EXPECT_TRUE(wait_for([&] { return served.load(); }));
  EXPECT_FALSE(can_connect(port_));
  EXPECT_EQ(stdout_capture.text().find(std::string(intake::kStopLine)), std::string::npos);
  EXPECT_EQ(keeper_->clip_count(), next.status == 200 ? 3u : 2u);
}

// Ended in the middle of a burst of eager senders, each sending one clip on a connection of its
// own, the program answers every connection it took, those in its listener's queue included:
// a sender's connection is refused, or it gets an answer, never a reset or a close without one.
TEST_F(IntakeServerTest, EndedDuringABurstItAnswersEveryConnectionItTook) {
  start();
  const std::string request = with_length(kJsonPost + "Connection: close\r\n", kClip);
  std::atomic<std::size_t> answered = 0;
  std::atomic<std::size_t> unanswered = 0;
  std::vector<std::thread> senders;
  for (int i = 0; i < 64; ++i) {
    senders.emplace_back([&] {
      namespace http = boost::beast::http;
      for (;;) {
        boost::asio::io_context context;
        boost::asio::ip::tcp::socket socket(context);
        boost::system::error_code error;
        socket.connect({boost::asio::ip::address_v4::loopback(), port_}, error);
        if (error) return;  // the listener is closed
        // A write that meets an answer given already fails; the answer is still read.
        boost::asio::write(socket, boost::asio::buffer(request), error);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(socket, buffer, response, error);
        ++(error ? unanswered : answered);
      }
    });
  }
  ASSERT_TRUE(wait_for([&] { return answered >= 500; }));
  std::atomic<bool> served = false;
  ASSERT_TRUE(sender_->send_for_exit([&] { served = true; }));
  for (auto& sender : senders) sender.join();
  EXPECT_TRUE(wait_for([&] { return served.load(); }));
  EXPECT_EQ(unanswered, 0u);
}

// The answers' texts are the UTF-8 their content type says: a byte that belongs to no valid
// sequence is written as an escape, everything else as it stands.
TEST(TextResponse, EscapesWhatIsNotValidUtf8) {
  namespace http = boost::beast::http;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ASCII", "plain ASCII"},
      {"\xE3\x81\x82 and \xF0\x9F\x93\x8E", "\xE3\x81\x82 and \xF0\x9F\x93\x8E"},
      {"a\xFF", "a\\xFF"},
      {"cut \xE3\x81", "cut \\xE3\\x81"},            // a sequence cut short
      {"\xC0\xAF overlong", "\\xC0\\xAF overlong"},  // '/' in two bytes
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a lone surrogate
      {"\x80\xE3\x81\x82", "\\x80\xE3\x81\x82"},     // a stray continuation byte
  };
  for (const auto& [text, sent] : cases) {
    EXPECT_EQ(intake::text_response(http::status::bad_request, text).body(), sent) << text;
  }
}

// The 400 for a body that is not valid UTF-8 quotes what it last read, escaped.
TEST_F(IntakeServerTest, TheAnswerToAnInvalidUtf8BodyIsValidUtf8) {
  start();
  const HttpAnswer answer = post("{\"text\":\"a\xFF");
  EXPECT_EQ(answer.status, 400u);
  EXPECT_TRUE(answer.body.starts_with("Failed to parse the request body as JSON: ")) << answer.body;
  EXPECT_NE(answer.body.find("a\\xFF"), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.find('\xFF'), std::string::npos);
}

TEST(ConnectionCap, RaisesTheSoftDescriptorLimitAsFarAsTheCapNeeds) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const rlim_t needed =
      intake::kMaxConnections + intake::kMaxRefusing + intake::kReservedDescriptors;
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < needed) {
    GTEST_SKIP() << "the hard descriptor limit is below " << needed;
  }
  rlimit low = saved;
  low.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  EXPECT_EQ(intake::connection_cap(), intake::kMaxConnections);
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, needed);  // raised that far, not to the hard limit
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
